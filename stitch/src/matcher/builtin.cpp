#include "ostrel/stitch/matcher.hpp"

namespace ostrel::matcher {

MatchOutput match_builtin(std::span<const SurfaceView> views, std::span<const ArcPatch>) {
    MatchOutput out;
    out.keypoints.resize(views.size());
    for (std::size_t i = 0; i < views.size(); ++i)
        for (std::size_t j = i + 1; j < views.size(); ++j) out.pairs.push_back({{i, j}, {}});
    out.method = "builtin-akaze-arclen";
    return out;
}

}  // namespace ostrel::matcher
