#pragma once
// The 3D proxy view as drawn by the window shell: the view filling the
// available area, and the row of camera presets of the side panel. Uses
// ImGui.

#include <cstddef>
#include <cstdint>

#include "ostrel/gui/platform.hpp"
#include "ostrel/gui/proxy_view3d.hpp"

namespace ostrel::gui::proxy_view3d {

// The selected photograph's proxy in the whole available area: mouse
// orbit, pan and zoom, the rendering (again only when its key changed)
// stretched over the area, and the marks over it.
void view(ProxyView3DState& state, Platform& platform, std::size_t photo, const proxy3d::Proxy3D& proxy,
          std::uint64_t preview_generation, const PhotoInfo& info, bool dark);

// Five small buttons in one row: "Photo" (disabled without a proxy),
// "3/4", "Side", "Top", "Back".
void controls(ProxyView3DState& state, const proxy3d::Proxy3D* proxy);

}  // namespace ostrel::gui::proxy_view3d
