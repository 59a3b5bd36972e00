// The multi-view subcommands: stitch, detect-vessel and fit-proxy.

#include "ostrel/app/cli.hpp"

namespace ostrel::cli {

// The parameter has no name because it is not used: no input is read and no output written before
// the error. detect_vessel and fit_proxy below answer the same way.
app::Result<void> stitch(StitchArgs) {
    return std::unexpected(app::Error("the stitch subcommand is not available yet: multi-view stitching is not built"));
}

app::Result<void> detect_vessel(DetectArgs) {
    return std::unexpected(
        app::Error("the detect-vessel subcommand is not available yet: vessel detection is not built"));
}

app::Result<void> fit_proxy(FitArgs) {
    return std::unexpected(
        app::Error("the fit-proxy subcommand is not available yet: vessel detection and stitching are not built"));
}

}  // namespace ostrel::cli
