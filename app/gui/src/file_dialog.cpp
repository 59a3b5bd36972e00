#include "ostrel/gui/file_dialog.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>

#include <fmt/format.h>

extern char** environ;

// The dialogs run zenity, or kdialog when there is no zenity, as a child
// process started from an argument list: no shell ever sees the file names or
// filter texts. Exit status 0 with a path on standard output is a choice,
// exit status 1 is a cancel, anything else is a failure. zenity also exits 1
// when it cannot show its dialog at all (no display), saying why on standard
// error: that is a failure too.
namespace ostrel::gui::file_dialog {

namespace {

enum class Program { Zenity, Kdialog };

struct Found {
    Program program;
    std::string path;
};

// The first executable of that name in a folder of PATH.
std::optional<std::string> on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string_view rest(path);
    while (true) {
        const std::size_t colon = rest.find(':');
        std::string_view folder = rest.substr(0, colon);
        if (folder.empty()) folder = ".";
        std::string candidate = std::string(folder) + "/" + std::string(name);
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::optional<Found> find_program() {
    if (auto z = on_path("zenity")) return Found{Program::Zenity, *z};
    if (auto k = on_path("kdialog")) return Found{Program::Kdialog, *k};
    return std::nullopt;
}

struct Finished {
    int status = -1;  // exit status, -1 when ended by a signal
    std::string out;
    std::string err;
};

// Starts the program with `args` (argument 0 included), collects both output
// streams until it ends and returns its exit status.
std::expected<Finished, std::string> run(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0)
        return std::unexpected(fmt::format("cannot start {}: {}", program, std::strerror(errno)));
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return std::unexpected(fmt::format("cannot start {}: {}", program, std::strerror(e)));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (spawned != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return std::unexpected(fmt::format("cannot start {}: {}", program, std::strerror(spawned)));
    }

    Finished done;
    std::array<pollfd, 2> fds{{{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&done.out, &done.err};
    int open_streams = 2;
    char buffer[4096];
    while (open_streams > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }
    for (const pollfd& p : fds)
        if (p.fd >= 0) ::close(p.fd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(fmt::format("{} ended unobserved", program));
    }
    done.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return done;
}

std::string zenity_filter(const Filter& f) {
    std::string text = f.name + " |";
    for (const std::string& ext : f.extensions) text += " *." + ext;
    return text;
}

std::string kdialog_filters(const std::vector<Filter>& filters) {
    std::string text;
    for (const Filter& f : filters) {
        if (!text.empty()) text += '\n';
        text += f.name + " (";
        for (std::size_t i = 0; i < f.extensions.size(); ++i) text += (i ? " *." : "*.") + f.extensions[i];
        text += ')';
    }
    return text;
}

// The text of a line in the GLib log's form, "(zenity:123): Gtk-WARNING **:
// 12:00:00.000: text" (the program, the domain, the " **" of the alarming
// levels and the time each optional); nothing for any other line.
std::optional<std::string_view> glib_log_text(std::string_view line) {
    if (line.starts_with('(')) {
        const std::size_t close = line.find("): ");
        if (close == std::string_view::npos) return std::nullopt;
        line.remove_prefix(close + 3);
    }
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view head = line.substr(0, colon);
    if (head.ends_with(" **")) head.remove_suffix(3);
    if (head.find(' ') != std::string_view::npos) return std::nullopt;
    const std::size_t dash = head.rfind('-');
    const std::string_view level = dash == std::string_view::npos ? head : head.substr(dash + 1);
    constexpr std::string_view levels[] = {"ERROR", "CRITICAL", "WARNING", "Message", "INFO", "DEBUG"};
    if (std::find(std::begin(levels), std::end(levels), level) == std::end(levels)) return std::nullopt;
    line.remove_prefix(colon + 2);
    // "HH:MM:SS.mmm: "
    const auto is_time = [](std::string_view t) {
        if (t.size() < 14 || t[2] != ':' || t[5] != ':' || t[8] != '.' || t.substr(12, 2) != ": ") return false;
        for (std::size_t i : {0, 1, 3, 4, 6, 7, 9, 10, 11})
            if (t[i] < '0' || t[i] > '9') return false;
        return true;
    };
    if (is_time(line)) line.remove_prefix(14);
    return line;
}

// The lines of a program's standard error that say something, each without
// the white space at its ends.
std::vector<std::string_view> said_lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        if (!line.empty()) out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// A message for the notice: a GLib log line's text alone, without a colon
// left at its end ("cannot open display: " when no display was named).
std::string reason_text(std::string_view line) {
    if (const auto text = glib_log_text(line)) line = *text;
    while (!line.empty() && (line.back() == ' ' || line.back() == ':')) line.remove_suffix(1);
    return std::string(line);
}

// Why zenity, exiting with the status of a cancel, showed no dialog: the last
// line of its standard error that is not the toolkit's own log, or GTK's
// "cannot open display", which it logs just before it gives up. The log's
// other lines (a dconf warning, "GtkDialog mapped without a transient
// parent") come from dialogs that did show and were cancelled.
std::optional<std::string> start_failure(std::string_view err) {
    std::optional<std::string> reason;
    for (const std::string_view line : said_lines(err)) {
        const auto logged = glib_log_text(line);
        if (!logged || logged->starts_with("cannot open display")) reason = reason_text(line);
    }
    return reason;
}

enum class Kind { OpenOne, OpenMany, Save, Folder };

std::vector<std::string> arguments(const Found& found, Kind kind, const std::string& title,
                                   const std::vector<Filter>& filters, const std::string& file_name) {
    std::vector<std::string> args{found.path};
    if (found.program == Program::Zenity) {
        args.push_back("--file-selection");
        if (!title.empty()) args.push_back("--title=" + title);
        switch (kind) {
            case Kind::OpenOne: break;
            case Kind::OpenMany:
                args.push_back("--multiple");
                args.push_back("--separator=\n");
                break;
            case Kind::Save:
                args.push_back("--save");
                args.push_back("--confirm-overwrite");
                if (!file_name.empty()) args.push_back("--filename=" + file_name);
                break;
            case Kind::Folder: args.push_back("--directory"); break;
        }
        for (const Filter& f : filters) args.push_back("--file-filter=" + zenity_filter(f));
        return args;
    }
    if (!title.empty()) {
        args.push_back("--title");
        args.push_back(title);
    }
    switch (kind) {
        case Kind::OpenOne:
            args.push_back("--getopenfilename");
            args.push_back("");
            break;
        case Kind::OpenMany:
            args.push_back("--getopenfilename");
            args.push_back("");
            break;
        case Kind::Save:
            args.push_back("--getsavefilename");
            args.push_back(file_name);
            break;
        case Kind::Folder:
            args.push_back("--getexistingdirectory");
            args.push_back("");
            break;
    }
    if (kind != Kind::Folder && !filters.empty()) args.push_back(kdialog_filters(filters));
    if (kind == Kind::OpenMany) {
        args.push_back("--multiple");
        args.push_back("--separate-output");
    }
    return args;
}

// The chosen paths, one a line (a path may hold any character but the line
// end); an empty list is a cancel.
std::expected<std::vector<Path>, std::string> choose(Kind kind, const std::string& title,
                                                     const std::vector<Filter>& filters,
                                                     const std::string& file_name) {
    const auto found = find_program();
    if (!found) return std::unexpected(std::string("no file dialog program (zenity or kdialog) was found"));
    auto done = run(found->path, arguments(*found, kind, title, filters, file_name));
    if (!done) return std::unexpected(done.error());
    const std::string name = found->program == Program::Zenity ? "zenity" : "kdialog";
    if (done->status == 1) {
        if (found->program == Program::Zenity)
            if (const auto reason = start_failure(done->err))
                return std::unexpected(fmt::format("the file dialog ({}) failed: {}", name, *reason));
        return std::vector<Path>{};
    }
    if (done->status != 0) {
        if (done->status < 0) return std::unexpected(fmt::format("the file dialog ({}) ended abnormally", name));
        const auto lines = said_lines(done->err);
        if (lines.empty())
            return std::unexpected(
                fmt::format("the file dialog ({}) failed with exit status {}", name, done->status));
        return std::unexpected(fmt::format("the file dialog ({}) failed: {}", name, reason_text(lines.back())));
    }
    std::vector<Path> paths;
    std::string_view rest(done->out);
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) paths.emplace_back(std::string(line));
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    if (kind != Kind::OpenMany && paths.size() > 1) paths.resize(1);
    return paths;
}

std::expected<std::optional<Path>, std::string> one(std::expected<std::vector<Path>, std::string> chosen) {
    if (!chosen) return std::unexpected(chosen.error());
    if (chosen->empty()) return std::optional<Path>{};
    return std::optional<Path>{chosen->front()};
}

}  // namespace

std::expected<std::optional<Path>, std::string> open_one(const std::string& title, const std::vector<Filter>& filters) {
    return one(choose(Kind::OpenOne, title, filters, {}));
}

const std::vector<Filter>& image_filter() {
    static const std::vector<Filter> f{{"Image", {"png", "jpg", "jpeg", "tif", "tiff", "bmp", "webp"}}};
    return f;
}

std::expected<std::vector<Path>, std::string> open_many(const std::string& title, const std::vector<Filter>& filters) {
    return choose(Kind::OpenMany, title, filters, {});
}

std::expected<std::optional<Path>, std::string> save_one(const std::string& title, const std::vector<Filter>& filters,
                                                         const std::string& file_name) {
    return one(choose(Kind::Save, title, filters, file_name));
}

std::expected<std::optional<Path>, std::string> pick_folder(const std::string& title) {
    return one(choose(Kind::Folder, title, {}, {}));
}

}  // namespace ostrel::gui::file_dialog
