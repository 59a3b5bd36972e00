#include "decode_size.hpp"

#include <fmt/format.h>

#include "ostrel/app/io.hpp"

namespace ostrel::io::detail {

std::expected<void, std::string> check_decode_size(std::uint64_t width, std::uint64_t height,
                                                   std::uint64_t bytes_per_row) {
    // row × height > limit exactly when row > ⌊limit / height⌋, without overflow.
    if (height != 0 && bytes_per_row > kDecodeLimit / height)
        return std::unexpected(fmt::format(
            "the image of {} × {} pixels needs more than the decode limit of {} bytes", width, height, kDecodeLimit));
    return {};
}

}  // namespace ostrel::io::detail
