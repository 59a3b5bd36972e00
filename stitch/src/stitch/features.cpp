/*
 * Turns the matcher's keypoints into per-view feature lists and later updates the surface position
 * (theta, t) of those features in place when a view's geometry changes. List v belongs to view v
 * throughout. One update starts from the stored x, y, the other from src_x, src_y taken through
 * the view's current rectification. A feature that cannot be located keeps its place in the list,
 * so indices into it stay valid.
 */
#include <algorithm>
#include <limits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "ostrel/prep/stitch_prepared.hpp"
#include "ostrel/stitch/detail/features.hpp"

namespace ostrel::stitch {

namespace {

// NaN compares unequal even to itself, so a lost feature is found with std::isnan on theta, not
// with ==.
constexpr double kLost = std::numeric_limits<double>::quiet_NaN();

// Runs `body` on every feature of every view present in both lists: the
// views one after the other, the features of one view in parallel.
template <class F>
void each_feature(std::span<const Prepared> views, std::span<std::vector<Feature>> features, F&& body) {
    const std::size_t n = std::min(views.size(), features.size());
    for (std::size_t v = 0; v < n; ++v) {
        const Prepared& view = views[v];
        std::vector<Feature>& list = features[v];
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, list.size(), 64),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              for (std::size_t k = r.begin(); k != r.end(); ++k) body(view, list[k]);
                          });
    }
}

// Height as a fraction of the profile rows: with row0 = 100 and 400 radii, row 300 gives (300 −
// 100) / 400 = 0.5.
double height_of(const Prepared& view, double row) {
    return (row - view.row0) / static_cast<double>(view.left_radii.size());
}

}  // namespace

std::expected<ExtractedMatches, prep::Error> extract_and_match_prepared(std::span<const Prepared> views,
                                                                   double max_view_angle, bool use_xfeat,
                                                                   std::size_t max_patch,
                                                                   const std::optional<std::string>& xfeat_command) {
    std::vector<matcher::SurfaceView> surfaces;
    surfaces.reserve(views.size());
    for (const Prepared& p : views) surfaces.push_back(matcher::SurfaceView::of(p));
    auto out = matcher::extract_and_match(surfaces, use_xfeat, max_view_angle, max_patch, xfeat_command);
    if (!out) return std::unexpected(prep::Error::invalid(std::move(out.error())));
    ExtractedMatches m;
    m.features.reserve(out->keypoints.size());
    for (const auto& list : out->keypoints) {
        // An empty keypoint list still gets an empty feature list, which keeps list and view
        // indices equal.
        std::vector<Feature>& f = m.features.emplace_back();
        f.reserve(list.size());
        for (const matcher::MatchedKeypoint& k : list)
            f.push_back({.theta = k.theta, .t = k.t, .x = k.x, .y = k.y, .src_x = k.src_x, .src_y = k.src_y});
    }
    m.pairs = std::move(out->pairs);
    m.keypoints = std::move(out->keypoints);
    return m;
}

void relocate(std::span<const Prepared> views, std::span<std::vector<Feature>> features) {
    each_feature(views, features, [](const Prepared& view, Feature& f) {
        const auto at = view.locate(f.x, f.y);
        if (!at) {
            f.theta = kLost;
            return;
        }
        f.theta = at->first;
        f.t = height_of(view, at->second);
    });
}

// Source pixels do not move when a view is levelled anew, so they are the starting point here. x,
// y and t are rewritten only once both steps succeed; a lost feature keeps its earlier values.
void reproject_features(std::span<const Prepared> views, std::span<std::vector<Feature>> features) {
    each_feature(views, features, [](const Prepared& view, Feature& f) {
        const auto rect = view.rectification.to_rect(f.src_x, f.src_y);
        if (!rect) {
            f.theta = kLost;
            return;
        }
        const auto at = view.locate(rect->x, rect->y);
        if (!at) {
            f.theta = kLost;
            return;
        }
        f.x = rect->x;
        f.y = rect->y;
        f.theta = at->first;
        f.t = height_of(view, at->second);
    });
}

}  // namespace ostrel::stitch
