#include "ostrel/app/startup.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <vector>

namespace ostrel::startup {

std::optional<std::string_view> extension(std::string_view path) {
    // The last component: empty parts (repeated or trailing separators) and
    // "." parts do not count as components.
    std::string_view last;
    bool found = false;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") {
            last = part;
            found = true;
        }
        start = end + 1;
    }
    if (!found || last == "..") return std::nullopt;
    const std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return last.substr(dot + 1);
}

Decision decide(std::span<const std::string> args) {
    if (args.size() < 2) return Window{};
    if (args.size() == 2) {
        if (const auto ext = extension(args[1]); ext && *ext == "ostrel") {
            Options options;
            options.project = std::filesystem::path(args[1]);
            return Window{std::move(options)};
        }
    }
    return CommandLine{};
}

void limit_window_arenas() {
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
    mallopt(M_ARENA_MAX, kWindowArenas);
#endif
}

}  // namespace ostrel::startup
