// The reduced normal equations: their gradient against central differences
// of the cost, the reduced solve with back-substitution against a dense
// solve of the full system assembled here from its own rows, and the edge
// cases of the rows (fixed parameters, a track at the top of the profile,
// tracks without usable observations, flat bands, limbs without a grazing
// ray, end circles behind the camera).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <vector>

#include <Eigen/Dense>

#include "ostrel/core/angle.hpp"
#include "ostrel/stitch/sor_ba.hpp"
#include "ostrel_test/ba_problem.hpp"

namespace ostrel::sor_ba {
namespace {

using ostrel_test::ba::Problem;

// A field that reads −1 px everywhere inside the photograph.
SignedDistField schur_flat_field(std::size_t w, std::size_t h) {
    SignedDistField f;
    f.values.assign(64, -1.0f);
    f.grid_w = 8;
    f.grid_h = 8;
    f.scale = 8.0 / static_cast<double>(std::max(w, h));
    f.width = static_cast<double>(w);
    f.height = static_cast<double>(h);
    return f;
}

// A state near the truth of `pb`, off it by a few pixels at most.
struct State {
    std::vector<CamPose> poses;
    ProfileSpline profile;
    std::vector<BaTrack> tracks;
};
State schur_nudged(const Problem& pb) {
    State s{pb.poses, pb.profile, pb.tracks};
    for (std::size_t v = 0; v < s.poses.size(); ++v) {
        const double sign = v % 2 == 0 ? 1.0 : -1.0;
        s.poses[v].theta += sign * 3e-4;
        s.poses[v].distance *= 1.0 + sign * 2e-3;
        s.poses[v].h += 1e-3;
        s.poses[v].tilt -= sign * 2e-4;
        s.poses[v].pan += 1e-4;
        s.poses[v].roll -= 1e-4;
        s.poses[v].focal_mm *= 1.002;
    }
    for (std::size_t j = 0; j < s.profile.coeffs.size(); ++j)
        s.profile.coeffs[j] *= 1.0 + 0.002 * std::sin(static_cast<double>(j));
    for (std::size_t i = 0; i < s.tracks.size(); ++i) {
        s.tracks[i].theta += 2e-4 * static_cast<double>(static_cast<int>(i % 3) - 1);
        s.tracks[i].t += 3e-4;
    }
    return s;
}

// Moves global parameter g of the state by e in its own unit.
void schur_move_param(State& s, const ParamLayout& layout, std::size_t g, double e) {
    if (layout.focal_index && g == *layout.focal_index) {
        for (std::size_t v = 0; v < s.poses.size(); ++v)
            if (layout.focal_free[v]) s.poses[v].focal_mm *= std::exp(e);
        return;
    }
    if (g >= layout.profile_offset) {
        s.profile.coeffs[g - layout.profile_offset] += e;
        return;
    }
    for (std::size_t v = 0; v < s.poses.size(); ++v)
        for (std::size_t slot = 0; slot < kSlots; ++slot) {
            if (layout.view_index[v][slot] != g) continue;
            CamPose& p = s.poses[v];
            switch (slot) {
                case kTheta: p.theta += e; break;
                case kDistance: p.distance *= std::exp(e); break;
                case kH: p.h += e; break;
                case kTilt: p.tilt += e; break;
                case kPan: p.pan += e; break;
                case kRoll: p.roll += e; break;
            }
            return;
        }
    FAIL() << "no parameter at index " << g;
}

// Which zone of the robust losses a gradient case puts its residuals in.
enum class Zone {
    Quadratic,         // every residual within the quadratic part of its loss
    SilhouetteRobust,  // rendered silhouettes, most samples over 4 px off
    FeatureRobust,     // feature observations moved 4–6 px
    BandRobust,        // band points bent by up to ±4 px
};

// The residuals of a state, to see which zone a case is in.
struct SchurZones {
    std::size_t sil_far = 0, sil = 0;    // silhouette samples with |d| > 4
    std::size_t feat_far = 0, feat = 0;  // feature coordinates with |r| > 3
    std::size_t band_far = 0, band = 0;  // centred band residuals with |e| > 2
    std::size_t band_at_limit = 0;       // band points held at the visible limit
};
SchurZones schur_zones(const State& s, std::span<const SignedDistField> fields,
                       std::span<const std::vector<BandObs>> bands) {
    SchurZones z;
    for (std::size_t v = 0; v < s.poses.size(); ++v) {
        const CamPose& p = s.poses[v];
        const PoseCamera cam = PoseCamera::of(p);
        for (const SilhouetteSample& smp : silhouette_samples(p, s.profile)) {
            const auto at = cam.project(
                surface_point(smp.alpha, smp.t, std::max(s.profile.radius(smp.t), 0.005), p.distance, p.h));
            if (!at) continue;
            ++z.sil;
            z.sil_far += std::fabs(fields[v].sample(at->x, at->y)) > 4.0;
        }
        for (const BandObs& o : bands[v]) {
            const auto fit = eval_band_curve(p, s.profile, o.points, o.t);
            if (!fit) continue;
            const double rho = std::max(s.profile.radius(fit->t), 0.005);
            const double lim = std::acos(std::clamp(rho / p.distance, -0.95, 0.95)) - 0.02;
            double mean = 0.0;
            for (const BandResidual& r : fit->residuals) mean += r.r / static_cast<double>(fit->residuals.size());
            for (const BandResidual& r : fit->residuals) {
                ++z.band;
                z.band_far += std::fabs(r.r - mean) > 2.0;
                z.band_at_limit += std::fabs(r.alpha) >= lim;
            }
        }
    }
    for (const BaTrack& t : s.tracks)
        for (const TrackObservation& o : t.observations) {
            const CamPose& p = s.poses[o.view];
            const auto at = PoseCamera::of(p).project(
                surface_point(wrap_angle_closed(t.theta - p.theta), t.t, s.profile.radius(t.t), p.distance, p.h));
            if (!at) continue;
            z.feat += 2;
            z.feat_far += (std::fabs(at->x - o.x) > 3.0) + (std::fabs(at->y - o.y) > 3.0);
        }
    return z;
}

// The problem's bands and, per view, one band at half height that spans
// the visible part of its circle, its end points moved 5 px further out:
// the band fit holds their azimuths at the limit of the visible part.
std::vector<std::vector<BandObs>> schur_bands_to_the_limit(const Problem& pb) {
    std::vector<std::vector<BandObs>> bands = pb.bands;
    for (std::size_t v = 0; v < pb.poses.size(); ++v) {
        const CamPose& p = pb.poses[v];
        const double t = 0.5, rho = pb.profile.radius(t);
        const double lim = std::acos(rho / p.distance) - 0.02;
        BandObs o;
        o.strength = 1.0;
        o.t = t;
        for (std::size_t k = 0; k <= 12; ++k) {
            const double alpha = lim * (static_cast<double>(k) / 6.0 - 1.0);
            const auto at = PoseCamera::of(p).project(surface_point(alpha, t, rho, p.distance, p.h));
            const double out = k == 0 ? -5.0 : k == 12 ? 5.0 : 0.0;
            o.points.push_back({at->x + out, at->y});
        }
        bands[v].push_back(std::move(o));
    }
    return bands;
}

TEST(BaSchur, GradientMatchesCentralDifferencesOfTheCost) {
    // The full gradient (the reduced one with the eliminated part added
    // back) and every track's own gradient against central differences of
    // the cost, with and without bands, in the quadratic zone and in the
    // robust zone of each loss. The silhouette samples' azimuths are held
    // fixed in the rows (a limb moves along the outline), so with the
    // rendered silhouettes only the parameters that leave those azimuths
    // alone are compared: the focal length, the azimuth, tilt, pan and roll.
    const Problem& pb = ostrel_test::ba::six_views();
    const std::vector<SignedDistField> flat(pb.poses.size(), schur_flat_field(pb.options.width, pb.options.height));
    const std::vector<std::vector<BandObs>> no_bands(pb.poses.size());
    const std::vector<std::vector<BandObs>> with_bands = schur_bands_to_the_limit(pb);
    // The rendered silhouettes grown by 6 px: the samples of the true
    // outline read about −6 px, in the robust zone of their loss.
    std::vector<SignedDistField> grown = pb.fields;
    for (SignedDistField& f : grown)
        for (float& d : f.values) d -= 6.0f;

    struct Case {
        const char* what;
        bool bands;
        Zone zone;
    };
    for (const Case& c : {
             Case{"no bands, quadratic", false, Zone::Quadratic},
             Case{"no bands, silhouettes robust", false, Zone::SilhouetteRobust},
             Case{"no bands, features robust", false, Zone::FeatureRobust},
             Case{"bands, quadratic", true, Zone::Quadratic},
             Case{"bands, silhouettes robust", true, Zone::SilhouetteRobust},
             Case{"bands, features robust", true, Zone::FeatureRobust},
             Case{"bands, bands robust", true, Zone::BandRobust},
         }) {
        SCOPED_TRACE(c.what);
        State s = schur_nudged(pb);
        std::vector<std::vector<BandObs>> bands = c.bands ? with_bands : no_bands;
        const bool rendered = c.zone == Zone::SilhouetteRobust;
        const std::vector<SignedDistField>& fields = rendered ? grown : flat;
        if (c.zone == Zone::FeatureRobust)
            for (std::size_t i = 0; i < s.tracks.size(); ++i)
                for (TrackObservation& o : s.tracks[i].observations) {
                    o.x += i % 2 == 0 ? 5.0 : 1.0;
                    o.y -= i % 3 == 0 ? 4.0 : 0.5;
                }
        if (c.zone == Zone::BandRobust)
            for (std::vector<BandObs>& view : bands)
                for (BandObs& o : view)
                    for (std::size_t k = 0; k < o.points.size(); ++k)
                        o.points[k][1] += 8.0 * static_cast<double>(k) / static_cast<double>(o.points.size() - 1) - 4.0;

        // The case is in the zone it names, and only there.
        const SchurZones z = schur_zones(s, fields, bands);
        EXPECT_EQ(z.sil_far > z.sil / 4, rendered);
        EXPECT_EQ(z.feat_far > z.feat / 4, c.zone == Zone::FeatureRobust);
        EXPECT_EQ(z.feat_far > 0, c.zone == Zone::FeatureRobust);
        EXPECT_EQ(z.band > 0, c.bands);
        EXPECT_EQ(z.band_far > z.band / 4, c.zone == Zone::BandRobust);
        EXPECT_EQ(z.band_at_limit > 0, c.bands);

        const auto cost = [&](const State& at) {
            return eval_cost(at.poses, at.profile, at.tracks, fields, bands, pb.layout, pb.initial_tilts, pb.f0).total;
        };
        const SchurSystem sys =
            build_schur_system(s.poses, s.profile, s.tracks, fields, bands, pb.layout, pb.initial_tilts, pb.f0, 1e-4);
        ASSERT_EQ(sys.tracks.size(), s.tracks.size());

        // The eliminated part rebuilt: Σ W·C⁻¹·b.
        std::vector<double> full = sys.grad;
        for (const TrackElim& e : sys.tracks) {
            const double cb0 = e.inv[0] * e.track_grad[0] + e.inv[1] * e.track_grad[1];
            const double cb1 = e.inv[1] * e.track_grad[0] + e.inv[2] * e.track_grad[1];
            for (const TrackElim::Coupling& cp : e.coupling) full[cp.index] += cp.w[0] * cb0 + cp.w[1] * cb1;
        }
        const auto compared = [&](std::size_t g) {
            if (!rendered || (pb.layout.focal_index && g == *pb.layout.focal_index)) return true;
            for (const auto& slots : pb.layout.view_index)
                for (const std::size_t slot : {kTheta, kTilt, kPan, kRoll})
                    if (slots[slot] == g) return true;
            return false;
        };

        constexpr double eps = 1e-6;
        std::vector<double> numeric(pb.layout.len);
        double largest = 0.0;
        for (std::size_t g = 0; g < pb.layout.len; ++g) {
            State up = s, down = s;
            schur_move_param(up, pb.layout, g, eps);
            schur_move_param(down, pb.layout, g, -eps);
            numeric[g] = (cost(up) - cost(down)) / (2.0 * eps);
            largest = std::max(largest, std::fabs(numeric[g]));
        }
        ASSERT_GT(largest, 1.0);
        for (std::size_t g = 0; g < pb.layout.len; ++g)
            if (compared(g)) {
                EXPECT_NEAR(full[g], numeric[g], 1e-4 * largest) << "global index " << g;
            }

        double track_largest = 0.0;
        std::vector<std::array<double, 2>> track_numeric(s.tracks.size());
        for (std::size_t i = 0; i < s.tracks.size(); ++i) {
            for (std::size_t k = 0; k < 2; ++k) {
                State up = s, down = s;
                (k == 0 ? up.tracks[i].theta : up.tracks[i].t) += eps;
                (k == 0 ? down.tracks[i].theta : down.tracks[i].t) -= eps;
                track_numeric[i][k] = (cost(up) - cost(down)) / (2.0 * eps);
                track_largest = std::max(track_largest, std::fabs(track_numeric[i][k]));
            }
        }
        ASSERT_GT(track_largest, 1.0);
        for (std::size_t i = 0; i < s.tracks.size(); ++i)
            for (std::size_t k = 0; k < 2; ++k)
                EXPECT_NEAR(sys.tracks[i].track_grad[k], track_numeric[i][k], 1e-4 * track_largest)
                    << "track " << i << " parameter " << k;
    }
}

// The full system of one state: the rows of silhouettes, bands and priors
// (the build without tracks, where nothing is eliminated) and the feature
// rows over the globals and every track's own pair, assembled here.
struct FullSystem {
    Eigen::MatrixXd h;
    Eigen::VectorXd g;
};

// The pose with one slot stepped by 1e-6 in its own unit.
CamPose schur_step_slot(CamPose p, std::size_t slot) {
    switch (slot) {
        case kTheta: p.theta += 1e-6; break;
        case kDistance: p.distance *= std::exp(1e-6); break;
        case kH: p.h += 1e-6; break;
        case kTilt: p.tilt += 1e-6; break;
        case kPan: p.pan += 1e-6; break;
        case kRoll: p.roll += 1e-6; break;
        default: p.focal_mm *= std::exp(1e-6); break;
    }
    return p;
}

FullSystem schur_assemble_full(const State& s, const Problem& pb) {
    const ParamLayout& layout = pb.layout;
    const std::size_t ng = layout.len, n = ng + 2 * s.tracks.size();
    const SchurSystem base = build_schur_system(s.poses, s.profile, {}, pb.fields, pb.bands, layout, pb.initial_tilts,
                                                pb.f0, 1e-4);
    FullSystem full{Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n)),
                    Eigen::VectorXd::Zero(static_cast<Eigen::Index>(n))};
    for (std::size_t i = 0; i < ng; ++i) {
        full.g[static_cast<Eigen::Index>(i)] = base.grad[i];
        for (std::size_t k = 0; k < ng; ++k) full.h(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(k)) = base.at(i, k);
    }

