// The keyframe file reader.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ostrel/app/animation.hpp"

// Parses the raw bytes as text and, if they are accepted, also runs the frame count on the
// resulting animation.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto animation = ostrel::Animation::deserialize(text);
    if (animation) (void)animation->frame_count();
    return 0;
}
