/*
 * Takes the command line from raw arguments to a finished command. The arguments are parsed first;
 * a parse that ends in an exit request prints its texts and ends the process there, so only a
 * parsed command reaches the dispatcher. The dispatcher picks the runner by the variant's active
 * alternative and hands back that runner's result, turning memory failures into an ordinary error.
 */
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "ostrel/app/cli.hpp"

namespace ostrel::cli {

namespace {

void write_all(std::FILE* stream, const std::string& text) {
    // Writes by length, so the text needs no terminator and may be empty.
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

app::Result<void> run(std::span<const std::string> args) {
    auto parsed = parse(args);
    if (auto* exit = std::get_if<ParseExit>(&parsed)) {
        // The flush after each text puts the output ahead of the error text when both streams go
        // to one terminal.
        write_all(stdout, exit->out);
        write_all(stderr, exit->err);
        // Does not return, so the std::get below cannot meet a ParseExit and throw.
        std::exit(exit->status);
    }
    return dispatch(std::move(std::get<Cli>(parsed).command));
}

app::Result<void> dispatch(Command command) {
    // std::visit compiles only if both visitors accept every alternative of Command: a new command
    // needs an overload here and in Visitor.
    struct Name {
        const char* operator()(const RenderArgs&) const { return "render"; }
        const char* operator()(const InfoArgs&) const { return "info"; }
        const char* operator()(const DefaultsArgs&) const { return "defaults"; }
        const char* operator()(const GuiArgs&) const { return "gui"; }
        const char* operator()(const StitchArgs&) const { return "stitch"; }
        const char* operator()(const AnimateArgs&) const { return "animate"; }
        const char* operator()(const ModelArgs&) const { return "prepare-model"; }
        const char* operator()(const PhotoArgs&) const { return "prepare-photo"; }
        const char* operator()(const DetectArgs&) const { return "detect-vessel"; }
        const char* operator()(const FitArgs&) const { return "fit-proxy"; }
    };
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
    // Taken before the command is moved from; it points to a string literal and so stays valid for
    // the error message.
    const char* name = std::visit(Name{}, command);
    // The runners check the sizes they can foresee; an allocation that still
    // fails ends the run with an error instead of aborting the process.
    try {
        return std::visit(Visitor{}, std::move(command));
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    // Reached only through the two empty handlers, since the try block returns otherwise; other
    // exceptions pass on to the caller.
    return std::unexpected(app::Error(fmt::format("not enough memory to finish {}", name)));
}

}  // namespace ostrel::cli
