#pragma once
// A stand-in for the desktop's dialog programs: a script named zenity or
// kdialog in a fresh folder that is the whole PATH while the guard lives. It
// records its arguments (NUL-separated), prints a given text on standard
// error if there is one, and either prints a reply or exits with a given
// status.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ostrel_test/files.hpp"

namespace ostrel_test {

class FakeDialog {
public:
    // `programs`: the names to install ("zenity", "kdialog"); none leaves
    // PATH without any dialog program.
    explicit FakeDialog(const std::vector<std::string>& programs = {"zenity"})
        : folder_(fresh_test_folder("ostrel_dialog_")) {
        if (const char* p = std::getenv("PATH")) saved_path_ = p;
        for (const std::string& name : programs) {
            const auto script = folder_ / name;
            write_text(script,
                       "#!/bin/sh\n"
                       "printf '%s\\0' \"$0\" \"$@\" > \"" + (folder_ / "args").string() + "\"\n"
                       "if [ -f \"" + (folder_ / "err").string() + "\" ]; then /bin/cat \"" +
                           (folder_ / "err").string() + "\" >&2; fi\n"
                       "if [ -f \"" + (folder_ / "status").string() + "\" ]; then exit $(/bin/cat \"" +
                           (folder_ / "status").string() + "\"); fi\n"
                       "/bin/cat \"" + (folder_ / "reply").string() + "\" 2>/dev/null\n"
                       "exit 0\n");
            ::chmod(script.c_str(), 0755);
        }
        ::setenv("PATH", folder_.c_str(), 1);
    }
    ~FakeDialog() {
        if (saved_path_) ::setenv("PATH", saved_path_->c_str(), 1);
        else ::unsetenv("PATH");
        std::filesystem::remove_all(folder_);
    }
    FakeDialog(const FakeDialog&) = delete;
    FakeDialog& operator=(const FakeDialog&) = delete;

    // The next runs print this text and exit 0.
    void reply(const std::string& text) {
        std::filesystem::remove(folder_ / "status");
        std::filesystem::remove(folder_ / "err");
        write_text(folder_ / "reply", text);
    }
    // The next runs exit with this status and print nothing.
    void exit_with(int status) {
        std::filesystem::remove(folder_ / "err");
        write_text(folder_ / "status", std::to_string(status));
    }
    // The next runs print `err` on standard error, then behave as set by
    // reply or exit_with.
    void complain(const std::string& err) { write_text(folder_ / "err", err); }

    bool ran() const { return std::filesystem::exists(folder_ / "args"); }
    // The arguments of the last run, the program's own path first.
    std::vector<std::string> args() const {
        std::vector<std::string> out;
        const std::string text = read_text(folder_ / "args");
        std::size_t start = 0;
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\0') {
                out.push_back(text.substr(start, i - start));
                start = i + 1;
            }
        return out;
    }
    void forget() { std::filesystem::remove(folder_ / "args"); }
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::optional<std::string> saved_path_;
};

}  // namespace ostrel_test
