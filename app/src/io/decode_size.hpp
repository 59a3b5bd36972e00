#pragma once
// The size check every image decoder makes before it allocates pixels.

#include <cstdint>
#include <expected>
#include <string>

namespace ostrel::io::detail {

// Refuses an image whose decoding would hold more than kDecodeLimit bytes;
// `bytes_per_row` is what the loader holds for one row of the whole image:
// the RGBA output's 4 × width, plus the stored samples where it keeps them
// all. Called with the header's sizes, before any pixel buffer is made.
std::expected<void, std::string> check_decode_size(std::uint64_t width, std::uint64_t height,
                                                   std::uint64_t bytes_per_row);

}  // namespace ostrel::io::detail
