// The reduced normal equations of the adjustment. Groups are added in the
// order silhouettes, bands, features with their track eliminations, priors;
// every row goes straight into the dense system, no Jacobian is stored.

#include <algorithm>
#include <cmath>

#include "ostrel/core/angle.hpp"
#include "ostrel/core/invariant.hpp"
#include "ostrel/stitch/sor_ba/schur.hpp"

namespace ostrel::sor_ba {
namespace {

constexpr double kSchurMinRadius = 0.005;
constexpr double kSchurDepth = 1e-4;
constexpr std::size_t kSchurLimbHeights = 56;
constexpr std::size_t kSchurEndPoints = 12;

// A Jacobian row without allocation: at most seven view parameters and four
// profile coefficients.
struct ShortRow {
    // Seven plus four makes eleven, so one slot is spare. A new view parameter or a wider basis
    // has to be checked against this size, since push stops the program on overflow.
    std::array<RowEntry, 12> e{};
    std::size_t n = 0;
    void push(std::size_t index, double value) {
        if (n == e.size()) invariant_failed("build_schur_system: a Jacobian row is too long");
        e[n++] = {index, value};
    }
    std::span<const RowEntry> view() const { return {e.data(), n}; }
};

// ρ(t) floored at the smallest radius, with the basis it was read from.
struct RadiusAt {
    ProfileSpline::Basis basis;
    double rho = 0.0;
};
RadiusAt radius_at(const ProfileSpline& profile, double t) {
    RadiusAt r;
    r.basis = ProfileSpline::basis_and_deriv(t);
    double sum = 0.0;
    // Sums the basis itself instead of calling profile.radius, because the callers also need the
    // basis values to spread a radius derivative over the four coefficients.
    for (std::size_t j = 0; j < 4; ++j) sum += r.basis.values[j] * profile.coeffs[r.basis.first + j];
    r.rho = std::max(sum, kSchurMinRadius);
    return r;
}

// The pose with one parameter stepped by the difference step.
CamPose step_pose(const CamPose& pose, std::size_t slot) {
    CamPose p = pose;
    switch (slot) {
        case kTheta: p.theta += kDiffStep; break;
        case kDistance: p.distance *= std::exp(kDiffStep); break;
        case kH: p.h += kDiffStep; break;
        case kTilt: p.tilt += kDiffStep; break;
        case kPan: p.pan += kDiffStep; break;
        case kRoll: p.roll += kDiffStep; break;
        case kFocalSlot: p.focal_mm *= std::exp(kDiffStep); break;
        default: invariant_failed("stepped_poses: a slot beyond the focal length");
    }
    return p;
}

// Weights for iterated reweighting: quadratic up to 3 px, then falling as 1/|r| so that an
// outlier's pull stays constant. The two branches meet at 3, where 6 / 3 = 2; a residual of 12
// gets 0.5. Horizontal and vertical residuals are weighted separately.
double feature_weight(double r) { return std::fabs(r) <= 3.0 ? 2.0 : 6.0 / std::fabs(r); }
// The same scheme with its knee at 2: a centred residual of 8 gets 0.25. The band's own strength
// is multiplied in by add_bands.
double band_reweight(double e) { return std::fabs(e) <= 2.0 ? 1.0 : 2.0 / std::fabs(e); }

// Silhouette rows of every view.
void add_silhouettes(SchurSystem& sys, std::span<const CamPose> poses, const ProfileSpline& profile,
                     std::span<const SignedDistField> fields, const ParamLayout& layout) {
    for (std::size_t v = 0; v < poses.size(); ++v) {
        std::vector<ViewParam> params = view_params(layout, v);
        // The vessel is a surface of revolution and silhouette azimuths are measured relative to
        // the camera, so turning it about its axis does not move its outline. The azimuth column
        // would be all zeros, and dropping it saves a projection per sample.
        std::erase_if(params, [](const ViewParam& p) { return p.slot == kTheta; });
        const std::vector<SteppedPose> stepped = stepped_poses(poses[v], params);
        const SilhouetteView view{&poses[v], pose_camera(poses[v]), &fields[v], stepped, &profile,
                                  layout.profile_offset};
        // The samples are placed once for the current pose and profile and then held fixed, so the
        // derivatives describe how these surface points move, not how the outline slides over the
        // surface.
        for (const SilhouetteSample& s : silhouette_samples(poses[v], profile))
            add_silhouette_sample(sys.lhs, sys.grad, view, s.alpha, s.t, s.weight);
    }
}

// The visible half-width of a band circle: the bound of its points'
// azimuths in the band fit.
double band_alpha_limit(double rho, double distance) {
    // acos(rho / distance) is the azimuth at which a vertical wall turns out of sight; 0.02 rad is
    // taken off to stay clear of that edge. For rho = 0.3 and distance 3 the limit is about 1.471
    // - 0.02 = 1.451. It has to agree with the limit used in the band fit, because add_bands
    // detects clamped points by comparing against it.
    return std::acos(std::min(std::max(rho / distance, -0.95), 0.95)) - 0.02;
}

// One band point as the band fit placed it: its azimuth is solved from the
// observed column, so when a parameter moves the point's projection, the
// point slides along the circle to keep that column (or stays at the limit
// of the visible half it was held at). `along` gives the change of its row
// for a change (dx, dy) of its projection at a fixed azimuth and a change
// dlim of the azimuth limit.
struct BandPoint {
    double x = 0.0;    // projected column and row
    double y = 0.0;
    double xa = 0.0;   // column and row per radian of azimuth
    double ya = 0.0;
    int at_limit = 0;  // −1 or +1 when the azimuth sits at −lim or +lim

