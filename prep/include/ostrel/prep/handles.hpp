#pragma once
// Handles on the silhouette of a levelled vessel (axis vertical): removing
// them from a mask, and splitting a mask into the full silhouette and the
// body without handles.
//
// Masks hold one byte a pixel, rows from the top, 1 for vessel and 0 for
// background; the flag of column c in row r is at r × w + c. Column c covers
// [c, c + 1).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ostrel/prep/stitch_view.hpp"

namespace ostrel {

namespace prep {

// Keeps in every row only the run of vessel pixels nearest the middle of the
// silhouette, cuts back the wall on the handle side where a handle on one
// side only widened it, and returns the side on which handles were found.
// The mask (exactly w × h flags) is rewritten in place; a mask without vessel
// pixels is left unchanged and gives `None`.
Handedness remove_handles(std::span<std::uint8_t> mask, std::size_t w, std::size_t h);

// As remove_handles, but a side counts by its runs alone (on at least 1 %
// of the rows), whether or not they stand out of the wall's line: for
// fitting the body's shape (its axis, its rim and foot ellipses), which so
// sees the same body whatever the naming of handles decides. Judging the
// pieces of one side off the wall would turn runs on both sides into one
// handle side and square that side to the other: the rim and foot ends of a
// rolled outline cross their rows in pieces on both sides, and squared so
// they shape a flat phantom rim.
Handedness remove_side_runs(std::span<std::uint8_t> mask, std::size_t w, std::size_t h);

}  // namespace prep

namespace handles {

struct Split {
    std::vector<std::uint8_t> full;  // holes filled, the openings enclosed by handles left open
    std::vector<std::uint8_t> body;  // handles removed, lopsided rows made symmetric, one solid piece
    Handedness side = Handedness::None;
};

// Splits a silhouette mask of w × h flags about the axis column `axis`.
Split split(std::span<const std::uint8_t> mask, std::size_t w, std::size_t h, double axis);

}  // namespace handles
}  // namespace ostrel
