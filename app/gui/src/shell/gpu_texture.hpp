#pragma once
// The toolkit's handle of an uploaded GPU image slot.

#include <cstdint>

#include <imgui.h>

#include "ostrel/gui/platform.hpp"

namespace ostrel::gui {

// The slot must hold a texture.
inline ImTextureID texture_id(const GpuImage& image) {
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(*image.handle));
}

}  // namespace ostrel::gui
