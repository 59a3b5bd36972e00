#pragma once
// The size checks of a render: a render whose buffers cannot be held is
// refused before anything of it is allocated, with a message that names the
// sizes and the option that sets them. The command line's render and the
// window's renders and exports share them.

#include <cstddef>
#include <cstdint>

#include "ostrel/app/error.hpp"
#include "ostrel/core/params.hpp"

namespace ostrel::app {

// Refuses the render of these parameters on an unrolling of the given size
// when one of its buffers needs more than `room` bytes: the canvas (up to
// the output resolution squared, four bytes a pixel; also for the grid and
// the distortion maps), the image lattice (its positions, colours and mapped
// points per node) and the grid (its node lattice and the polylines and
// bands of its curves). The message reads "{what} needs {size}, more than
// the {room} of memory available; lower {option}".
Result<void> check_render_memory(const Params& params, std::size_t texture_width, std::size_t texture_height,
                                 bool distortion_maps, std::uint64_t room);

// The same against the memory available now; passes when that cannot be
// read.
Result<void> check_render_memory(const Params& params, std::size_t texture_width, std::size_t texture_height,
                                 bool distortion_maps);

}  // namespace ostrel::app
