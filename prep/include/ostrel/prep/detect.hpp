#pragma once
// Vessel detection on a background that is not one uniform colour (a table
// top, a wall, a cloth). Colour edges are measured on a reduced copy of the
// photograph in CIE Lab; the image border floods inwards across them, and
// what lies behind edges markedly stronger than the rest is the vessel. That
// region is then shaped at the reduced size (handle openings cut back out,
// floor shadows clipped, specks removed) and its outline refined at the
// photograph's own resolution.
//
// Byte masks hold one flag a pixel, 1 for the vessel and 0 for the
// background, rows from the top; mask operations test for the value 1.
// Every function depends only on its arguments and may run on any thread;
// image passes run on the data-parallel pool and never depend on its number
// of threads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ostrel/core/buffer.hpp"
#include "ostrel/prep/bands.hpp"
#include "ostrel/render/texture.hpp"

namespace ostrel::detect {

using Lab = bands::Lab;  // L, a, b in single precision

// The reduced size on which the analysis runs: the longer side at most 480
// pixels, each side at least 4; `scale` = max(longer side / 480, 1).
struct WorkingSize {
    std::size_t width = 0;
    std::size_t height = 0;
    double scale = 1.0;

    bool operator==(const WorkingSize&) const = default;
};
WorkingSize working_size(std::size_t width, std::size_t height);

// Linear sRGB (D65) to CIE Lab, in single precision. The same conversion as
// the band field's.
Lab linear_to_lab(float r, float g, float b);

// The photograph reduced to width × height by block averages of the linear
// colours (alpha ignored), as Lab; the band field's reduction. Rows on the
// data-parallel pool.
std::vector<Lab> reduce_lab(const Texture& photo, std::size_t width, std::size_t height);

// The 5-tap binomial blur (1, 4, 6, 4, 1) / 16 along the rows, then along the
// columns, coordinates beyond the image clamped to its edge.
std::vector<Lab> blur(std::span<const Lab> lab, std::size_t width, std::size_t height);
// The same in the image's own storage.
std::vector<Lab> blur(std::vector<Lab>&& lab, std::size_t width, std::size_t height);

// Central-difference colour gradient of a blurred Lab image: the length of
// the six channel derivatives × 16, truncated and limited to 4095.
std::vector<std::uint16_t> gradient(std::span<const Lab> blurred, std::size_t width, std::size_t height);

// Barrier level of every pixel: the least, over all 4-connected paths from
// the image border, of the largest gradient met on the way (the border pixel
// itself counts 0). A single priority-queue flood on the calling thread.
// Without `from_bottom` the flood starts from the top, left and right
// borders only: a vessel whose foot stands on the last row is closed off
// there by the frame, as everywhere else by its outline.
std::vector<std::uint16_t> barrier_levels(std::span<const std::uint16_t> gradient, std::size_t width,
                                          std::size_t height, bool from_bottom = true);

// The level above which the vessel lies: a level in a gap of the levels'
// histogram with between 1 % and 90 % of the pixels above it, raised through
// the gap. Nothing when no level qualifies.
std::optional<std::uint16_t> threshold(std::span<const std::uint16_t> levels);

// 4-connected components of the set flags (value 1), numbered 1, 2, … in the
// raster order of their first pixel; label 0 = in no component. `sizes` has
// one entry per label plus entry 0, which is 0.
struct Components {
    std::vector<std::uint32_t> labels;
    std::vector<std::size_t> sizes;
};
Components components(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height);

// The bounding box of every component, columns x0..x1 and rows y0..y1 (both
// ends included), indexed by label; entry 0 and an unused label keep
// x0 = y0 = the largest size_t and x1 = y1 = 0.
struct ComponentBox {
    std::size_t x0 = static_cast<std::size_t>(-1), x1 = 0;
    std::size_t y0 = static_cast<std::size_t>(-1), y1 = 0;
};
std::vector<ComponentBox> component_boxes(const Components& parts, std::size_t width);

// A piece's outline by rows: the first and the last column it holds in
// each row from `top` down to its last row (a row it misses holds first >
// last).
struct RowSpans {
    std::size_t top = 0;
    std::vector<std::array<std::size_t, 2>> spans;
};
// The rows of the component `label` (whose box is `box`).
RowSpans row_spans(const Components& parts, std::size_t width, std::uint32_t label, const ComponentBox& box);
// The rows of the set flags (value 1) of a width × height mask.
RowSpans row_spans(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height);

// Whether `lower`, a piece whose first row lies below `upper`'s first row,
// is the same body as `upper`, parted from it by a band that a test took
// for background (light paint): on each side, one straight line is the
// outer edge of both pieces' rows where they face each other (the upper
// piece's last rows, the lower piece's first ones, a fifth of their height;
// rows where a band's curved or waving edge cuts in from the outline lie
// inside it), near both pieces' ends; and where the outline stops on each
// piece, its own direction there leads to where it resumes on the other,
// within a few pixels (more the wider the pieces and the more rows lie
// between them). So their widths and axes agree across the band. An object
// under a vessel (a scale bar, a card, a plinth), one above it (a lid, a
// lamp) or another vessel has an outline of its own. Says nothing about how
// far apart the pieces are: the callers limit that.
bool continues_outline(const RowSpans& upper, const RowSpans& lower);

// The pixels whose level is above the threshold, extended by the fainter
// pieces that the significant strong pieces enclose from above and below.
std::vector<std::uint8_t> strong_region(std::span<const std::uint16_t> levels, std::size_t width,
                                        std::size_t height, std::uint16_t threshold);

// Joins to the largest piece of the strong region (width × height flags)
// each large piece below it, within its columns and clear of the frame but
// for the last row (where a foot may stand), that it lies right above in
// nearly every column and whose outline it continues (see
// `continues_outline`); and likewise each large piece above it, within its
// columns, that lies right above it and whose outline it continues: a band
// of light paint all round a vessel that meets the backdrop at both
// outlines without a strong edge lets the flood from the border through,
// and parts the body below the band from the body above, the larger part
// lying below a band above the middle. The rows between the two pieces in
// those columns become strong. A card, a plinth or a stand under the
// vessel, and a lid or another vessel above it, stay apart.
void join_parted_body(std::span<std::uint8_t> strong, std::size_t width, std::size_t height);

// Finds the background seen through enclosed gaps of the working mask
// (between a handle and the wall), removes it from the mask and returns it
// as the opening mask of the same size.
std::vector<std::uint8_t> handle_openings(std::span<std::uint8_t> mask, std::size_t width, std::size_t height,
                                          std::span<const Lab> blurred, std::span<const std::uint16_t> gradient);

// The opening mask without the pieces that are light paint on the vessel
// rather than background seen through it: a piece whose colour matches the
// background beside its rows only loosely (a mean Lab distance of 3 or
// more), or that is less than 1.5 times as tall as the vessel beyond it
// (away from the axis) is wide, and of which three quarters or more mirror,
// across the body's axis, to within the row's extent of the filled mask
// (the working mask before the openings were taken out). The backdrop seen
// through a gap beside the wall matches closely, a handle's bar is thin
// beside the gap it spans, and the gap lies outside the body, its mirror
// image on background unless a second handle stands there; so only a gap
// between two handles that is loosely matched or spanned by bars as thick
// as it is tall would be taken for paint. Paint of the backdrop's own tint
// is told by its shape: a dot within the wall has as much wall beyond it.
std::vector<std::uint8_t> openings_without_paint(std::span<const std::uint8_t> filled,
                                                 std::span<const std::uint8_t> openings, std::size_t width,
                                                 std::size_t height, std::span<const Lab> blurred);

// Makes the rows of the lower 35 % of the silhouette symmetric about the
// axis line that the upper rows define, up to a small margin, so that a
// shadow widening the foot on one side is cut off. Where the axis leans, a
// pixel on the side that reaches lower is kept when its mirror image
// square to the axis lies within the silhouette's rows above it: a rolled
// camera shows the foot lower on that side.
void clip_floor_shadows(std::span<std::uint8_t> mask, std::size_t width, std::size_t height);

// What detection kept as vessel without the photograph telling it apart
// from its twin, a region of the same look in the same place that is not
// the vessel: a stretch of the photograph's rows (both ends included).
// Detection keeps such a region, since a vessel cut short is worse than a
// few per cent of something else kept at its foot, and says so.
struct Doubt {
    enum class Kind {
        // A light piece at the foot: the vessel's own (a white foot, stem,
        // pedestal, dipped base, band or pooled glaze) or an object
        // standing in front of it (a card).
        FootOrObjectInFront,
        // Dark rows above an edge below the contact shadow: the vessel's
        // dark lower body above its own outline, or a shadow on the floor
        // above an edge of the floor's (a table's edge, a seam).
        BodyOrShadow,
        // Light rows below the mask, within its foot's width and lighter
        // than the backdrop beside them: the vessel's own light lower part,
        // which meets a light backdrop without an edge strong enough for
        // detection.
        LightLowerPart,
        // A block or a light disc at the foot that steps out beyond the
        // outline above it on both sides: a plinth, a stand or a turntable
        // under the vessel, or the vessel's own foot.
        FootOrStand,
    };
    Kind kind = Kind::FootOrObjectInFront;
    std::size_t first_row = 0;
    std::size_t last_row = 0;
    // Whether the rows are kept as vessel or left out.
    bool kept = true;

