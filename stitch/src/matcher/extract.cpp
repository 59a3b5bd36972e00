/*
 * Chooses how a set of views is matched: no views give an empty result, otherwise the work goes to
 * match_builtin or to match_xfeat, whose error text is returned unchanged.
 */
#include <tbb/parallel_for.h>

#include "ostrel/stitch/detail/matcher.hpp"

namespace ostrel::matcher {

std::expected<MatchOutput, std::string> extract_and_match(std::span<const SurfaceView> views, bool use_xfeat,
                                                          double max_view_angle, std::size_t max_patch,
                                                          const std::optional<std::string>& xfeat_command) {
    if (views.empty()) return MatchOutput{.keypoints = {}, .pairs = {}, .method = "none"};
    if (!use_xfeat) return match_builtin(views, max_view_angle, max_patch);
    // Sized before the loop, so each parallel task writes only its own slot and patches[v] belongs
    // to views[v].
    std::vector<ArcPatch> patches(views.size());
    tbb::parallel_for(std::size_t{0}, views.size(),
                      [&](std::size_t v) { patches[v] = ArcPatch::build(views[v], max_view_angle, max_patch); });
    return match_xfeat(views, patches, xfeat_command);
}

}  // namespace ostrel::matcher
