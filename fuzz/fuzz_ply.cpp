// The PLY reader, which reads from a path: the input goes into an anonymous
// in-memory file that is read through its descriptor's path.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "ostrel/prep/ply.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = ::memfd_create("ply", MFD_CLOEXEC);
    if (fd < 0) __builtin_trap();
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) __builtin_trap();
        done += static_cast<std::size_t>(n);
    }
    const auto mesh = ostrel::ply::load("/proc/self/fd/" + std::to_string(fd));
    ::close(fd);
    if (mesh && mesh->indices.size() % 3 != 0) __builtin_trap();
    if (mesh)
        for (const auto index : mesh->indices)
            if (index >= mesh->positions.size()) __builtin_trap();
    return 0;
}