    for (std::size_t ti = 0; ti < s.tracks.size(); ++ti) {
        const BaTrack& tr = s.tracks[ti];
        const std::size_t ta = ng + 2 * ti;
        const ProfileSpline::Basis b = ProfileSpline::basis_and_deriv(tr.t);
        const double rho = std::max(s.profile.radius(tr.t), 0.005);
        const double rho_t = std::max(s.profile.radius(tr.t + 1e-6), 0.005);
        for (const TrackObservation& o : tr.observations) {
            const CamPose& p = s.poses[o.view];
            const auto project = [&](const CamPose& pose, double alpha, double t, double r) {
                return *PoseCamera::of(pose).project(surface_point(alpha, t, r, pose.distance, pose.h));
            };
            const double alpha = wrap_angle_closed(tr.theta - p.theta);
            const Point2 at = project(p, alpha, tr.t, rho);
            // Each coordinate's row as a dense vector over the full system.
            std::array<Eigen::VectorXd, 2> rows{Eigen::VectorXd::Zero(static_cast<Eigen::Index>(n)),
                                                Eigen::VectorXd::Zero(static_cast<Eigen::Index>(n))};
            const auto put = [&](std::size_t index, const Point2& q, double step) {
                rows[0][static_cast<Eigen::Index>(index)] += (q.x - at.x) / step;
                rows[1][static_cast<Eigen::Index>(index)] += (q.y - at.y) / step;
            };
            if (layout.focal_index && layout.focal_free[o.view]) {
                const CamPose q = schur_step_slot(p, 6);
                put(*layout.focal_index, project(q, alpha, tr.t, rho), 1e-6);
            }
            for (std::size_t slot = 0; slot < kSlots; ++slot) {
                if (!layout.view_index[o.view][slot]) continue;
                const CamPose q = schur_step_slot(p, slot);
                put(*layout.view_index[o.view][slot], project(q, wrap_angle_closed(tr.theta - q.theta), tr.t, rho),
                    1e-6);
            }
            const Point2 radial = project(p, alpha, tr.t, rho + 1e-6);
            for (std::size_t j = 0; j < 4; ++j) {
                const auto idx = static_cast<Eigen::Index>(layout.profile_offset + b.first + j);
                rows[0][idx] += b.values[j] * ((radial.x - at.x) / 1e-6);
                rows[1][idx] += b.values[j] * ((radial.y - at.y) / 1e-6);
            }
            put(ta, project(p, alpha + 1e-6, tr.t, rho), 1e-6);
            put(ta + 1, project(p, alpha, tr.t + 1e-6, rho_t), 1e-6);

            const std::array<double, 2> r{at.x - o.x, at.y - o.y};
            for (std::size_t c = 0; c < 2; ++c) {
                const double w = std::fabs(r[c]) <= 3.0 ? 2.0 : 6.0 / std::fabs(r[c]);
                full.h += w * rows[c] * rows[c].transpose();
                full.g += w * r[c] * rows[c];
            }
        }
    }
    return full;
}

