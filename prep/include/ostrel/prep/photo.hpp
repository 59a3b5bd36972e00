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
#include <vector>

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
// vessel found against a uniform background: the largest region that
// differs from the backdrop's colour covers only {n} pixels; the vessel is
// too close to that colour, or the backdrop's own shades vary as much as the
// vessel differs from it". A mask without a vessel passes: the unrolling
// reports it.
std::expected<void, prep::Error> check_vessel_size(const Texture& mask);

// Whether the vessel that the uniform-background segmentation kept is the
// whole vessel. Paint about as light as the backdrop passes the
// segmentation's pixel test as background: a band of it all round the body
// parts the vessel into pieces of which the segmentation keeps the largest;
// a motif of it that meets the outline cuts a bay into one side or into the
// foot; paint that reaches the foot leaves the mask ending above it; a pale
// foot, stem or lower body is left out. The mask's shape alone cannot tell
// these from what it rightly leaves out (an object photographed with the
// vessel, the backdrop between a tripod's legs, a missing sherd), so each
// question is put to the photograph where it arises: along where the
// outline would run across the light rows or a bay's mouth, whether a
// surface still meets the backdrop (a colour unlike the backdrop's beside
// it, an edge, shading), or whether the backdrop itself shows there. A
// second witness is the vessel that detection finds by its outline in a
// reduced copy of the photograph: where it reaches beyond the mask, the
// part beyond is the vessel's unless the photograph shows it to be another
// object (wider than the vessel where it meets it, or apart from it across
// rows of the backdrop with an outline of its own). `vessel` holds the kept
// mask (one flag a pixel, proxy::segment(photo) or a mask made from it).
//
// Fails, in this order, when:
// - pieces of the pixel test on the vessel's axis (beside it, above or
//   below, at least 2 % of the kept area) are joined to it by a surface:
//   "light paint as light as the background parts the vessel into {n}
//   pieces; the mask from the uniform background keeps {p} % of them"
//   (every such piece counted, nearest first);
// - such a piece above or below is joined to it by rows of the backdrop's
//   colour across which its outline goes on from the vessel's (the lower
//   body, or the neck, beyond a band of paint of that colour; a bar, a
//   card, a plinth or a lamp has an outline of its own): "a piece
//   {below|above} the vessel whose outline goes on from the vessel's across
//   rows {a} to {b} of the backdrop's own colour, {p} % of the size of the
//   mask from the uniform background: …";
// - such a piece above is joined to it by rows of the backdrop's colour,
//   and its last rows reach beyond the vessel's first ones on neither side
//   (the neck beyond such a band where the outline turns at the shoulder,
//   or a lid; a lid wider than the mouth reaches beyond): "a piece above the
//   vessel that may be its own or another object, no wider than the vessel
//   where they meet across rows {a} to {b} of the backdrop's own colour, {p}
//   % of the size of the mask from the uniform background: …";
// - such a piece is joined by neither a surface nor the backdrop: "a piece
//   {below|above|beside} the vessel that may be its own or another object,
//   {p} % of the size of the mask from the uniform background";
// - the kept mask fails `detect::plausible_mask`: "the region that the
//   uniform background leaves cannot be one whole upright vessel (part of
//   the vessel may be too close to the background's colour)";
// - a bay cut into one side (at least 4 % of the mask) shows a surface:
//   "light paint as light as the background meets the {left|right} outline
//   over rows {a} to {b}; the mask from the uniform background misses about
//   {p} % of the vessel there", a colour near the backdrop's but not the
//   backdrop's itself (paint of nearly that colour; the backdrop seen
//   through a missing sherd differs from the backdrop beyond by no more
//   than a shade): "the mask from the uniform background has a bay in its
//   {side} side over rows {a} to {b} ({p} % of the vessel) whose colour is
//   near the backdrop's but not its own, …", or neither surface nor
//   backdrop: "… that may be light paint or a missing piece of the wall".
//   A bay of or near the backdrop's colour is a missing sherd, closed in
//   the mask written, only where its edge shows the broken wall (a darker
//   band a few pixels wide between the gap and the wall); otherwise "… {that
//   shows the backdrop's own colour up to the wall's surface | whose colour
//   is near the backdrop's but not its own}, and no broken edge of the wall
//   along it: …"; where detection finds the outline across the bay, "… across
//   which detection finds the vessel's outline: …";
// - a bay cut into the foot shows a surface that ends with the vessel:
//   "light paint as light as the background reaches the foot over columns
//   {a} to {b}; …", one that goes on below the vessel (whose foot ends,
//   beside the bay, where detection ends it, without the contact shadow)
//   and hides more than 5 % of it: "an object in front of the foot hides
//   about {p} % of the vessel over columns {a} to {b}", or neither: "the
//   mask from the uniform background has a bay in its foot over columns
//   {a} to {b} ({p} % of the vessel) that may be light paint, an object in
//   front or the backdrop";
// - light rows go on below the mask (at least 5 % of its height) and meet
//   the backdrop where its outline stands: "below the mask from the uniform
//   background, {n} rows differ from the backdrop out to where its outline
//   stands: …"; or stand within it and may hide more than 5 % of the
//   vessel: "an object in front of the foot may hide up to {p} % of the
//   vessel: {n} rows below the mask from the uniform background differ from
//   the backdrop";
// - detection's vessel reaches beyond the mask, other than into another
//   object, by more than 5 % of the vessel: "the vessel that detection finds
//   by its outline reaches {p} % beyond the mask from the uniform background
//   over rows {a} to {b}: …", slivers along the outline counted whole;
// - an object in front of the foot that detection leaves out, lighter than
//   the backdrop and wider than the vessel on both sides where they meet,
//   may hide more than 5 % of it: "an object in front of the foot, lighter
//   than the backdrop and wider than the foot, may hide up to {p} % of the
//   vessel over rows {a} to {b}, …";
// - rows detection leaves in doubt lie beyond the mask (it holds fewer than
//   half of them): "detection cannot tell whether rows {a} to {b}, which the
//   mask from the uniform background leaves out, are {what}: …".
// An empty mask passes: the caller reports it.
inline constexpr std::string_view kPartedByPaint = "light paint as light as the background parts the vessel";
inline constexpr std::string_view kUnclearPiece = "a piece";
inline constexpr std::string_view kGoesOn = "whose outline goes on from the vessel's";
inline constexpr std::string_view kDetectedBeyond = "the vessel that detection finds by its outline";
inline constexpr std::string_view kDoubtBeyond = "detection cannot tell";
// The pixels (y × width + x) of the gaps of missing sherds, which the mask
// written takes as the vessel's so that its outline runs on across them;
// none are in `vessel`.
using ClosedGaps = std::vector<std::size_t>;
std::expected<ClosedGaps, prep::Error> check_whole_vessel(const Texture& photo, std::span<const std::uint8_t> vessel);
// The same with the segmentation's pixel test already made
// (`proxy::vessel_test(photo)`).
std::expected<ClosedGaps, prep::Error> check_whole_vessel(const Texture& photo, std::span<const std::uint8_t> vessel,
                                                          std::span<const std::uint8_t> test);

// Sets the gaps' pixels in `mask`: the segmentation's mask, or a mask made
// from it (the stitch's and the window's, peeled of the contact shadow).
void close_gaps(std::span<std::uint8_t> mask, const ClosedGaps& gaps);

// Whether `message` is one of check_whole_vessel's refusals.
bool refused_as_not_whole(std::string_view message);

// The same with the photograph's segmentation already made: `vessel` holds
// proxy::segment(photo), one flag per pixel.
std::expected<Texture, prep::Error> unroll_photo_cylindrical(const Texture& photo,
                                                             std::span<const std::uint8_t> vessel, double center);

}  // namespace ostrel::photo
