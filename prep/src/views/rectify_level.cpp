#include "ostrel/prep/rectify_level.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <optional>
#include <vector>

#include <tbb/parallel_invoke.h>

#include "ostrel/core/angle.hpp"
#include "ostrel/core/numeric.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/prep/caps.hpp"
#include "ostrel/prep/handles.hpp"
#include "ostrel/prep/proxy.hpp"
#include "rows.hpp"

namespace ostrel::rectify {

namespace {

constexpr std::size_t kMinBoundary = 32;
constexpr double kSearchSide = 1024.0;
constexpr std::size_t kMinSearchSide = 8;
// 100000 mm and 135 mm over the diagonal of the 35 mm frame (43.266615 mm).
constexpr double kOrthographicPerDiagonal = 2311.2508339281912;
constexpr double kDefaultPerDiagonal = 3.1201886258030584;
constexpr std::size_t kMinDetailPixels = 64;
constexpr int kLevelPasses = 3;
constexpr double kLeastStep = 0.0008726646259971648;  // 0.05°
constexpr double kMostTilt = 1.3089969389957472;      // 75°
constexpr double kMinScoreShare = 0.02;
constexpr double kCueTilt = 0.47123889803846897;  // 27°
constexpr double kFootOnlyTilt = 0.13089969389957471;  // 7.5°
constexpr double kCueConfidence = 1.35;
constexpr double kCueAgreement = 0.026179938779914945;  // 1.5°
constexpr double kLevelMargin = 1.25;
constexpr double kNearBest = 1.05;
constexpr double kBellyWidthShare = 0.8;
constexpr double kBellyNarrowing = 0.9;

std::size_t count_set(std::span<const std::uint8_t> mask) {
    return static_cast<std::size_t>(std::count(mask.begin(), mask.end(), std::uint8_t{1}));
}

// The focal length and its source at a working size of diagonal `diagonal`.
std::pair<double, FocalSource> choose_focal(const std::optional<double>& given, double diagonal) {
    if (!given) return {diagonal * kDefaultPerDiagonal, FocalSource::Default};
    if (std::isfinite(*given) && *given < diagonal * kOrthographicPerDiagonal) return {*given, FocalSource::Manual};
    return {std::numeric_limits<double>::infinity(), FocalSource::Orthographic};
}

// Whether every gap between the runs of a row is a notch of the outline:
// at most 1 % of the width (at least three pixels) wide, or open straight
// up or down out of the silhouette through at least one of its columns. A
// detected rim or foot of a rolled photograph shows such notches, narrow
// ones along its edge and wider ones where the slanted end of the outline,
// or what is left of a contact shadow beside the foot, crosses a row only in
// pieces. The opening between a handle and the wall is wider and closed by
// the handle above and below.
bool only_outline_notches(std::span<const std::uint8_t> mask, std::size_t w, std::size_t h) {
    const std::size_t widest = std::max<std::size_t>(3, w / 100);
    // Per column, the first and the last row of the vessel (h when none).
    std::vector<std::size_t> top(w, h), bottom(w, h);
    for (std::size_t r = 0; r < h; ++r) {
        const std::uint8_t* row = mask.data() + r * w;
        for (std::size_t c = 0; c < w; ++c) {
            if (row[c] != 1) continue;
            if (top[c] == h) top[c] = r;
            bottom[c] = r;
        }
    }
    const auto open = [&](std::size_t r, std::size_t first, std::size_t last) {
        for (std::size_t c = first; c < last; ++c)
            if (top[c] > r || bottom[c] < r) return true;
        return false;
    };
    for (std::size_t r = 0; r < h; ++r) {
        const std::uint8_t* row = mask.data() + r * w;
        std::size_t c = 0;
        while (c < w && row[c] != 1) ++c;
        while (c < w) {
            while (c < w && row[c] == 1) ++c;  // a run
            const std::size_t gap = c;
            while (c < w && row[c] != 1) ++c;
            if (c < w && c - gap > widest && !open(r, gap, c)) return false;
        }
    }
    return true;
}

// The imaged axis at working size: the given one, else the axis of the
// detail mask without the runs beside its body (named handles or not: the
// axis is the body's) when enough of it remains, else the axis of the
// silhouette. Handles found only in notches of the outline are no
// handles: their cut-back would square the silhouette to the photograph's
// vertical, so the detail mask is fitted as it is.
std::optional<Line> find_axis(const RectifyOverrides& overrides, std::span<const std::uint8_t> detail,
                              std::span<const std::uint8_t> silhouette, std::span<const Point2> boundary,
                              std::size_t w, std::size_t h, Point2 c, double fm) {
    if (overrides.axis) return overrides.axis;
    const std::size_t before = count_set(detail);
    if (before >= kMinDetailPixels) {
        std::vector<std::uint8_t> body(detail.begin(), detail.end());
        if (prep::remove_side_runs(body, w, h) != Handedness::None) {
            if (only_outline_notches(detail, w, h)) {
                const auto detail_boundary = rectify::boundary(detail, w, h);
                if (detail_boundary.size() >= kMinBoundary)
                    if (auto axis = fit_axis(detail_boundary, detail, w, c, fm)) return axis;
            }
            proxy::fill_holes(body, w, h);
        }
        const std::size_t remaining = count_set(body);
        if (3 * remaining >= 2 * before) {
            const auto body_boundary = rectify::boundary(body, w, h);
            if (body_boundary.size() >= kMinBoundary) {
                if (auto axis = fit_axis(body_boundary, body, w, c, fm)) return axis;
            }
        }
    }
    return fit_axis(boundary, silhouette, w, c, fm);
}

// The band cue of the level-camera view: the tilt read from the painted
// bands of the photograph levelled with that view. Seen from above, the
// inside of the rim ellipse shows the vessel's mouth, and on an open vessel
// (a bowl) its edges can fit the ellipses of a wrong tilt better than the
// wall's own bands; the cue is read without it. When nothing stands out
// then (the camera below the rim sees wall there, or the only bands lie
// near the rim), the cue is read from the rim's centre row down: no band of
// the outer wall is centred above it.
std::optional<TiltEstimate> band_cue(const Texture& photo, std::span<const std::uint8_t> detail, std::size_t w,
                                     std::size_t h, const Rectification& level_view, double focal) {
    const Texture levelled = level_view.warp_image(photo, {255, 255, 255, 255});
    const auto mask = level_view.warp_mask(detail, w, h);
    const auto split = handles::split(mask, level_view.width, level_view.height, level_view.origin.x);
    auto field = BandField::create(levelled, split.body, level_view.origin.x, level_view.origin.y);
    if (!field) return std::nullopt;
    if (level_view.rim) {
        const Cap& rim = *level_view.rim;
        const std::vector<std::uint8_t> interior = field->interior;
        field->leave_out_ellipse(level_view.origin.x, rim.yc, rim.a, rim.b);
        if (auto cue = field->estimate_tilt(focal, kCueTilt)) return cue;
        field->interior = interior;
        if (!field->score_from_row(rim.yc)) return std::nullopt;
    }
    return field->estimate_tilt(focal, kCueTilt);
}

}  // namespace

Rotation with_tilt(const Rotation& r, double tilt) {
    const double c = std::cos(tilt);
    const double s = std::sin(tilt);
    Rotation out = r;
    for (int j = 0; j < 3; ++j) {
        out[1][j] = c * r[1][j] + s * r[2][j];
        out[2][j] = -s * r[1][j] + c * r[2][j];
    }
    return out;
}

std::pair<std::size_t, std::size_t> search_size(std::size_t width, std::size_t height) {
    const std::size_t longer = std::max(width, height);
    if (static_cast<double>(longer) <= kSearchSide) return {width, height};
    const double s = kSearchSide / static_cast<double>(longer);
    return {std::max(kMinSearchSide, saturating_round<std::size_t>(static_cast<double>(width) * s)),
            std::max(kMinSearchSide, saturating_round<std::size_t>(static_cast<double>(height) * s))};
}

double tilt_step(const Cap& cap, double y0, double focal, bool rim) {
    const double k = std::clamp(cap.b / std::max(cap.a, 1e-6), 0.0, 0.999);
    const double q = k * k;
    const double n = std::max(1.0 - q, 1e-9);
    const double d = cap.yc - y0;
    const double r = std::sqrt(std::max(0.0, (q * focal * focal + cap.b * cap.b) * n + q * d * d));
    return rim ? std::atan((r - d) / (n * focal)) : std::atan((-d - r) / (n * focal));
}

void fill_ellipses(Rectification& view, std::span<const std::uint8_t> silhouette, std::size_t width,
                   std::size_t height) {
    const auto [rim_end, foot_end] = cap_ends(view, silhouette, width, height);
    view.rim.reset();
    view.foot.reset();
    if (rim_end) {
        if (auto fit = rim_end->fit(true, std::nullopt)) view.rim = fit->second;
    }
    if (foot_end) {
        if (auto fit = foot_end->fit(false, std::nullopt)) view.foot = fit->second;
    }
}

std::string debug_lines(double level_score, double minimum, std::span<const Candidate> candidates,
                        const std::optional<TiltEstimate>& cue) {
    std::string out = "level camera: score " + text::fixed(level_score, 1) + " (minimum " + text::fixed(minimum, 1) +
                      ")\n";
    for (const auto& c : candidates) {
        out += "tilt " + text::fixed(c.view.tilt * kDegreesPerRadian, 2, true) + "° score " + text::fixed(c.score, 1) +
               " rim " + debug(c.view.rim) + " foot " + debug(c.view.foot) + "\n";
    }
    if (cue) {
        out += "band cue: tilt " + text::fixed(cue->tilt * kDegreesPerRadian, 2, true) + "° (confidence " +
               text::fixed(cue->confidence, 2) + ")\n";
    }
    return out;
}

std::optional<Rectification> choose(const std::optional<Candidate>& level, std::span<const Candidate> candidates,
                                    const std::optional<TiltEstimate>& cue, double minimum,
                                    const TiltBuilder& build_at) {
    // A confident band cue: the best-scoring candidate that agrees with it,
    // else a view at the cue's tilt.
    if (cue && std::abs(cue->tilt) <= kCueTilt && cue->confidence >= kCueConfidence) {
        const Candidate* agreeing = nullptr;
        for (const auto& c : candidates) {
            if (!c.view.rim || !(c.score >= minimum) || !(std::abs(c.view.tilt - cue->tilt) <= kCueAgreement)) {
                continue;
            }
            if (!agreeing || c.score >= agreeing->score) agreeing = &c;
        }
        if (agreeing) return agreeing->view;
        if (auto view = build_at(cue->tilt, true)) return view;
    }

    std::vector<const Candidate*> kept;
    double best = 0.0;
    for (const auto& c : candidates) {
        if (!c.view.rim || !(std::abs(c.view.tilt) <= kCueTilt)) continue;
        kept.push_back(&c);
        best = nan_max(best, c.score);
    }
    // No candidate with a rim scored: a squat pot seen from above often
    // shows no rim end that an ellipse fits, while its foot ellipse, fitted
    // with the camera's prior, still measures the tilt. Candidates without a
    // rim then count when their foot scored the minimum and their tilt is
    // plausible, a camera looking down by at most 27°; otherwise the level
    // camera's 0° would be kept and the foot, seen at the wrong tilt, would
    // stick out of the model as a phantom handle. A foot alone that makes
    // the camera look up has taken the body's lower outline for the foot.
    // A foot alone measures only a large tilt. A foot ellipse is shallow,
    // and one a few pixels too shallow or deep (the foot of a jug behind its
    // handle, a blurred outline) moves its tilt by several degrees; and the
    // underside of a wide belly on a narrow foot curves in like the foot
    // ellipse of a camera a few degrees above, so that its foot candidate
    // says a small tilt where the level camera fits no foot at all.
    if (!(best >= minimum)) {
        for (const auto& c : candidates) {
            if (c.view.rim || !c.view.foot || !(c.score >= minimum) || !(c.view.tilt >= kFootOnlyTilt) ||
                !(c.view.tilt <= kCueTilt))
                continue;
            kept.push_back(&c);
            best = nan_max(best, c.score);
        }
    }
    const double level_score = level ? level->score : 0.0;
    if (level && (best < minimum || best < kLevelMargin * level_score)) {
        Rectification view = level->view;
        // Its foot alone does not measure the level camera's 0°: a rim must
        // have been found that tells 0° from the other tilts. It must fit as
        // a level camera sees it, or a candidate with a rim within 1.5° of
        // 0° must have scored; and when a candidate at another tilt fits its
        // foot better than the level camera (which is kept only by its
        // margin), that candidate's rim must not fit as its camera sees it
        // too: a rim seen nearly edge on, a few pixels deep, fits the
        // cameras of several degrees alike.
        const auto near_level = [](const Candidate& c) { return std::abs(c.view.tilt) <= kCueAgreement; };
        bool rim_tells = level->view.rim && !level->rim_disagrees && level_score >= minimum;
        for (const Candidate* c : kept) {
            if (!c->view.rim) continue;
            if (near_level(*c) && c->score >= minimum) rim_tells = true;
        }
        for (const Candidate* c : kept) {
            if (c->view.rim && !c->rim_disagrees && c->score > level_score && !near_level(*c)) rim_tells = false;
        }
        view.tilt_measured = rim_tells;
        return view;
    }

    const Candidate* chosen = nullptr;
    for (const Candidate* c : kept) {
        if (!(c->score * kNearBest >= best)) continue;
        if (!chosen || std::abs(c->view.tilt) < std::abs(chosen->view.tilt)) chosen = c;
    }
    if (chosen) {
        Rectification view = chosen->view;
        view.tilt_uncertain = chosen->foot_may_be_belly;
        return view;
    }
    auto view = build_at(0.0, false);
    if (view) view->tilt_measured = false;
    return view;
}

bool foot_may_be_belly(const CapEnd& end, const Cap& foot) {
    if (end.rows == 0) return false;
    // Band row d lies d rows above the end point; the ellipse is widest b
    // rows above it. The outline is followed from there up by one foot
    // radius, within the band.
    const auto band_row = [&](double d) {
        return std::min(end.rows - 1, saturating_round<std::size_t>(std::max(0.0, d)));
    };
    const std::size_t from = band_row(foot.b), to = band_row(foot.b + foot.a);
    double widest = 0.0;
    for (std::size_t d = from; d <= to; ++d) widest = nan_max(widest, end.half_widths[d]);
    return foot.a >= kBellyWidthShare * widest && end.half_widths[to] <= kBellyNarrowing * widest;
}

std::optional<Candidate> level(std::span<const Point2> boundary, std::span<const std::uint8_t> silhouette,
                               std::size_t width, std::size_t height, const Line& axis, const Rotation& r_axis,
                               double focal, FocalSource focal_source, LevelEnd end) {
    auto view = build(boundary, r_axis, focal, focal_source, width, height, axis, 0.0);
    if (!view) return std::nullopt;
    auto ends = cap_ends(*view, silhouette, width, height);
    // The ellipses of the current ends fitted without a prior, each fitted
    // once: the passes and the final ellipses ask for the same ones.
    std::optional<std::optional<Cap>> rim_fit, foot_fit;
    auto plain_fit = [](const std::optional<CapEnd>& e, bool rim, std::optional<std::optional<Cap>>& memo) {
        if (!memo) {
            memo.emplace();
            if (e) {
                if (auto fit = e->fit(rim, std::nullopt)) *memo = fit->second;
            }
        }
        return *memo;
    };

    if (end != LevelEnd::None) {
        double t = 0.0;
        for (int pass = 0; pass < kLevelPasses; ++pass) {
            std::optional<Cap> cap = plain_fit(ends.first, true, rim_fit);
            if (!cap) cap = plain_fit(ends.second, false, foot_fit);
            if (!cap) break;
            const double step = tilt_step(*cap, view->origin.y, focal, end == LevelEnd::Rim);
            if (!(std::abs(step) >= kLeastStep)) break;
            t += step;
            if (std::abs(t) > kMostTilt) return std::nullopt;
            view = build(boundary, with_tilt(r_axis, t), focal, focal_source, width, height, axis, t);
            if (!view) return std::nullopt;
            ends = cap_ends(*view, silhouette, width, height);
            rim_fit.reset();
            foot_fit.reset();
        }
    }

    // Final ellipses; the foot is fitted with the camera's prior, and its
    // score is the candidate's.
    Candidate out{*view, 0.0};
    out.view.rim = plain_fit(ends.first, true, rim_fit);
    // Check the rim against what a camera at the view's tilt would see
    // there: the level camera is the only view whose tilt no ellipse set,
    // and a rim that fits the cameras of two tilts tells neither.
    if (out.view.rim) {
        const CapPrior prior{focal, ends.first->end_row(), view->origin.y};
        out.rim_disagrees = !ends.first->fit(true, prior);
    }
    out.view.foot.reset();
    if (ends.second) {
        const CapPrior prior{focal, ends.second->end_row(), view->origin.y};
        if (auto fit = ends.second->fit(false, prior)) {
            out.view.foot = fit->second;
            out.score = fit->first;
            out.foot_may_be_belly = foot_may_be_belly(*ends.second, fit->second);
        } else {
            out.view.foot = plain_fit(ends.second, false, foot_fit);
        }
    }
    return out;
}

std::optional<Rectification> build_with_rotation(std::span<const std::uint8_t> silhouette, std::size_t width,
                                                 std::size_t height, const Rotation& rotation, const Line& axis,
                                                 double tilt, double focal, FocalSource focal_source) {
    if (silhouette.size() != width * height) return std::nullopt;
    const auto points = boundary(silhouette, width, height);
    if (points.size() < kMinBoundary) return std::nullopt;
    const double t = std::isfinite(focal) ? tilt : 0.0;
    auto view = build(points, rotation, focal, focal_source, width, height, axis, t);
    if (!view) return std::nullopt;
    fill_ellipses(*view, silhouette, width, height);
    return view;
}

std::optional<Rectification> rectify_at(const Texture* photo, std::span<const std::uint8_t> detail,
                                        std::span<const std::uint8_t> silhouette, std::size_t w, std::size_t h,
                                        const RectifyOverrides& overrides) {
    if (silhouette.size() != w * h || detail.size() != w * h) return std::nullopt;
    const auto points = boundary(silhouette, w, h);
    if (points.size() < kMinBoundary) return std::nullopt;

    const double wd = static_cast<double>(w);
    const double hd = static_cast<double>(h);
    const Point2 c{wd / 2.0, hd / 2.0};
    const auto [focal, source] = choose_focal(overrides.focal, std::sqrt(wd * wd + hd * hd));
    // A lens of no length has no camera rays.
    if (!(focal > 0.0)) return std::nullopt;
    const double fm = map_focal(focal);

    const auto axis = find_axis(overrides, detail, silhouette, points, w, h, c, fm);
    if (!axis) return std::nullopt;
    const auto r_axis = axis_rotation(*axis, c.x, c.y, fm);
    if (!r_axis) return std::nullopt;

    // One view: orthographic, or the tilt given.
    if (!std::isfinite(focal) || overrides.tilt) {
        const double t = std::isfinite(focal) ? *overrides.tilt : 0.0;
        auto view = build(points, with_tilt(*r_axis, t), focal, source, w, h, *axis, t);
        if (!view) return std::nullopt;
        fill_ellipses(*view, silhouette, w, h);
        return view;
    }

    // Level the camera: the level-camera view and the rim and foot
    // candidates, rim first. The three are independent of each other and the
    // band cue needs only the level-camera view, so they run side by side,
    // each into its own slot.
    std::optional<Candidate> level_view, rim_view, foot_view;
    std::optional<TiltEstimate> cue;
    tbb::parallel_invoke(
        [&] {
            level_view = level(points, silhouette, w, h, *axis, *r_axis, focal, source, LevelEnd::None);
            if (photo && photo->width > 0 && photo->height > 0 && level_view) {
                cue = band_cue(*photo, detail, w, h, level_view->view, focal);
            }
        },
        [&] { rim_view = level(points, silhouette, w, h, *axis, *r_axis, focal, source, LevelEnd::Rim); },
        [&] { foot_view = level(points, silhouette, w, h, *axis, *r_axis, focal, source, LevelEnd::Foot); });
    const double minimum = kMinScoreShare * static_cast<double>(std::max(w, h));
    std::vector<Candidate> candidates;
    for (auto* c : {&rim_view, &foot_view}) {
        if (*c) candidates.push_back(std::move(**c));
    }
    if (overrides.debug) {
        std::cerr << debug_lines(level_view ? level_view->score : 0.0, minimum, candidates, cue) << std::flush;
    }

    const TiltBuilder build_at = [&](double t, bool ellipses) -> std::optional<Rectification> {
        auto view = build(points, with_tilt(*r_axis, t), focal, source, w, h, *axis, t);
        if (view && ellipses) fill_ellipses(*view, silhouette, w, h);
        return view;
    };
    return choose(level_view, candidates, cue, minimum, build_at);
}

std::optional<Rectification> rectify_impl(const Texture* photo, std::span<const std::uint8_t> detail,
                                          std::span<const std::uint8_t> silhouette, std::size_t w, std::size_t h,
                                          const RectifyOverrides& overrides) {
    if (silhouette.size() != w * h || detail.size() != w * h) return std::nullopt;
    if (photo && (photo->width == 0 || photo->height == 0)) photo = nullptr;
    const auto [nw, nh] = search_size(w, h);
    if (nw == w && nh == h) return rectify_at(photo, detail, silhouette, w, h, overrides);

    // Search on a reduced copy, nearest neighbour.
    const double s = kSearchSide / static_cast<double>(std::max(w, h));
    std::vector<std::size_t> cols(nw);
    for (std::size_t x = 0; x < nw; ++x) {
        cols[x] = std::min(saturating_cast<std::size_t>(std::floor((static_cast<double>(x) + 0.5) / s)), w - 1);
    }
    std::vector<std::uint8_t> small_detail(nw * nh);
    std::vector<std::uint8_t> small_silhouette(nw * nh);
    rows::for_each_row(nh, [&](std::size_t y) {
        const std::size_t sy =
            std::min(saturating_cast<std::size_t>(std::floor((static_cast<double>(y) + 0.5) / s)), h - 1);
        for (std::size_t x = 0; x < nw; ++x) {
            small_detail[y * nw + x] = detail[sy * w + cols[x]];
            small_silhouette[y * nw + x] = silhouette[sy * w + cols[x]];
        }
    });
    std::optional<Texture> small_photo;
    if (photo) {
        const std::size_t pw = photo->width;
        const std::size_t ph = photo->height;
        std::vector<std::size_t> photo_cols(nw);
        for (std::size_t l = 0; l < nw; ++l) {
            const double col = (static_cast<double>(l) + 0.5) * static_cast<double>(pw) / static_cast<double>(nw);
            photo_cols[l] = std::min(saturating_cast<std::size_t>(std::floor(col)), pw - 1);
        }
        FillVector<std::uint8_t> data(nw * nh * 4);  // every byte written below
        rows::for_each_row(nh, [&](std::size_t k) {
            const double row = (static_cast<double>(k) + 0.5) * static_cast<double>(ph) / static_cast<double>(nh);
            const std::size_t sy = std::min(saturating_cast<std::size_t>(std::floor(row)), ph - 1);
            for (std::size_t l = 0; l < nw; ++l)
                std::copy_n(photo->pixel(photo_cols[l], sy), 4, data.data() + (k * nw + l) * 4);
        });
        small_photo = Texture::create(nw, nh, std::move(data));
    }

    const double fx = static_cast<double>(nw) / static_cast<double>(w);
    const double fy = static_cast<double>(nh) / static_cast<double>(h);
    RectifyOverrides scaled = overrides;
    if (scaled.focal) *scaled.focal *= fx;
    if (scaled.axis) {
        scaled.axis->a = {scaled.axis->a.x * fx, scaled.axis->a.y * fy};
        scaled.axis->b = {scaled.axis->b.x * fx, scaled.axis->b.y * fy};
    }
    const auto r = rectify_at(small_photo ? &*small_photo : nullptr, small_detail, small_silhouette, nw, nh, scaled);
    if (!r) return std::nullopt;

    // Rebuild the chosen view at full size.
    const auto points = boundary(silhouette, w, h);
    const Line axis{{r->axis.a.x / fx, r->axis.a.y / fy}, {r->axis.b.x / fx, r->axis.b.y / fy}};
    const double focal = std::isfinite(r->focal) ? r->focal / fx : std::numeric_limits<double>::infinity();
    const auto r_axis =
        axis_rotation(axis, static_cast<double>(w) / 2.0, static_cast<double>(h) / 2.0, map_focal(focal));
    if (!r_axis) return std::nullopt;
    auto view = build(points, with_tilt(*r_axis, r->tilt), focal, r->focal_source, w, h, axis, r->tilt);
    if (!view) return std::nullopt;
    const auto carry = [&](const std::optional<Cap>& cap) -> std::optional<Cap> {
        if (!cap) return std::nullopt;
        return Cap{(cap->yc - r->origin.y) / fy + view->origin.y, cap->a / fx, cap->b / fy, cap->support};
    };
    view->rim = carry(r->rim);
    view->foot = carry(r->foot);
    view->tilt_measured = r->tilt_measured;
    view->tilt_uncertain = r->tilt_uncertain;
    return view;
}

std::optional<Rectification> rectify_with_image(const Texture* photo, std::span<const std::uint8_t> detail,
                                                std::span<const std::uint8_t> silhouette, std::size_t width,
                                                std::size_t height, const RectifyOverrides& overrides) {
    return rectify_impl(photo, detail, silhouette, width, height, overrides);
}

}  // namespace ostrel::rectify
