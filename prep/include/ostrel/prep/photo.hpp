#pragma once
// Unrolling a single photograph of a vessel standing on a uniform
// background. The vessel is taken as a surface of revolution about a
// vertical axis and the photograph as an orthographic side view, so the point
// at angle θ from the viewing direction on a circle of radius r about the
// axis is seen at x = axis + r × sin θ.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "ostrel/prep/error.hpp"
#include "ostrel/render/texture.hpp"

namespace ostrel::photo {

// The cylindrical unrolling of the vessel's visible front half: a square
// whose side is the photograph's longer side. Columns are angles from −π at
// the left edge to π at the right edge, 0 (the side facing the camera) in the
// middle; only the middle half of the columns carries colour, the rest is
// opaque black. Rows run from the top of the vessel to its foot. Every pixel
// is opaque. `center` is the axis position as a fraction of the photograph's
// width.
//
// Fails with "no object found in the photo (the background must be one
// uniform colour)" when the segmentation finds no vessel pixel; also, with
// their own messages, when `center` is not a finite number and when the
// square would not fit in memory.
std::expected<Texture, prep::Error> unroll_photo_cylindrical(const Texture& photo, double center);

// The segmentation of a photograph on a uniform background finds its most
// different region; on a backdrop with a gradient or a shadow that may be a
// sliver at the rim, the contact shadow or a single pixel. A vessel found in
// `mask` (white pixels, as `mask::mask_from_photo` makes it) that covers less
// than 1 % of the image or spans fewer than 10 % of its rows fails with "no
// vessel found against a uniform background (the largest region covers {n}
// pixels); photograph the vessel against a plain backdrop or prepare the mask
// yourself". A mask without a vessel passes: the unrolling reports it.
std::expected<void, prep::Error> check_vessel_size(const Texture& mask);

// Whether the vessel that the uniform-background segmentation kept is the
// whole vessel. Paint about as light as the backdrop passes the
// segmentation's pixel test as background; a band of it all round the body
// parts the vessel into pieces stacked on its axis, of which the
// segmentation keeps the largest alone; a motif of it that meets the
// outline cuts a bay into one side or into the foot; paint that reaches the
// foot all round leaves the mask ending above it. `vessel` holds the kept mask (one flag a pixel,
// proxy::segment(photo) or a mask made from it).
//
// Fails with "light paint as light as the background parts the vessel into
// {n} pieces on its axis, whose outlines continue one another across the
// light rows; the mask from the uniform background keeps {p} % of them"
// when a piece of the pixel test that the kept mask does not touch, of at
// least 2 % of the kept area, lies mostly within the kept mask's columns
// and above or below it, at most half the kept mask's height away from it
// or from another such piece, and goes on from the outline of the piece it
// faces (detect::continues_outline; told from the kept mask without the
// contact shadow under its foot): an object photographed with the vessel
// (a scale bar, a label, a plinth, a lamp) has an outline of its own and
// is left out. With "the region that the uniform background leaves cannot
// be one whole upright vessel (part of the vessel may be too close to the
// background's colour)" when the kept mask fails
// `detect::plausible_mask`; with "the mask from the uniform background has
// a bay {d} pixels deep cut into its {left|right} side over rows {a} to {b}
// ({p} % of the mask) that its {other} side does not have; light paint as
// light as the background may meet the outline there" when one side is cut
// in over a run of rows that the other side is not (at least 4 % of the
// mask), with rows where the sides agree above and below; with "the mask
// from the uniform background has a bay {d} pixels deep cut into its foot
// over columns {a} to {b} ({p} % of the mask); light paint as light as the
// background may reach the foot there" when columns end higher than the
// mask reaches down to on both sides of them (at least 4 % of the mask);
// and with "below
// the mask from the uniform background, {n} rows between where its outline
// stands differ from the backdrop beside them; light paint as light as the
// background may reach the foot" when, right below the mask and between its
// lowest rows' outline, at least 5 % of its height of rows that the pixel
// test takes for background differ from the backdrop beside them without
// being darker. An empty mask passes: the caller reports it.
inline constexpr std::string_view kPartedByPaint = "light paint as light as the background parts the vessel";
std::expected<void, prep::Error> check_whole_vessel(const Texture& photo, std::span<const std::uint8_t> vessel);

// The same with the photograph's segmentation already made: `vessel` holds
// proxy::segment(photo), one flag per pixel.
std::expected<Texture, prep::Error> unroll_photo_cylindrical(const Texture& photo,
                                                             std::span<const std::uint8_t> vessel, double center);

}  // namespace ostrel::photo