    double along(double dx, double dy, double dlim) const {
        // Three cases: a point at the limit moves with the limit, a free point turns by -dx / xa
        // to cancel its column shift, and a point whose column hardly reacts to azimuth keeps its
        // azimuth. With xa = 200, ya = 10 and a shift of (4, 1), dalpha is -0.02 and the row
        // changes by 1 - 0.2 = 0.8.
        double dalpha = 0.0;
        if (at_limit != 0)
            dalpha = at_limit * dlim;
        else if (std::fabs(xa) >= 1e-3)
            dalpha = -dx / xa;
        return dy + ya * dalpha;
    }
};

// Band rows of every view: centred residuals against centred columns. Each
// column is the derivative of the band's residuals as the cost computes
// them: the points' azimuths follow their observed columns and the band's
// height follows its fit (the height at which the residuals sum to zero).
void add_bands(SchurSystem& sys, std::span<const CamPose> poses, const ProfileSpline& profile,
               std::span<const std::vector<BandObs>> bands, const ParamLayout& layout) {
    for (std::size_t v = 0; v < poses.size(); ++v) {
        if (bands[v].empty()) continue;
        const CamPose& pose = poses[v];
        const PoseCamera cam = pose_camera(pose);
        // The azimuth stays in this list, unlike for silhouettes, but its column comes out as
        // zero: a band is a full circle, and neither the rotation nor the projection of a fixed
        // relative azimuth depends on theta.
        const std::vector<ViewParam> params = view_params(layout, v);
        const std::vector<SteppedPose> stepped = stepped_poses(pose, params);
        std::vector<PoseCamera> stepped_cams;
        for (const SteppedPose& s : stepped) stepped_cams.push_back(s.camera());

        for (const BandObs& o : bands[v]) {
            // Strength is held to 0.5 to 2.5, scaled by 1.8 and capped at 4: strength 1 gives 1.8,
            // strength 0.2 gives 0.9, and strength 2.5 would give 4.5 but gets 4.
            const double beta = std::min(1.8 * std::min(std::max(o.strength, 0.5), 2.5), 4.0);
            const auto fit = eval_band_curve(pose, profile, o.points, o.t);
            if (!fit || fit->residuals.empty()) continue;
            const std::size_t m = fit->residuals.size();
            const double tb = fit->t;
            // Everything below is linearised at the height the fit returned, not at o.t; the
            // residuals belong to that height.
            const RadiusAt at = radius_at(profile, tb);
            const double rho = at.rho;
            const double lim = band_alpha_limit(rho, pose.distance);
            // The band's height and radius one step up.
            const double tb_step = tb + kDiffStep;
            // The radius is read again at the stepped height, so g includes the slope of the wall
            // as well as the vertical shift.
            const double rho_step = radius_at(profile, tb_step).rho;

            // The points at their fitted azimuths, and each point's row
            // change per unit of the band's height (at its fixed column).
            std::vector<BandPoint> pts(m);
            std::vector<double> g(m, 0.0);
            double mean_r = 0.0, sum_g = 0.0;
            for (std::size_t k = 0; k < m; ++k) {
                const double alpha = fit->residuals[k].alpha;
                BandPoint& pt = pts[k];
                // The fit placed every point in front of the camera.
                const Point2 base =
                    cam.project(surface_point(alpha, tb, rho, pose.distance, pose.h)).value_or(Point2{0.0, 0.0});
                pt.x = base.x;
                pt.y = base.y;
                // The fit clamps an azimuth to exactly ±lim.
                if (alpha >= lim - 1e-12) pt.at_limit = 1;
                if (alpha <= -lim + 1e-12) pt.at_limit = -1;
                if (const auto q = cam.project(surface_point(alpha + kDiffStep, tb, rho, pose.distance, pose.h))) {
                    pt.xa = (q->x - base.x) / kDiffStep;
                    pt.ya = (q->y - base.y) / kDiffStep;
                }
                // If the stepped point does not project, g[k] stays 0 and the point has no say in
                // how the height follows.
                if (const auto q = cam.project(surface_point(alpha, tb_step, rho_step, pose.distance, pose.h))) {
                    const double dlim = (band_alpha_limit(rho_step, pose.distance) - lim) / kDiffStep;
                    g[k] = pt.along((q->x - pt.x) / kDiffStep, (q->y - pt.y) / kDiffStep, dlim);
                }
                sum_g += g[k];
                mean_r += fit->residuals[k].r;
            }
            mean_r /= static_cast<double>(m);
            // The fitted height moves so that the residuals keep summing to
            // zero; held where the fit holds it at its bounds.
            const bool height_follows = tb > 0.02 && tb < 0.98 && std::fabs(sum_g) >= 1e-3;

            // Columns: one per stepped pose, then the radius column.
            const std::size_t cols = stepped.size() + 1;
            // Stored column by column, entry k of column c at c * m + k, because each column is
            // corrected and centred as a whole before the rows are read across it.
            std::vector<double> col(cols * m, 0.0);
            for (std::size_t c = 0; c < cols; ++c) {
                double* j = col.data() + c * m;
                double dlim = 0.0;
                if (c < stepped.size())
                    dlim = (band_alpha_limit(rho, stepped[c].pose.distance) - lim) / kDiffStep;
                else
                    dlim = (band_alpha_limit(rho + kDiffStep, pose.distance) - lim) / kDiffStep;
                double sum = 0.0;
                for (std::size_t k = 0; k < m; ++k) {
                    const double alpha = fit->residuals[k].alpha;
                    std::optional<Point2> p;
                    if (c < stepped.size()) {
                        const CamPose& sp = stepped[c].pose;
                        p = stepped_cams[c].project(surface_point(alpha, tb, rho, sp.distance, sp.h));
                    } else {
                        p = cam.project(surface_point(alpha, tb, rho + kDiffStep, pose.distance, pose.h));
                    }
                    j[k] = p ? pts[k].along((p->x - pts[k].x) / kDiffStep, (p->y - pts[k].y) / kDiffStep, dlim) : 0.0;
                    sum += j[k];
                }
                if (height_follows) {
                    // Solves sum(j + g * dt) = 0 for the height change. With column entries 1 and
                    // 3 and g = 2 and 2, dt = -4 / 4 = -1 and the entries become -1 and 1.
                    const double dt = -sum / sum_g;
                    for (std::size_t k = 0; k < m; ++k) j[k] += g[k] * dt;
                }
                double mean = 0.0;
                for (std::size_t k = 0; k < m; ++k) mean += j[k];
                mean /= static_cast<double>(m);
                // The residuals enter with their mean removed, so the columns must lose theirs
                // too, or the derivative would not match the residual. After the height correction
                // the mean is already zero up to rounding; this matters when the height is held.
                for (std::size_t k = 0; k < m; ++k) j[k] -= mean;
            }

            for (std::size_t k = 0; k < m; ++k) {
                ShortRow row;
                // The order here has to match the order in which the columns were filled: stepped
                // poses first, radius last. The radius derivative is then shared out by the basis
                // values, since coefficient j changes rho by values[j].
                for (std::size_t c = 0; c < stepped.size(); ++c) row.push(stepped[c].index, col[c * m + k]);
                const double mk = col[stepped.size() * m + k];
                for (std::size_t j = 0; j < 4; ++j)
                    if (std::fabs(at.basis.values[j]) > 1e-12)
                        row.push(layout.profile_offset + at.basis.first + j, at.basis.values[j] * mk);
                const double e = fit->residuals[k].r - mean_r;
                add_row(sys.lhs, sys.grad, row.view(), e, beta * band_reweight(e));
            }
        }
    }
}

// Adds w·J·J_T of every entry of a row into the coupling list.
void add_coupling(std::vector<TrackElim::Coupling>& w_list, const ShortRow& row, double w,
                  const std::array<double, 2>& jt) {
    for (const RowEntry& e : row.view()) {
        const double wj = w * e.value;
        auto it = std::find_if(w_list.begin(), w_list.end(),
                               [&](const TrackElim::Coupling& c) { return c.index == e.index; });
        if (it == w_list.end()) {
            w_list.push_back({e.index, {0.0, 0.0}});
            it = w_list.end() - 1;
        }
        it->w[0] += wj * jt[0];
        it->w[1] += wj * jt[1];
    }
}

// Feature rows of every track, each track's block eliminated at once.
void add_features(SchurSystem& sys, std::span<const CamPose> poses, const ProfileSpline& profile,
                  std::span<const BaTrack> tracks, const ParamLayout& layout, double track_damping) {
    const std::size_t n = poses.size();
    std::vector<PoseCamera> cams(n);
    std::vector<std::vector<SteppedPose>> stepped(n);
    std::vector<std::vector<PoseCamera>> stepped_cams(n);
    // Cameras and stepped poses depend on the view alone, so they are built once here and reused
    // for every observation.
    for (std::size_t v = 0; v < n; ++v) {
        cams[v] = pose_camera(poses[v]);
        stepped[v] = stepped_poses(poses[v], view_params(layout, v));
        for (const SteppedPose& s : stepped[v]) stepped_cams[v].push_back(s.camera());
    }

    sys.tracks.reserve(tracks.size());
    for (const BaTrack& track : tracks) {
        const RadiusAt at = radius_at(profile, track.t);
        const double rho = at.rho;
        // Near the upper end the height is stepped downwards, because basis_and_deriv clamps t to
        // 1 and an upward step would lose the change in radius. The signed s is also the divisor
        // below, so the derivative keeps its sign.
        const double s = track.t + kDiffStep > 1.0 ? -kDiffStep : kDiffStep;
        const double t2 = track.t + s;
        const double rho2 = radius_at(profile, t2).rho;

        // c00, c01 and c11 form the track's symmetric 2 × 2 block in azimuth and height, with the
        // damping on its diagonal from the start. A track without usable observations thus has
        // only the damping there.
        double c00 = track_damping, c01 = 0.0, c11 = track_damping;
        std::array<double, 2> b{0.0, 0.0};
        std::vector<TrackElim::Coupling> w_list;

        for (const TrackObservation& o : track.observations) {
            const CamPose& pose = poses[o.view];
            const PoseCamera& cam = cams[o.view];
            // The track's azimuth is in the vessel's frame; subtracting the view's theta makes it
            // relative to that camera, as surface_point is given it everywhere else here.
            const double alpha = wrap_angle_closed(track.theta - pose.theta);
            const auto p = cam.project(surface_point(alpha, track.t, rho, pose.distance, pose.h));
            // An observation whose point does not project adds nothing to the system, the coupling
            // or the track block.
            if (!p) continue;
            const double rx = p->x - o.x, ry = p->y - o.y;

            // A stepped point that fails to project falls back to the unstepped one, which makes
            // that derivative zero.
            const Point2 pa =
                cam.project(surface_point(alpha + kDiffStep, track.t, rho, pose.distance, pose.h)).value_or(*p);
            const Point2 pt = cam.project(surface_point(alpha, t2, rho2, pose.distance, pose.h)).value_or(*p);
            const std::array<double, 2> jtx{(pa.x - p->x) / kDiffStep, (pt.x - p->x) / s};
            const std::array<double, 2> jty{(pa.y - p->y) / kDiffStep, (pt.y - p->y) / s};

            ShortRow xrow, yrow;
            for (std::size_t i = 0; i < stepped[o.view].size(); ++i) {
                const CamPose& sp = stepped[o.view][i].pose;
                // The relative azimuth is recomputed from the stepped pose, and this is the only
                // place where a step in theta takes effect.
                const double sa = wrap_angle_closed(track.theta - sp.theta);
                const auto q = stepped_cams[o.view][i].project(surface_point(sa, track.t, rho, sp.distance, sp.h));
                if (!q) continue;
                xrow.push(stepped[o.view][i].index, (q->x - p->x) / kDiffStep);
                yrow.push(stepped[o.view][i].index, (q->y - p->y) / kDiffStep);
            }
            if (const auto q = cam.project(surface_point(alpha, track.t, rho + kDiffStep, pose.distance, pose.h))) {
                const double mx = (q->x - p->x) / kDiffStep, my = (q->y - p->y) / kDiffStep;
                for (std::size_t j = 0; j < 4; ++j) {
                    if (!(std::fabs(at.basis.values[j]) > 1e-12)) continue;
                    const std::size_t index = layout.profile_offset + at.basis.first + j;
                    xrow.push(index, at.basis.values[j] * mx);
                    yrow.push(index, at.basis.values[j] * my);
                }
            }

            const double wx = feature_weight(rx), wy = feature_weight(ry);
            // The rows go into the dense system first, as if the track were fixed; the elimination
            // further down subtracts what the track itself can absorb. The same weights must be
            // used for the rows, the coupling and the block, or the two parts would no longer fit
            // together.
            add_row(sys.lhs, sys.grad, xrow.view(), rx, wx);
            add_row(sys.lhs, sys.grad, yrow.view(), ry, wy);
            add_coupling(w_list, xrow, wx, jtx);
            add_coupling(w_list, yrow, wy, jty);

            c00 += wx * jtx[0] * jtx[0] + wy * jty[0] * jty[0];
            c01 += wx * jtx[0] * jtx[1] + wy * jty[0] * jty[1];
            c11 += wx * jtx[1] * jtx[1] + wy * jty[1] * jty[1];
            b[0] += wx * rx * jtx[0] + wy * ry * jty[0];
            b[1] += wx * rx * jtx[1] + wy * ry * jty[1];
        }

        const double det = c00 * c11 - c01 * c01;
        // The negated comparison also catches a NaN determinant. An empty entry is still appended
        // so that sys.tracks[i] goes on describing tracks[i]. Nothing is eliminated for such a
        // track, so its rows stay in the system as if it were fixed.
        if (!(det > 1e-12)) {
            sys.tracks.emplace_back();
            continue;
        }
        TrackElim e;
        e.track_grad = b;
        // The inverse of a symmetric 2 × 2 block, stored as (00, 01, 11). For c00 = 2, c01 = 1 and
        // c11 = 3 the determinant is 5 and the entries are 0.6, -0.2 and 0.4.
        e.inv = {c11 / det, -c01 / det, c00 / det};
        const double i00 = e.inv[0], i01 = e.inv[1], i11 = e.inv[2];
        // C⁻¹·b, then W_iᵀ·(C⁻¹·b) per entry.
        const double cb0 = i00 * b[0] + i01 * b[1], cb1 = i01 * b[0] + i11 * b[1];
        // The Schur complement: the gradient loses W C⁻¹ b and the matrix loses W C⁻¹ Wᵀ, leaving
        // a system in the view and profile parameters alone. Both ordered pairs (i, k) and (k, i)
        // are visited, so the matrix stays filled on both sides of the diagonal.
        for (const TrackElim::Coupling& wi : w_list) sys.grad[wi.index] -= wi.w[0] * cb0 + wi.w[1] * cb1;
        for (const TrackElim::Coupling& wi : w_list) {
            const double ci0 = i00 * wi.w[0] + i01 * wi.w[1], ci1 = i01 * wi.w[0] + i11 * wi.w[1];
            for (const TrackElim::Coupling& wk : w_list) sys.at(wi.index, wk.index) -= wk.w[0] * ci0 + wk.w[1] * ci1;
        }
        // Moved only now, since both loops above still read w_list. Together with inv and
        // track_grad it holds what is needed to get the track's own step back from the solved
        // parameters.
        e.coupling = std::move(w_list);
        sys.tracks.push_back(std::move(e));
    }
}

// Smoothness of the profile, the shared focal length near f0, free tilts
// near their initial values.
void add_priors(SchurSystem& sys, std::span<const CamPose> poses, const ProfileSpline& profile,
                const ParamLayout& layout, std::span<const double> initial_tilts, double f0) {
    const auto& c = profile.coeffs;
    for (std::size_t i = 0; i + 2 < ProfileSpline::kCoeffs; ++i) {
        const std::size_t o = layout.profile_offset + i;
        const std::array<RowEntry, 3> row{{{o, 1.0}, {o + 1, -2.0}, {o + 2, 1.0}}};
        // Penalises the second difference of neighbouring coefficients, which is zero when they
        // lie on a straight line: 0.20, 0.25, 0.30 costs nothing, while 0.20, 0.30, 0.30 leaves a
        // residual of -0.1.
        add_row(sys.lhs, sys.grad, row, c[i] - 2.0 * c[i + 1] + c[i + 2], 2500.0);
    }
    if (layout.focal_index) {
        for (std::size_t v = 0; v < poses.size(); ++v) {
            if (!layout.focal_free[v]) continue;
            const std::array<RowEntry, 1> row{{{*layout.focal_index, 1.0}}};
            // The focal parameter is a logarithm, so the derivative of log(focal / f0) is exactly
            // 1. The break adds the prior once, read from the first free view, because all free
            // views share the one parameter; without it the pull would grow with the number of
            // views.
            add_row(sys.lhs, sys.grad, row, std::log(poses[v].focal_mm / f0), 2.0);
            break;
        }
    }
    for (std::size_t v = 0; v < poses.size(); ++v) {
        const auto& tilt = layout.view_index[v][kTilt];
        // A tilt without an index is not a free parameter and has no column to put a prior on.
        if (!tilt) continue;
        const std::array<RowEntry, 1> row{{{*tilt, 1.0}}};
        add_row(sys.lhs, sys.grad, row, poses[v].tilt - initial_tilts[v], 1.5);
    }
}

}  // namespace

std::vector<ViewParam> view_params(const ParamLayout& layout, std::size_t view) {
    std::vector<ViewParam> params;
    params.reserve(7);
    // Every view with a free focal length gets the same index here, which is how their rows add up
    // in one shared column. The slots of a view have indices of their own, and a slot that is held
    // fixed has none and is left out.
    if (layout.focal_index && layout.focal_free[view]) params.push_back({*layout.focal_index, kFocalSlot});
    for (std::size_t slot = 0; slot < kSlots; ++slot)
        if (const auto& index = layout.view_index[view][slot]) params.push_back({*index, slot});
    return params;
}

std::vector<SteppedPose> stepped_poses(const CamPose& pose, std::span<const ViewParam> params) {
    std::vector<SteppedPose> out;
    out.reserve(params.size());
    for (const ViewParam& p : params) {
        SteppedPose s;
        s.index = p.index;
        s.pose = step_pose(pose, p.slot);
        // Rotation and focal length in pixels are worked out once per step, so that the many
        // samples projected through it need not repeat the trigonometry.
        s.rotation = s.pose.rot_rect();
        s.f_px = s.pose.focal_px();
        out.push_back(s);
    }
    return out;
}

PoseCamera pose_camera(const CamPose& pose) { return PoseCamera::of(pose); }

// Adds w · JᵀJ to the matrix and w · r · Jᵀ to the gradient, the latter with a plus sign, so a
// descent step solves against its negative. lhs is row-major with grad.size() columns, and both
// triangles are written. An index that occurs twice in a row is handled correctly, since all pairs
// are summed.
void add_row(std::span<double> lhs, std::span<double> grad, std::span<const RowEntry> row, double r, double w) {
    const std::size_t len = grad.size();
    for (const RowEntry& ei : row) {
        const double wj = w * ei.value;
        grad[ei.index] += r * wj;
        double* line = lhs.data() + ei.index * len;
        for (const RowEntry& ek : row) line[ek.index] += ek.value * wj;
    }
}

std::vector<SilhouetteSample> silhouette_samples(const CamPose& pose, const ProfileSpline& profile) {
    std::vector<SilhouetteSample> out;
    out.reserve(2 * kSchurLimbHeights + 2 * kSchurEndPoints);
    const double dist = pose.distance, h = pose.h;
    for (std::size_t k = 0; k < kSchurLimbHeights; ++k) {
        const double t = (static_cast<double>(k) + 0.5) / static_cast<double>(kSchurLimbHeights);
        const auto [r, dr] = profile.radius_and_slope(t);
        const double rho = std::max(r, kSchurMinRadius);
        // On the outline the surface normal is at right angles to the line of sight. For a wall of
        // slope dr that gives cos(phi) = (rho - (t - h) · dr) / dist. A straight wall with rho =
        // 0.3 at distance 3 gives 0.1, so phi is about 1.47 and the limbs sit just in front of
        // ±90°.
        const double c = (rho - (t - h) * dr) / dist;
        // At 1 and above there is no limb at this height, and just below it the two limbs close in
        // on each other, so such heights give no samples. The negated form also drops NaN.
        if (!(std::fabs(c) < 0.96)) continue;
        const double phi = std::acos(c);
        out.push_back({-phi, t, 1.0});
        out.push_back({phi, t, 1.0});
    }
    for (const double t : {0.0, 1.0}) {
        const double rho = radius_at(profile, t).rho;
        const double a = std::acos(std::min(std::max(rho / dist, -0.95), 0.95));
        // With the camera on the body's side of an end plane, the front arc of that end circle
        // forms the outline; from beyond the plane the opening is seen and the far arc does. At h
        // = 0.5 both ends use the front arc, at h = -0.2 the end t = 0 uses the far one.
        const bool near = t == 0.0 ? h >= 0.0 : h <= 1.0;
        for (std::size_t i = 0; i < kSchurEndPoints; ++i) {
            // Midpoints of twelve equal steps over -1 to 1, shrunk by 0.85: the first is -0.779
            // and the last 0.779. This keeps the samples away from the ends of the arc, where the
            // limb samples take over.
            const double m =
                ((static_cast<double>(i) + 0.5) / static_cast<double>(kSchurEndPoints) * 2.0 - 1.0) * 0.85;
            out.push_back({near ? a * m : kPi + m * (kPi - a), t, 0.7});
        }
    }
    return out;
}

bool add_silhouette_sample(std::span<double> lhs, std::span<double> grad, const SilhouetteView& view, double alpha,
                           double t, double weight) {
    const CamPose& pose = *view.pose;
    const RadiusAt at = radius_at(*view.profile, t);
    const double rho = at.rho;
    const auto p = view.camera.project(surface_point(alpha, t, rho, pose.distance, pose.h));
    if (!p) return false;
    // The field value at the projected point is the residual itself, so the sample is at rest
    // where it lands on the mask's edge.
    const double d = view.field->sample(p->x, p->y);

    ShortRow row;
    for (const SteppedPose& s : view.stepped) {
        const auto q = s.camera().project(surface_point(alpha, t, rho, s.pose.distance, s.pose.h));
        // A step that throws the point out of view leaves its entry out, which counts as a zero
        // derivative; the sample itself is kept.
        if (q) row.push(s.index, (view.field->sample(q->x, q->y) - d) / kDiffStep);
    }
    if (const auto q = view.camera.project(surface_point(alpha, t, rho + kDiffStep, pose.distance, pose.h))) {
        const double m = (view.field->sample(q->x, q->y) - d) / kDiffStep;
        for (std::size_t j = 0; j < 4; ++j)
            if (std::fabs(at.basis.values[j]) > 1e-12)
                row.push(view.profile_offset + at.basis.first + j, at.basis.values[j] * m);
    }
    // A weight that fades smoothly with distance from the edge: full at d = 0, half at d = 4, a
    // fifth at d = 8. Samples far from the mask's edge thus hardly steer the step.
    const double u = 0.25 * d;
    add_row(lhs, grad, row.view(), d, weight / (1.0 + u * u));
    return true;
}

SchurSystem build_schur_system(std::span<const CamPose> poses, const ProfileSpline& profile,
                               std::span<const BaTrack> tracks, std::span<const SignedDistField> fields,
                               std::span<const std::vector<BandObs>> bands, const ParamLayout& layout,
                               std::span<const double> initial_tilts, double f0, double track_damping) {
    const std::size_t n = poses.size();
    // The loops below index all of these by view without further checks, so a mismatch has to stop
    // here.
    if (fields.size() != n || bands.size() != n || initial_tilts.size() != n || layout.view_index.size() != n ||
        layout.focal_free.size() != n)
        invariant_failed("build_schur_system: per-view inputs disagree with the number of poses");
    for (const BaTrack& track : tracks)
        for (const TrackObservation& o : track.observations)
            if (o.view >= n) invariant_failed("build_schur_system: a track observes a view beyond the poses");

    // The matrix is dense, len × len, and starts at zero because each group only adds to it or,
    // when tracks are eliminated, subtracts from it. The sizes must be set before the first group
    // runs, since add_row takes the row length from grad.
    SchurSystem sys;
    sys.len = layout.len;
    sys.lhs.assign(layout.len * layout.len, 0.0);
    sys.grad.assign(layout.len, 0.0);
    add_silhouettes(sys, poses, profile, fields, layout);
    add_bands(sys, poses, profile, bands, layout);
    add_features(sys, poses, profile, tracks, layout, track_damping);
    add_priors(sys, poses, profile, layout, initial_tilts, f0);
    return sys;
}

}  // namespace ostrel::sor_ba