TEST(BaSchur, ReducedSolveWithBackSubstitutionEqualsTheDenseSolve) {
    ostrel_test::ba::ProblemOptions o;
    o.views = 3;
    o.tracks = 20;
    o.seed = 5;
    const Problem pb = ostrel_test::ba::make_problem(o);
    const State s = schur_nudged(pb);
    constexpr double lambda = 0.01, lambda_t = 1e-4;

    const SchurSystem sys = build_schur_system(s.poses, s.profile, s.tracks, pb.fields, pb.bands, pb.layout,
                                               pb.initial_tilts, pb.f0, lambda_t);
    const auto delta = solve_damped(sys, lambda);
    ASSERT_TRUE(delta);

    FullSystem full = schur_assemble_full(s, pb);
    const std::size_t ng = pb.layout.len;
    for (std::size_t i = 0; i < ng; ++i)
        full.h(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(i)) += lambda * std::max(std::fabs(sys.at(i, i)), 1.0);
    for (std::size_t i = ng; i < static_cast<std::size_t>(full.h.rows()); ++i)
        full.h(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(i)) += lambda_t;
    const Eigen::VectorXd x = full.h.ldlt().solve(-full.g);

    std::vector<double> reduced(*delta);
    for (std::size_t ti = 0; ti < s.tracks.size(); ++ti) {
        const auto st = track_step(sys.tracks[ti], *delta, 0);
        reduced.push_back(-st[0]);
        reduced.push_back(-st[1]);
    }
    ASSERT_EQ(reduced.size(), static_cast<std::size_t>(x.size()));
    const double largest = x.cwiseAbs().maxCoeff();
    ASSERT_GT(largest, 0.0);
    for (std::size_t i = 0; i < reduced.size(); ++i)
        EXPECT_NEAR(reduced[i], x[static_cast<Eigen::Index>(i)], 1e-8 * largest) << "entry " << i;
}

