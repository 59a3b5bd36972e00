/*
 * Turns the argument list into a parsed command and passes it to the runner for its type. A parse
 * that ends early prints its texts and ends the process inside run, so run returns only what a
 * runner returned.
 */
#include <cstdio>
#include <cstdlib>

#include "ostrel/app/cli.hpp"

namespace ostrel::cli {

namespace {

void write_all(std::FILE* stream, const std::string& text) {
    // The flush after each write puts the text for stdout ahead of that for stderr when both share
    // a terminal.
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

void warn(const std::string& text) { write_all(stderr, "Warning: " + text + "\n"); }

app::Result<void> run(std::span<const std::string> args) {
    auto parsed = parse(args);
    if (auto* exit = std::get_if<ParseExit>(&parsed)) {
        write_all(stdout, exit->out);
        write_all(stderr, exit->err);
        // Leaves without unwinding: destructors of locals in run and its callers do not run.
        std::exit(exit->status);
    }
    return dispatch(std::move(std::get<Cli>(parsed).command));
}

app::Result<void> dispatch(Command command) {
    // std::visit needs an overload for each alternative, so a type added to Command without one
    // stops the build.
    struct Visitor {
        app::Result<void> operator()(RenderArgs a) const { return render(std::move(a)); }
        app::Result<void> operator()(InfoArgs a) const { return info(std::move(a)); }
        app::Result<void> operator()(DefaultsArgs) const { return defaults(); }
        app::Result<void> operator()(GuiArgs a) const { return gui(std::move(a)); }
        app::Result<void> operator()(StitchArgs a) const { return stitch(std::move(a)); }
        app::Result<void> operator()(AnimateArgs a) const { return animate(std::move(a)); }
        app::Result<void> operator()(ModelArgs a) const { return prepare_model(std::move(a)); }
        app::Result<void> operator()(PhotoArgs a) const { return prepare_photo(std::move(a)); }
        app::Result<void> operator()(DetectArgs a) const { return detect_vessel(std::move(a)); }
        app::Result<void> operator()(FitArgs a) const { return fit_proxy(std::move(a)); }
    };
    return std::visit(Visitor{}, std::move(command));
}

}  // namespace ostrel::cli
