// The mask-preparation settings reader.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ostrel/prep/mask_prep.hpp"

// Parses the raw bytes as text and drops the result, so only a fault while reading can show.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)ostrel::prep::MaskPrep::deserialize(text);
    return 0;
}