// ---- edge cases ------------------------------------------------------------

CamPose schur_side_pose() {
    CamPose p;
    p.distance = 3.0;
    p.h = 0.5;
    p.focal_mm = 50.0;
    p.width = 1200;
    p.height = 900;
    return p;
}

ProfileSpline schur_profile(double r) {
    ProfileSpline s;
    s.coeffs.fill(r);
    return s;
}

TEST(BaSchurRows, ViewParamsFollowTheFixedFlags) {
    struct Case {
        const char* what;
        bool tilt_fixed, axis_fixed, focal_fixed;
        std::vector<std::size_t> slots;  // of view 1, in order
    };
    for (const Case& c : {
             Case{"all free", false, false, false, {kFocalSlot, kTheta, kDistance, kH, kTilt, kPan, kRoll}},
             Case{"tilt fixed", true, false, false, {kFocalSlot, kTheta, kDistance, kH, kPan, kRoll}},
             Case{"axis fixed", false, true, false, {kFocalSlot, kTheta, kDistance, kH, kTilt}},
             Case{"focal fixed", false, false, true, {kTheta, kDistance, kH, kTilt, kPan, kRoll}},
         }) {
        std::vector<BaViewInput> views(2);
        for (BaViewInput& v : views) {
            v.theta0 = 0.5;
            v.tilt_fixed = c.tilt_fixed;
            v.axis_fixed = c.axis_fixed;
            v.focal_fixed = c.focal_fixed;
        }
        const std::vector<BaTrack> tracks{{{{0, 1.0, 1.0}, {1, 2.0, 2.0}}, 0.0, 0.5}};
        const ParamLayout layout = ParamLayout::build(views, 0, tracks);
        std::vector<std::size_t> slots;
        for (const ViewParam& p : view_params(layout, 1)) slots.push_back(p.slot);
        EXPECT_EQ(slots, c.slots) << c.what;

        // The rows: no column and no prior for a fixed tilt.
        const std::vector<CamPose> poses(2, schur_side_pose());
        const ProfileSpline profile = schur_profile(0.3);
        const std::vector<SignedDistField> fields(2, schur_flat_field(1200, 900));
        const std::vector<std::vector<BandObs>> bands(2);
        const std::vector<double> tilts{0.1, 0.1};  // the poses' tilt 0 is off its anchor
        const SchurSystem sys = build_schur_system(poses, profile, {}, fields, bands, layout, tilts, 50.0, 1e-4);
        const auto& tilt = layout.view_index[1][kTilt];
        EXPECT_EQ(tilt.has_value(), !c.tilt_fixed) << c.what;
        // With a flat field only the priors act: the tilt prior's gradient.
        if (tilt) {
            EXPECT_DOUBLE_EQ(sys.grad[*tilt], 1.5 * (0.0 - 0.1)) << c.what;
            EXPECT_DOUBLE_EQ(sys.at(*tilt, *tilt), 1.5) << c.what;
        }
    }
}

