#include "ostrel/app/arg_text.hpp"
#include "ostrel/app/cli_args.hpp"
#include "ostrel/core/text.hpp"

namespace ostrel {

namespace cli {

app::Result<Focal> focal(const CameraArgs& camera) {
    const std::string& text = camera.focal;
    if (text == "auto") return Focal::automatic();
    if (text == "inf" || text == "orthographic") return Focal::orthographic();
    // Comparison with a NaN is false, so "nan" fails here as well.
    if (const auto mm = parse_f64(text); mm && *mm > 1.0) return Focal::fixed(*mm);
    return std::unexpected(app::Error("--focal: a focal length in mm, `inf` or `auto`"));
}

}  // namespace cli
}  // namespace ostrel