    bool operator==(const Doubt&) const = default;
};

// Peels the soft contact shadow under the foot off the lower 35 % of the
// silhouette. Only on a smooth backdrop of one chromaticity (a studio
// backdrop, plain, graded or swept; not a room): starting from the backdrop
// beside those rows (around the silhouette, not seen through its openings),
// the peel reaches the vessel pixels that are smooth (gradient at most 80),
// no lighter than the pixel it came from nor than the backdrop it started
// from, and of the backdrop's chromaticity, which is what darkening does to
// a colour. The vessel's own outline stops it. Above the highest row of the
// shadow's core (the peel at least 4 L units darker than where it started,
// in pieces reaching the core's lowest rows) a peel beside light vessel
// pixels on the body (pieces reaching within the dark body's reach in
// their rows), or beside light pieces lying wholly along the outline, is
// light paint shaded towards the outline: it stays vessel, and so does the
// peel joined to it within the vessel's reach in each row (the farther
// side from the axis of what the peel left, where the two sides agree;
// where they part, the side that keeps to the profile of the rows around,
// so that what the peel cannot enter beside one limb does not widen the
// reach beside the other), and beyond that reach the fainter peel reached
// along the row from paint on the body without growing lighter. Backdrop
// beside the limb that is lighter than where the peel started, and a faint
// shadow climbing the limb beside a dark body, are still peeled. Only the
// pieces of the peel
// that lie on the floor are kept: those reaching the silhouette's lowest
// rows, and those beside them whose lowest row lies at or just above the
// highest row of these; the neutral paint of a dark vessel, entered from the
// backdrop higher up its outline, stays vessel. Nor is the floor seen
// through the vessel: a peeled pixel with the vessel's own outline below it
// in its column (an edge the peel did not cross, between the peel's tone
// and the lighter backdrop, with nothing lighter than the floor below it,
// which a card or a scale bar under the foot has), and the peel above it
// there, stay vessel; so a dark body that meets the shadow beside its foot
// without an edge keeps its lower body. An edge of the floor (a table's
// front edge, a seam in the paper) runs on across the rows beyond the
// silhouette on both sides, where the vessel's outline ends: the peel over
// it goes as the rest does; over an edge that runs on beside one side only
// it stays, and its rows go to `doubts` (when given). The peeled pixels are
// removed only when some of them are at least 8 L units darker than the
// backdrop the peel started from. Returns the number of pixels removed.
// Without `keep_over_outline` the peel above the vessel's outline goes as
// the rest does (detection falls back on that where keeping it leaves no
// plausible vessel).
std::size_t clip_contact_shadow(std::span<std::uint8_t> mask, std::size_t width, std::size_t height,
                                std::span<const Lab> blurred, std::span<const std::uint16_t> gradient,
                                bool keep_over_outline = true, std::vector<Doubt>* doubts = nullptr);

// Leaves out of the lower 35 % of the silhouette an object standing in
// front of the vessel's foot (a card with the accession number): on a
// smooth backdrop of one chromaticity, a piece lighter than the backdrop
// beside those rows and of its chromaticity, smooth inside, that reaches
// the silhouette's lowest rows and lies below the vessel (the vessel above
// it in nearly every column, across the piece's own edge), and that the
// photograph shows to be a card: it carries print (dark marks within its
// box, clear of the box's border) and has an outline of its own (its sides
// in its lower half are not where the vessel's outline above it leads); or,
// without print, it stands within the vessel in its upper half and alone
// below the foot, where the outline steps away from the vessel's; such a
// piece without print, which a white foot ring set in or white glaze
// pooled at the foot can also look like, goes to `doubts` as left out. The
// vessel's own light foot, stem, pedestal, band, dipped base or pooled
// glaze looks the same there but for these, and stays. A piece kept that
// the photograph does not tell apart (printed yet continuing the outline;
// a panel on the foot, with an edge of its own between its sides and the
// outline; a disc wider than what stands on it, a stand or a goblet's own
// foot) goes to `doubts`, by its working rows. The removed piece, what it
// encloses and its blurred border go; the part of the vessel it hides is
// not made up. Returns the number of pixels removed.
std::size_t clip_objects_in_front(std::span<std::uint8_t> mask, std::size_t width, std::size_t height,
                                  std::span<const Lab> blurred, std::span<const std::uint16_t> gradient,
                                  std::vector<Doubt>* doubts = nullptr);

// The rows right below the silhouette's lowest row that are light beyond
// what the backdrop beside them is, under most of the silhouette's
// lowest rows' width and smooth there: a light lower part of the vessel
// (white slip, a pale foot) that detection did not take, on a light
// backdrop. The first and last such row, when there are at least a few of
// them; nothing on a backdrop of more than one chromaticity (a room), where
// lightness tells nothing. A vessel's own foot stands on the floor or in
// its shadow, which is no lighter than the backdrop.
std::optional<std::array<std::size_t, 2>> light_rows_below(std::span<const std::uint8_t> mask, std::size_t width,
                                                           std::size_t height, std::span<const Lab> blurred,
                                                           std::span<const std::uint16_t> gradient);

// The rows of a block at the bottom of the silhouette that steps out
// beyond the rows right above it on both sides, abruptly (within two rows),
// is at least a third as tall as it is wide and has upright sides over a
// stretch of its rows (a sixth or so of its width): a plinth or a stand
// under the foot, which detection keeps, or the vessel's own foot of that
// shape. A goblet's foot is a disc with a short rim, a footed bowl's widens
// gradually.
std::optional<std::array<std::size_t, 2>> block_under_foot(std::span<const std::uint8_t> mask, std::size_t width,
                                                           std::size_t height);

// Opening by a 3 × 3 square: erosion by radius 1, then dilation by radius 1.
void open(std::span<std::uint8_t> mask, std::size_t width, std::size_t height);

// Erosion by the (2r + 1) × (2r + 1) square; pixels beyond the image count as
// set, so the border does not erode the mask. Linear in the pixel count
// whatever the radius. Radius 0 returns a copy. The mask holds at least
// width × height flags.
std::vector<std::uint8_t> erode(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height,
                                std::size_t radius);

// A width × height mask scaled to out_width × out_height by the nearest
// pixel: output (x, y) takes input column min(x × width / out_width,
// width − 1), row likewise. Rows on the data-parallel pool.
std::vector<std::uint8_t> scale_up(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height,
                                   std::size_t out_width, std::size_t out_height);

// Radii of the two erosions that bound the refinement's undecided band of a
// width × height photograph analysed at ww × hh: ⌈3 s⌉ + 1 into the coarse
// region and ⌈1.5 s⌉ + 1 out of it, s = longer side / longer working side.
struct BandRadii {
    std::size_t inner = 0;
    std::size_t outer = 0;