TEST(BaSchurRows, SteppedPosesStepOneParameterInItsOwnUnit) {
    CamPose p = schur_side_pose();
    p.theta = 0.2;
    p.tilt = 0.1;
    const std::vector<ViewParam> params{{7, kFocalSlot}, {3, kDistance}, {4, kH}, {5, kTilt}};
    const std::vector<SteppedPose> s = stepped_poses(p, params);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].index, 7u);
    EXPECT_DOUBLE_EQ(s[0].pose.focal_mm, 50.0 * std::exp(1e-6));
    EXPECT_DOUBLE_EQ(s[0].f_px, s[0].pose.focal_px());
    EXPECT_DOUBLE_EQ(s[1].pose.distance, 3.0 * std::exp(1e-6));
    EXPECT_DOUBLE_EQ(s[2].pose.h, 0.5 + 1e-6);
    EXPECT_DOUBLE_EQ(s[3].pose.tilt, 0.1 + 1e-6);
    EXPECT_EQ(s[3].rotation, s[3].pose.rot_rect());
    EXPECT_EQ(s[3].pose.theta, 0.2);
}

TEST(BaSchurRows, AddRowWritesBothTriangles) {
    std::vector<double> lhs(9, 0.0), grad(3, 0.0);
    const std::vector<RowEntry> row{{0, 2.0}, {2, -1.0}};
    add_row(lhs, grad, row, 3.0, 0.5);
    EXPECT_EQ(grad, (std::vector<double>{3.0, 0.0, -1.5}));
    EXPECT_EQ(lhs, (std::vector<double>{2.0, 0.0, -1.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.5}));
}

