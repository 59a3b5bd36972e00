// A stand-in for the external matcher's worker. What it does is chosen by
// its arguments (all single words, as the command-line variable splits at
// white space); any other word, such as a script path, is only recorded.
//
//   --marker FILE        create FILE first
//   --record DIR         save the arguments (DIR/args, one per line), the
//                        request (DIR/request.json) and a copy of every
//                        image it names (DIR/copy_{k}.ppm)
//   --stderr-first BYTES write that many bytes to standard error before
//                        reading anything
//   --no-read            never read standard input
//   --stderr-file FILE   copy FILE to standard error
//   --stderr-fill BYTES  after the copy of FILE, that many dots and FILE again
//   --reply FILE         copy FILE to standard output
//   --pad-before BYTES   that many spaces on standard output before the reply
//   --stdout-fill BYTES  after the reply, that many dots and the reply again
//   --pid FILE           once the request is read, write the process id to
//                        FILE (through a temporary name, so that FILE is whole)
//   --hang               then wait until a signal ends it
//   --kill               end by SIGKILL
//   --exit STATUS        exit with STATUS (default 0)

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ostrel/core/json.hpp"

namespace {

std::string slurp(std::istream& in) { return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}; }

std::string slurp_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return slurp(in);
}

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) std::exit(90);
        done += static_cast<std::size_t>(n);
    }
}

std::string read_stdin() {
    std::string text;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(0, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> options;
    std::vector<std::string> words(argv + 1, argv + argc);
    for (std::size_t k = 0; k < words.size(); ++k) {
        const std::string& w = words[k];
        const bool flag = w == "--no-read" || w == "--kill" || w == "--hang";
        if (flag) options.emplace(w, "1");
        else if (w.starts_with("--") && k + 1 < words.size()) options[w] = words[++k];
    }
    const auto has = [&](const char* key) { return options.count(key) > 0; };

    if (has("--marker")) std::ofstream(options["--marker"]) << "started\n";
    const std::filesystem::path record = has("--record") ? options["--record"] : "";
    if (!record.empty()) {
        std::ofstream args(record / "args", std::ios::binary);
        for (const std::string& w : words) args << w << '\n';
    }
    if (has("--stderr-first")) write_all(2, std::string(std::stoul(options["--stderr-first"]), 'e'));
    if (!has("--no-read")) {
        const std::string request = read_stdin();
        if (!record.empty()) {
            std::ofstream(record / "request.json", std::ios::binary) << request;
            if (auto parsed = ostrel::json::parse(request); parsed && (*parsed)["images"].is_array()) {
                std::size_t k = 0;
                for (const auto& image : (*parsed)["images"]) {
                    std::error_code ec;
                    std::filesystem::copy_file(image.get<std::string>(), record / ("copy_" + std::to_string(k++) + ".ppm"),
                                               ec);
                }
            }
        }
    }
    if (has("--pid")) {
        const std::string file = options["--pid"];
        std::ofstream(file + ".part") << ::getpid() << '\n';
        std::filesystem::rename(file + ".part", file);
    }
    if (has("--hang"))
        for (;;) ::pause();
    // Large fills go out in pieces, as a real worker's output would.
    const auto fill = [](int fd, std::size_t bytes, char c) {
        const std::string piece(1 << 16, c);
        for (; bytes > piece.size(); bytes -= piece.size()) write_all(fd, piece);
        write_all(fd, piece.substr(0, bytes));
    };
    if (has("--stderr-file")) {
        const std::string text = slurp_file(options["--stderr-file"]);
        write_all(2, text);
        if (has("--stderr-fill")) {
            fill(2, std::stoull(options["--stderr-fill"]), '.');
            write_all(2, text);
        }
    }
    if (has("--pad-before")) fill(1, std::stoull(options["--pad-before"]), ' ');
    if (has("--reply")) {
        const std::string text = slurp_file(options["--reply"]);
        write_all(1, text);
        if (has("--stdout-fill")) {
            fill(1, std::stoull(options["--stdout-fill"]), '.');
            write_all(1, text);
        }
    }
    if (has("--kill")) std::raise(SIGKILL);
    return has("--exit") ? std::atoi(options["--exit"].c_str()) : 0;
}
