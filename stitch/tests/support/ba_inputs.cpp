/*
 * Turns a synthetic problem into the per-view inputs of the adjustment, with rectifications made
 * from the true poses instead of estimated from photographs. A test can then push one view's focal
 * length, tilt and azimuth off the truth with perturb, which edits the same rectification that the
 * view input points to.
 */
#include "ostrel_test/ba_inputs.hpp"

namespace ostrel_test::ba {
namespace {

// The levelled rows of a view whose rectification has focal length f px.
void set_rows(ostrel::sor_ba::BaViewInput& in, const scene::Vessel& vessel, double f) {
    const ostrel::Rectification& rect = in.prepared->rectification;
    // Pinhole scaling at the depth of the vessel's axis: with f = 1000, height 200 and distance
    // 500 the vessel spans 400 rows, and for y = 0 it starts 200 rows above the origin.
    in.rows = f * vessel.height / vessel.distance;
    in.row0 = rect.origin.y + f * (vessel.y - vessel.height / 2.0) / vessel.distance;
    in.cy = rect.origin.y;
}

}  // namespace

DriverInputs driver_inputs(const Problem& pb) {
    DriverInputs in;
    const std::size_t n = pb.poses.size();
    // Sized once, because each view keeps a pointer to its element; growing this vector later
    // would leave those pointers dangling.
    in.prepared = std::make_unique<std::vector<ostrel::Prepared>>(n);
    in.views.resize(n);
    for (std::size_t v = 0; v < n; ++v) {
        const scene::RingView& rv = pb.ring.views[v];
        ostrel::Rectification& rect = (*in.prepared)[v].rectification;
        rect.focal = pb.poses[v].focal_px();
        rect.src_width = pb.poses[v].width;
        rect.src_height = pb.poses[v].height;
        rect.src_center = {static_cast<double>(rect.src_width) / 2.0, static_cast<double>(rect.src_height) / 2.0};
        rect.rotation = pb.poses[v].rot_rect();
        rect.origin = {static_cast<double>(rect.src_width) / 2.0, static_cast<double>(rect.src_height) / 2.0};

        ostrel::sor_ba::BaViewInput& view = in.views[v];
        view.theta0 = rv.azimuth;
        view.prepared = &(*in.prepared)[v];
        view.mask = pb.masks[v];
        set_rows(view, rv.scene.vessel, rect.focal);
        for (const ostrel::sor_ba::BandObs& b : pb.problem.bands[v]) view.bands.push_back({b.points, b.strength});
    }
    in.samples = pb.samples;
    in.tracks = pb.tracks;
    return in;
}

void DriverInputs::perturb(std::size_t view, double focal_scale, double tilt_offset, double theta_offset) {
    ostrel::Rectification& rect = (*prepared)[view].rectification;
    rect.focal *= focal_scale;
    // The rotation is split into angles and rebuilt so that only the tilt moves. Repeated calls
    // add up.
    const ostrel::sor_ba::PoseAngles a = ostrel::sor_ba::pose_angles(rect.rotation);
    ostrel::sor_ba::CamPose p;
    p.tilt = a.tilt + tilt_offset;
    p.pan = a.pan;
    p.roll = a.roll;
    rect.rotation = p.rot_rect();
    if (views[view].theta0) *views[view].theta0 += theta_offset;
}

}  // namespace ostrel_test::ba