TEST(BaSchurRows, TrackAtTheTopOfTheProfileStepsItsHeightDownwards) {
    // A profile that widens steeply towards t = 1, where the basis clamps:
    // an upward step from t = 0.9999995 would cross the end and see only
    // half the widening. The height derivative must be the backward one.
    ProfileSpline profile = schur_profile(0.3);
    profile.coeffs[19] = 0.5;
    const std::vector<CamPose> poses{schur_side_pose(), schur_side_pose()};
    const std::vector<BaViewInput> views(2);
    const std::vector<SignedDistField> fields(2, schur_flat_field(1200, 900));
    const std::vector<std::vector<BandObs>> bands(2);
    const std::vector<double> tilts(2, 0.0);

    struct Case {
        double t;
        bool downwards;
    };
    for (const Case c : {Case{0.9999995, true}, Case{0.99, false}}) {
        BaTrack tr{{}, 0.5, c.t};
        for (std::size_t v = 0; v < 2; ++v) {
            const auto at = PoseCamera::of(poses[v]).project(
                surface_point(0.5, c.t, profile.radius(c.t), poses[v].distance, poses[v].h));
            tr.observations.push_back({v, at->x - 1.0, at->y});
        }
        const std::vector<BaTrack> tracks{tr};
        const ParamLayout layout = ParamLayout::build(views, 0, tracks);
        const SchurSystem sys = build_schur_system(poses, profile, tracks, fields, bands, layout, tilts, 50.0, 1e-4);
        ASSERT_EQ(sys.tracks.size(), 1u);
        const auto cost_at = [&](double t) {
            std::vector<BaTrack> moved = tracks;
            moved[0].t = t;
            return eval_cost(poses, profile, moved, fields, bands, layout, tilts, 50.0).total;
        };
        const double here = cost_at(c.t);
        const double backward = (here - cost_at(c.t - 1e-6)) / 1e-6;
        const double forward = (cost_at(c.t + 1e-6) - here) / 1e-6;
        const double b_t = sys.tracks[0].track_grad[1];
        const double expected = c.downwards ? backward : forward;
        // The cost's one-sided slopes carry a second-order term of ~0.2 %.
        EXPECT_NEAR(b_t, expected, 0.01 * std::fabs(expected)) << c.t;
        if (c.downwards) {
            EXPECT_GT(std::fabs(forward - backward), 0.1 * std::fabs(backward)) << c.t;
        }
    }
}

