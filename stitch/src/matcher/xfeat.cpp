#include "ostrel/stitch/matcher.hpp"

namespace ostrel::matcher {

std::expected<MatchOutput, std::string> match_xfeat(std::span<const SurfaceView>, std::span<const ArcPatch>) {
    return std::unexpected(std::string("external matcher not built yet"));
}

}  // namespace ostrel::matcher
