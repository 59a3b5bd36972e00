#pragma once
// What the table drivers share (the scene table and the stitch table): their
// settings from the environment, the name of a run, running the program on
// many inputs a few at once, and comparing output files.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ostrel_test/files.hpp"

namespace table_driver {

// The variable's value, or `fallback` when it is unset or empty.
inline std::string env(const char* name, const std::string& fallback = {}) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

// A run's folder name: `label` when given, else the program's absolute
// path with '/' as '_' and no leading '_'.
inline std::string run_label(const std::string& label, const std::string& program) {
    if (!label.empty()) return label;
    std::string out;
    for (const char c : std::filesystem::absolute(program).string()) out += c == '/' ? '_' : c;
    out.erase(0, out.find_first_not_of('_'));
    return out;
}

// The number of programs to run at once from the variable `name`, at least
// one (3 when unset).
inline std::size_t jobs(const char* name) {
    const unsigned long n = std::strtoul(env(name, "3").c_str(), nullptr, 10);
    return n > 0 ? n : 1;
}

// task(i) for every i below `count`, `jobs` of them at once, each i once.
inline void at_once(std::size_t count, std::size_t jobs, const std::function<void(std::size_t)>& task) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < jobs; ++t)
        threads.emplace_back([&] {
            for (std::size_t i; (i = next++) < count;) task(i);
        });
    for (std::thread& t : threads) t.join();
}

// Whether both files hold the same bytes, or neither exists.
inline bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b) {
    const bool ea = std::filesystem::exists(a), eb = std::filesystem::exists(b);
    if (!ea || !eb) return ea == eb;
    return ostrel_test::read_text(a) == ostrel_test::read_text(b);
}

}  // namespace table_driver