TEST(BaSchurRows, TrackWithoutUsableObservationsDoesNotMove) {
    // A camera inside the vessel sees nothing of a point behind it.
    std::vector<CamPose> poses{schur_side_pose(), schur_side_pose()};
    for (CamPose& p : poses) p.distance = 0.1;
    const ProfileSpline profile = schur_profile(0.3);
    std::vector<BaViewInput> views(2);
    views[1].theta0 = 0.0;
    const std::vector<SignedDistField> fields(2, schur_flat_field(1200, 900));
    const std::vector<std::vector<BandObs>> bands(2);
    const std::vector<double> tilts(2, 0.0);
    // Azimuth 0: the near surface point lies behind both cameras.
    const std::vector<BaTrack> tracks{{{{0, 600.0, 450.0}, {1, 600.0, 450.0}}, 0.0, 0.5}};
    const ParamLayout layout = ParamLayout::build(views, 0, tracks);

    struct Case {
        double lambda_t;
        std::array<double, 3> inv;
    };
    for (const Case& c : {Case{1e-6, {0.0, 0.0, 0.0}}, Case{1e-3, {1e3, 0.0, 1e3}}}) {
        const SchurSystem sys = build_schur_system(poses, profile, tracks, fields, bands, layout, tilts, 50.0, c.lambda_t);
        ASSERT_EQ(sys.tracks.size(), 1u);
        const TrackElim& e = sys.tracks[0];
        EXPECT_EQ(e.track_grad, (std::array<double, 2>{0.0, 0.0})) << c.lambda_t;
        EXPECT_TRUE(e.coupling.empty()) << c.lambda_t;
        for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(e.inv[i], c.inv[i], 1e-9 * c.inv[0] + 1e-12) << c.lambda_t;
        const std::vector<double> delta(layout.len, 0.3);
        EXPECT_EQ(track_step(e, delta, 0), (std::array<double, 2>{0.0, 0.0})) << c.lambda_t;
    }
}

TEST(BaSchurRows, NoTracksLeavesSilhouettesBandsAndPriors) {
    const Problem& pb = ostrel_test::ba::six_views();
    const SchurSystem sys = build_schur_system(pb.poses, pb.profile, {}, pb.fields, pb.bands, pb.layout,
                                               pb.initial_tilts, pb.f0, 1e-4);
    EXPECT_TRUE(sys.tracks.empty());
    ASSERT_EQ(sys.lhs.size(), pb.layout.len * pb.layout.len);
    // Symmetric, and every view's distance is seen by its silhouette.
    for (std::size_t i = 0; i < sys.len; ++i)
        for (std::size_t k = 0; k < i; ++k) EXPECT_NEAR(sys.at(i, k), sys.at(k, i), 1e-9 * (1.0 + std::fabs(sys.at(i, k))));
    for (std::size_t v = 0; v < pb.poses.size(); ++v) EXPECT_GT(sys.at(*pb.layout.view_index[v][kDistance], *pb.layout.view_index[v][kDistance]), 0.0);
}

