/*
 * Refuses a render whose canvas, image lattice or grid would need more memory than there is room
 * for. The parts that the parameters switch on are estimated in turn, each held against the whole
 * room by itself, and the first that does not fit gives an error naming the option to lower. The
 * shorter overload looks up the available memory and hands it to the longer one.
 */
#include "ostrel/app/render_memory.hpp"

#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "ostrel/core/grid.hpp"
#include "ostrel/core/memory.hpp"
#include "ostrel/render/render.hpp"

namespace ostrel::app {

Result<void> check_render_memory(const Params& params, std::size_t texture_width, std::size_t texture_height,
                                 bool distortion_maps, std::uint64_t room) {
    constexpr std::uint64_t all = std::numeric_limits<std::uint64_t>::max();
    const auto refuse = [&](std::string what, std::optional<std::uint64_t> bytes, const char* options) {
        return std::unexpected(Error(fmt::format("{} needs {}, more than the {} of memory available; lower {}", what,
                                                 bytes ? memory::size_text(*bytes) : "more than 16 EiB",
                                                 memory::size_text(room), options)));
    };
    const std::uint64_t resolution = params.output_resolution;
    if (params.image_enabled || params.grid.enabled || distortion_maps) {
        const auto canvas = memory::product({resolution, resolution, 4});
        // A product without a value is beyond 64 bits and counts as the largest number. A
        // resolution of 4096 gives 4096 × 4096 × 4 = 67108864 bytes.
        if (canvas.value_or(all) > room)
            return refuse(fmt::format("an image of up to {} × {} pixels", resolution, resolution), canvas,
                          "--output-resolution");
    }
    if (params.image_enabled) {
        const auto [cols, rows] = image_lattice_size(params, texture_width, texture_height);
        // Counts 64 bytes a node: 1000 × 500 nodes come to 32000000 bytes.
        const auto lattice = memory::product({cols, rows, 64});
        if (lattice.value_or(all) > room)
            return refuse(fmt::format("the image lattice of {} × {} nodes", cols, rows), lattice, "--input-scale");
    }
    if (params.grid.enabled) {
        const std::uint64_t x = params.grid.lines_vertical;
        const std::uint64_t y = params.grid.lines_horizontal;
        const auto nodes = memory::product({x, y, 16});
        const auto curves = memory::product({x + y, grid::curve_points, 512});
        std::optional<std::uint64_t> grid;
        // If either product overflowed, the total stays empty and is refused like an oversized
        // one.
        if (nodes && curves) grid = memory::sum({*nodes, *curves});
        if (grid.value_or(all) > room)
            return refuse(fmt::format("a grid of {} × {} lines", x, y), grid,
                          "--grid-lines-vertical (-x) or --grid-lines-horizontal (-y)");
    }
    return {};
}

Result<void> check_render_memory(const Params& params, std::size_t texture_width, std::size_t texture_height,
                                 bool distortion_maps) {
    const auto room = memory::available();
    // With no figure for the available memory there is nothing to compare, so the render is let
    // through.
    if (!room) return {};
    return check_render_memory(params, texture_width, texture_height, distortion_maps, *room);
}

}  // namespace ostrel::app
