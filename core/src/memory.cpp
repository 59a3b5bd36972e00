/*
 * Estimates how much memory the process can still take and offers overflow-checked arithmetic for
 * sizes. available() reads the system's figure and lowers it to what the address-space limit
 * leaves; fits() compares a request with that. An empty optional means unknown from available()
 * and overflow from product() and sum(), so the two cases need different handling by callers.
 */
#include "ostrel/core/memory.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

namespace ostrel::memory {
namespace {

// A "Name:   1234 kB" line of a /proc file, in bytes.
std::optional<std::uint64_t> proc_field(const char* file, const char* name) {
    std::FILE* f = std::fopen(file, "re");
    if (!f) return std::nullopt;
    std::optional<std::uint64_t> out;
    char line[256];
    const std::size_t length = std::strlen(name);
    while (std::fgets(line, sizeof line, f)) {
        // The colon must follow directly, so a longer field name that begins with name does not
        // match.
        if (std::strncmp(line, name, length) != 0 || line[length] != ':') continue;
        unsigned long long kib = 0;
        if (std::sscanf(line + length + 1, "%llu", &kib) == 1) out = product({kib, 1024});
        break;
    }
    std::fclose(f);
    return out;
}

}  // namespace

std::optional<std::uint64_t> available() {
    std::optional<std::uint64_t> bytes = proc_field("/proc/meminfo", "MemAvailable");
    if (!bytes) {
        const long pages = ::sysconf(_SC_AVPHYS_PAGES);
        const long page_size = ::sysconf(_SC_PAGE_SIZE);
        if (pages > 0 && page_size > 0)
            bytes = product({static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(page_size)});
    }
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        // If the current size cannot be read it counts as 0 and the whole limit is taken as free.
        // A limit of 4 GiB with 1 GiB mapped leaves 3 GiB.
        const std::uint64_t used = proc_field("/proc/self/status", "VmSize").value_or(0);
        const std::uint64_t cap = limit.rlim_cur > used ? limit.rlim_cur - used : 0;
        bytes = bytes ? std::min(*bytes, cap) : cap;
    }
    return bytes;
}

bool fits(std::uint64_t bytes) {
    const auto room = available();
    // An unknown amount lets the request through.
    return !room || bytes <= *room;
}

std::optional<std::uint64_t> product(std::initializer_list<std::uint64_t> factors) {
    std::uint64_t p = 1;
    for (const std::uint64_t f : factors)
        if (__builtin_mul_overflow(p, f, &p)) return std::nullopt;
    return p;
}

std::optional<std::uint64_t> sum(std::initializer_list<std::uint64_t> terms) {
    std::uint64_t s = 0;
    for (const std::uint64_t t : terms)
        if (__builtin_add_overflow(s, t, &s)) return std::nullopt;
    return s;
}

std::string size_text(std::uint64_t bytes) {
    static constexpr const char* units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) return fmt::format("{} bytes", bytes);
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // The second test stops at EiB, the last unit. 1536 bytes print as 1.5 KiB.
    while (value >= 1024.0 && unit + 1 < std::size(units)) {
        value /= 1024.0;
        ++unit;
    }
    return fmt::format("{:.1f} {}", value, units[unit]);
}

}  // namespace ostrel::memory