TEST(BaSchurRows, BandWithEqualResidualsAddsOnlyToTheMatrix) {
    // At the true state the residuals of a band are all the same (zero, up
    // to the band fit's rounding), so the centred residuals vanish while
    // the band's rows still count. The same band bent by a ramp of ±2 px
    // shows what a band with unequal residuals adds to the gradient.
    const Problem& pb = ostrel_test::ba::six_views();
    const std::vector<SignedDistField> fields(pb.poses.size(), schur_flat_field(pb.options.width, pb.options.height));
    const auto build = [&](const std::vector<std::vector<BandObs>>& bands) {
        return build_schur_system(pb.poses, pb.profile, {}, fields, bands, pb.layout, pb.initial_tilts, pb.f0, 1e-4);
    };
    std::vector<std::vector<BandObs>> equal(pb.poses.size());
    equal[2] = pb.bands[2];
    ASSERT_FALSE(equal[2].empty());
    std::vector<std::vector<BandObs>> bent = equal;
    for (BandObs& o : bent[2])
        for (std::size_t k = 0; k < o.points.size(); ++k)
            o.points[k][1] += 4.0 * static_cast<double>(k) / static_cast<double>(o.points.size() - 1) - 2.0;

    const SchurSystem none = build(std::vector<std::vector<BandObs>>(pb.poses.size()));
    const SchurSystem with_equal = build(equal), with_bent = build(bent);
    double equal_change = 0.0, bent_change = 0.0;
    for (std::size_t i = 0; i < none.len; ++i) {
        equal_change = std::max(equal_change, std::fabs(with_equal.grad[i] - none.grad[i]));
        bent_change = std::max(bent_change, std::fabs(with_bent.grad[i] - none.grad[i]));
    }
    EXPECT_GT(bent_change, 1.0);
    EXPECT_LT(equal_change, 1e-4 * bent_change);
    const auto h = *pb.layout.view_index[2][kH];
    EXPECT_GT(with_equal.at(h, h), none.at(h, h) + 1.0);
}

TEST(BaSchurRows, SilhouetteSamplesOfLimbsAndEndCircles) {
    struct Case {
        const char* what;
        double radius;
        double distance;
        double h;
        std::size_t limbs;  // limb samples
    };
    for (const Case& c : {
             Case{"a slim cylinder from the side", 0.3, 3.0, 0.5, 112},
             // c = ρ / D ≥ 0.96: no grazing ray at any height.
             Case{"a camera at the surface", 0.3, 0.31, 0.5, 0},
             Case{"a camera above the top", 0.3, 3.0, -0.5, 112},
         }) {
        CamPose p = schur_side_pose();
        p.distance = c.distance;
        p.h = c.h;
        const auto samples = silhouette_samples(p, schur_profile(c.radius));
        ASSERT_EQ(samples.size(), c.limbs + 24) << c.what;
        std::size_t ends = 0;
        for (const SilhouetteSample& s : samples) {
            if (s.weight == 0.7) {
                ++ends;
                EXPECT_TRUE(s.t == 0.0 || s.t == 1.0) << c.what;
            }
        }
        EXPECT_EQ(ends, 24u) << c.what;
        // The end circle at t = 0 lies on its far arc for a camera above it.
        const double first_end = samples[c.limbs].alpha;
        EXPECT_EQ(std::fabs(first_end) > std::numbers::pi / 2.0, c.h < 0.0) << c.what;
    }
}

TEST(BaSchurRows, SilhouetteSampleBehindTheCameraAddsNothing) {
    CamPose p = schur_side_pose();
    const ProfileSpline profile = schur_profile(0.3);
    const std::vector<SteppedPose> none;
    const SignedDistField field = schur_flat_field(1200, 900);
    struct Case {
        double distance;
        bool added;
    };
    for (const Case& c : {Case{3.0, true}, Case{0.2, false}}) {
        p.distance = c.distance;
        std::vector<double> lhs(21 * 21, 0.0), grad(21, 0.0);
        const SilhouetteView view{&p, pose_camera(p), &field, none, &profile, 1};
        // The near point of the t = 0 circle: behind a camera inside the vessel.
        EXPECT_EQ(add_silhouette_sample(lhs, grad, view, 0.0, 0.0, 0.7), c.added) << c.distance;
        if (!c.added) {
            EXPECT_EQ(lhs, std::vector<double>(21 * 21, 0.0));
        }
    }
}

}  // namespace
}  // namespace ostrel::sor_ba