    bool operator==(const BandRadii&) const = default;
};
BandRadii band_radii(std::size_t width, std::size_t height, std::size_t ww, std::size_t hh);

class FrameBytes;

// A width × height mask whose set flags all lie inside a box: only the box's
// flags are held, one byte a pixel (0 or 1), rows from the top; everything
// outside the box is background. The full-resolution steps of the detection
// work on such a mask, so that their cost follows the vessel's outline
// rather than the photograph's size.
struct BoxedMask {
    std::size_t width = 0;  // the whole frame
    std::size_t height = 0;
    std::size_t left = 0;  // the box within it
    std::size_t top = 0;
    std::size_t box_width = 0;
    std::size_t box_height = 0;
    FillVector<std::uint8_t> flags;  // box_width × box_height
    // Zero bytes for the whole frame, being allocated and zeroed on the pool
    // while the box is worked on (new memory is dear to fault in); the first
    // call of frame() takes them. Null: frame() allocates its own.
    std::shared_ptr<FrameBytes> frame_bytes;

    // The whole frame as one box.
    static BoxedMask whole(std::span<const std::uint8_t> flags, std::size_t width, std::size_t height);
    // The width × height flags of the whole frame. Rows on the pool.
    std::vector<std::uint8_t> frame() const;
    // The number of set flags.
    std::size_t count() const;
};

// The working mask (ww × hh) carried to the photograph's full resolution:
// scaled up, then the band between two erosions of it divided by a watershed
// on the photograph's colour edges. The work, and the result's box, is
// confined to the box around the scaled-up mask grown by the outer radius
// and two pixels more: everything beyond lies outside the band, on its
// background side. Band pixels whose nearest working pixel is set in
// `background` (ww × hh flags, when given) are background from the start, as
// the band's outer side is.
BoxedMask refine_in_box(std::span<const std::uint8_t> working, std::size_t ww, std::size_t hh, const Texture& photo,
                        std::span<const std::uint8_t> background = {});
// The same as width × height flags.
std::vector<std::uint8_t> refine(std::span<const std::uint8_t> working, std::size_t ww, std::size_t hh,
                                 const Texture& photo);

// The number of set flags of the full-resolution mask whose nearest working
// pixel (as the refinement scales up) is set in `flags` (ww × hh).
std::size_t count_over(const BoxedMask& mask, std::span<const std::uint8_t> flags, std::size_t ww, std::size_t hh);

// Clears every vessel flag outside the largest 4-connected vessel piece (of
// equal pieces, the one whose first pixel in row-major order comes last),
// as proxy::keep_largest_component does over the whole frame. A mask
// without vessel flags is left unchanged.
void keep_largest_component(BoxedMask& mask);

// Fills the holes of the full-resolution mask (W × H) except those that
// contain a pixel of the working-size opening mask (ww × hh) once scaled up.
// A hole is background not 4-connected through background to the frame's
// border.
void fill_holes_except(BoxedMask& mask, std::span<const std::uint8_t> openings, std::size_t ww, std::size_t hh);
void fill_holes_except(std::span<std::uint8_t> mask, std::size_t width, std::size_t height,
                       std::span<const std::uint8_t> openings, std::size_t ww, std::size_t hh);

// A robust straight line through the middles of a silhouette's rows,
// centre = b + k · y: it starts as the vertical through the median centre
// and is refitted up to four times on the rows near it (residual at most
// 1.5 × the median residual + 0.5), the slope limited to ±0.36. Rows are
// (y, centre) pairs; it stays at the start when a refit has fewer than four
// rows or is degenerate.
struct CentreLine {
    double b = 0.0;
    double k = 0.0;
};
CentreLine fit_centre_line(std::span<const std::array<double, 2>> rows);

// What tells one whole upright vessel seen from the side from a region of
// the room behind it. A vessel lies inside the frame (its rim always, its
// foot or a handle may reach one edge), crosses each row in at most three
// runs (a handle on either side), and is mirror-symmetric about its axis,
// except where a handle joins it.
struct SilhouetteMeasures {
    std::size_t area = 0;           // set pixels
    std::size_t edge_pixels = 0;    // set pixels on the top, left and right edges
    std::size_t sides = 0;          // how many of the image's four sides the mask touches
    bool top = false;               // whether one of them is the top
    double crowded_rows = 0.0;      // share of the mask's rows crossed in four or more runs
    double off_axis_rows = 0.0;     // share of the rows from the mask's top to its bottom whose
                                    // run about the axis is missing or not mirror-symmetric
};
SilhouetteMeasures measure_silhouette(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height);

// Whether a width × height mask with these measures can be one whole
// upright vessel: not touching the top edge nor two edges, along the top,
// left and right edges for at most 2 % of the border's length, at most 8 % of its rows crossed four times or more,
// and at most 30 % of its rows far off mirror symmetry (one side reaching
// more than twice as far as the other, or the axis outside the mask).
// A detection that fails this is no detection.
bool plausible_vessel(const SilhouetteMeasures& measures, std::size_t width, std::size_t height);

// Whether a width × height flag mask (1 = vessel) can be one whole upright
// vessel seen from the side: it covers 0.5 % to 92 % of the frame and its
// silhouette passes `plausible_vessel`. Detection keeps only such masks;
// other callers test masks they made another way with it.
bool plausible_mask(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height);

// What the rows of a doubt may be, in words: "the vessel's own foot or a
// stand under it" and so on.
std::string_view doubt_subject(Doubt::Kind kind);

// The doubt's rows in the same image scaled from `height` rows to
// `to_height` by the nearest pixel (as `scale_up` scales a mask): the rows
// that take their flags from the doubt's.
Doubt rows_at(const Doubt& doubt, std::size_t height, std::size_t to_height);

// A detected vessel: width × height flags and what of them is in doubt
// (nothing where the photograph tells every region apart).
struct Detection {
    std::vector<std::uint8_t> mask;
    std::vector<Doubt> doubts;
};

// The vessel of the photograph as width × height flags, or nothing when no
// plausible vessel is found (including a region that cannot be one whole
// upright vessel, see `plausible_vessel`). Where the frame closes off a
// foot on the last row, the vessel is looked for again with the flood from
// the other three sides only, and taken when nothing was found, when it
// is the vessel found, longer down to that row (not where the floor's
// shadow beside the vessel found shows it standing above what runs on to
// the frame), or when what was found is only what the flood from that row
// left of it: a piece on its mouth, a small remnant of its body, or a part
// of the same ware as what the flood took, with no edge between them. Doubts of one kind, kept or left out alike, over overlapping
// rows are one. A photograph with more than 2 % translucent
// pixels is taken as already cut out and segmented by its colours instead.
// Without `peel_contact_shadow` the soft shadow under the foot is left to the
// later steps, as it is on backdrops the peel does not work on (a measure of
// what the peel costs the vessel).
std::optional<std::vector<std::uint8_t>> detect_vessel(const Texture& photo, bool peel_contact_shadow = true);
// The same with the rows in doubt.
std::optional<Detection> detect_vessel_with_doubts(const Texture& photo, bool peel_contact_shadow = true);

// The mask of the uniform-background rule (`proxy::segment`) without the soft
// contact shadow under the foot, which that rule takes for vessel on a studio
// backdrop. The shadow is peeled as detection peels it, at the working size;
// the photograph's pixels under what was peeled are cleared and the largest
// piece is kept. Where nothing is peeled the rule's mask is returned as it is.
std::vector<std::uint8_t> segment_without_contact_shadow(const Texture& photo);
// The same from the rule's mask already made (`proxy::segment(photo)`).
std::vector<std::uint8_t> segment_without_contact_shadow(const Texture& photo, std::vector<std::uint8_t> segmented);

// The detected vessel as a mask image of the photograph's size: white
// (255, 255, 255, 255) on opaque black.
std::optional<Texture> detect_mask(const Texture& photo);
// The same with the rows in doubt.
struct MaskDetection {
    Texture mask;
    std::vector<Doubt> doubts;
};
std::optional<MaskDetection> detect_mask_with_doubts(const Texture& photo);

// A copy of the photograph whose background pixels are opaque white.
std::optional<Texture> remove_background(const Texture& photo);

}  // namespace ostrel::detect
