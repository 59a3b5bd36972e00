#pragma once
// Test scenes of known geometry: what a camera sees of a vessel that is a
// solid of revolution about a vertical axis, with an optional handle.
//
// World frame = the levelled camera: centre at the origin, x to the right,
// y downwards, z forwards. The vessel's axis is the vertical line
// x = `Vessel::x`, z = `Vessel::distance`; its rim lies at
// y = `Vessel::y` − height / 2 and its foot at y = `Vessel::y` + height / 2.
// World lengths are pixels of the plane through the axis when the distance
// equals the focal length.
//
// The photograph's camera shares the centre; its ray r (in its own frame,
// r = ((u − cx) / f, (v − cy) / f, 1) with the principal point at half the
// image size) becomes the world ray T(tilt) · Ry(pan) · Rz(roll) · r, where
// T(t) has rows (1, 0, 0), (0, cos t, sin t), (0, −sin t, cos t) (t > 0: the
// camera looks down), Ry(p) has rows (cos p, 0, sin p), (0, 1, 0),
// (−sin p, 0, cos p) (p > 0: the camera looks right) and Rz(ρ) turns about
// the optical axis. An infinite
// focal length gives an orthographic camera: the pixel (u, v) sees along
// T · Rz · (0, 0, 1) from the point T · Rz · (u − cx, v − cy, 0), one world
// unit a pixel.
//
// Azimuths on the vessel: 0 on the side facing the camera, positive towards
// increasing x, when the vessel's own azimuth `Vessel::azimuth` (the view's
// azimuth α) is 0. With α, the vessel and its handles are turned by −α: the
// vessel azimuth ψ (of a handle, a landmark, the texture) is seen at ψ − α.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ostrel/render/texture.hpp"

namespace ostrel_test::scene {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<std::array<double, 3>, 3>;  // by rows

enum class Shape {
    Cylinder,  // constant radius
    Barrel,    // bulging in the middle
    Vase,      // bulging body, narrow neck, flaring rim
    Bowl,      // wide mouth narrowing to a small foot (use a height below the width)
    Jug,       // pear-shaped: narrow mouth, wide belly low on the body, narrow foot
    HighJug,   // the same pear with its belly higher, its underside curving in over 15 % of the height
    // Vessels whose lowest part is a foot of its own, so that a paint zone
    // from its top edge down colours the foot alone:
    Goblet,        // a round bowl down to 0.5 of the height, a stem (0.09 wide) from 0.58, a foot spreading to 0.55 from 0.9
    FootedBowl,    // a bowl down to 0.72, a waist, a trumpet foot spreading to 0.5 at the foot
    FootedVase,    // the vase down to 0.92, a waist, a short foot spreading to 0.5
    RingFootVase,  // the vase down to 0.92, then a foot ring set in by 0.052 of the largest radius
};

// Radius at fraction s of the height from the rim (0) to the foot (1), as a
// share of the largest radius.
double profile_share(Shape shape, double s);

// A handle: a round tube along an arc that leaves the wall at `top`, swings
// out by `reach` and returns to the wall at `bottom`, in the vertical plane
// at `azimuth`. The wall, the tube and the arc enclose an opening.
struct Handle {
    double azimuth = 1.5707963267948966;  // radians; +π/2 shows the handle on the right
    double top = 0.2;                     // attachments, fractions of the height from the rim
    double bottom = 0.6;
    double reach = 0.55;      // outward swing, share of the largest radius
    double thickness = 0.08;  // tube radius, share of the largest radius
};

// Painted horizontal zones of the body: zone k lies between edges k − 1 and
// k (fractions of the height from the rim, ascending), so there is one
// colour more than there are edges. The colours are shaded like the plain
// body.
struct Paint {
    std::vector<double> edges;
    std::vector<std::array<std::uint8_t, 3>> colours;
};

// A painted texture over (vessel azimuth, height fraction from the rim),
// drawn from a seed: horizontal colour bands with soft edges, soft round
// marks of many sizes and colours, optionally a painted frieze of small
// motifs (strokes, rings, crosses and corners drawn with crisp edges, one
// per cell of a grid over azimuth and height, like the decoration of real
// pottery), and hard dark landmark dots whose
// positions the caller chooses (the truth of a matcher). Distances on the
// surface are taken around the circumference at the local radius and down
// the height.
struct Landmark {
    double azimuth = 0.0;  // radians, vessel azimuth ψ
    double height = 0.5;   // fraction of the height from the rim
    double radius = 5.0;   // world units on the surface
};
// A zig-zag band that repeats all the way round: `teeth` dark triangles on
// a plain ground between the heights `top` and `bottom` (fractions of the
// height from the rim), each one a period of 360° / `teeth` wide, framed by
// a dark line above and below. It covers whatever lies beneath, and every
// tooth is like every other, so that views some periods apart see the same
// picture.
struct ZigzagBand {
    int teeth = 24;
    double top = 0.35;
    double bottom = 0.6;
    std::array<std::uint8_t, 3> ink{40, 28, 24};
    std::array<std::uint8_t, 3> ground{226, 204, 160};
};
struct SurfaceTexture {
    std::uint64_t seed = 1;
    int bands = 6;
    int marks = 400;
    int motif_columns = 0;  // cells around the vessel; 0: no motifs
    int motif_rows = 0;     // cells down the height
    std::vector<Landmark> landmarks;
    std::array<std::uint8_t, 3> dot{16, 16, 20};
    // A glaze of one colour in place of the bands and the marks, and motifs
    // all painted in one ink: a dark body with white decoration, say.
    std::optional<std::array<std::uint8_t, 3>> ground;
    std::optional<std::array<std::uint8_t, 3>> ink;
    std::optional<ZigzagBand> zigzag;  // drawn over the bands and marks, or the ground and its motifs
    // Vessel azimuths (radians, from the first, counter-clockwise to the
    // second) where only the bands (or the ground) are painted: a plain
    // side with little for a matcher to find.
    std::optional<std::array<double, 2>> plain_arc;
};

// The texture's colour at vessel azimuth psi and height fraction s, on a
// vessel whose radius there is `radius` and whose height is `height` (world
// units); the landmark hit, if any, in `landmark`. Without shading.
std::array<double, 3> texture_colour(const SurfaceTexture& texture, double psi, double s, double radius,
                                     double height, int* landmark = nullptr);

struct Vessel {
    Shape shape = Shape::Vase;
    double height = 400.0;
    double radius = 110.0;  // largest radius
    double x = 0.0;         // sideways offset of the axis
    double y = 0.0;         // height of the middle (y downwards)
    double distance = 1000.0;
    std::optional<Handle> handle;
    double azimuth = 0.0;   // the view's azimuth α: vessel and handles turned by −α

    double radius_at(double y_world) const;  // 0 outside the vessel's height
    double rim_y() const { return y - height / 2.0; }
    double foot_y() const { return y + height / 2.0; }
};

struct Camera {
    std::size_t width = 640;
    std::size_t height = 480;
    double focal = std::numeric_limits<double>::infinity();  // pixels; infinite = orthographic
    double tilt = 0.0;                                       // radians, positive looking down
    double roll = 0.0;                                       // radians about the optical axis
    double pan = 0.0;                                        // radians, positive looking right
};

// What the camera sees behind the vessel.
enum class Backdrop {
    Plain,        // kBackground everywhere, or `Scene::plain`
    Busy,         // a wall above a table, each with a gradient, stripes and noise
    Transparent,  // kBackground's colour at alpha 0: a photograph already cut out
    // Rooms: backgrounds full of edges as strong as the vessel's own.
    Brick,      // a wall of red-brown bricks of varied shades in light mortar lines
    Wallpaper,  // a wallpaper of broad vertical stripes in two strong colours
    Planks,     // a pale wall above a floor of wooden planks with dark joints, in perspective
    // Studio backdrops: smooth, but not one colour.
    Gradient,  // kBackground lighter towards the top left and darker towards the bottom right
    Sweep,     // a light-grey paper sweep curving from wall to floor, lit from above
};

// A table crossing the frame behind the vessel: its top from the row at
// `top` (fraction of the photograph's height) down, and a dark front edge
// `edge` rows high below `front` (also a fraction of the height).
struct Table {
    double top = 0.62;
    double front = 0.8;
    double edge = 0.025;
};

// A shadow cast beside the foot on one side: the backdrop darkened inside the
// upper half of an ellipse whose centre is the foot's outline at the foot's
// row, so that it widens the silhouette over its lowest rows.
struct FloorShadow {
    double side = 1.0;       // +1: on the right of the foot, −1: on the left
    double reach = 0.8;      // horizontal semi-axis, share of the largest radius
    double rise = 0.12;      // vertical semi-axis, share of the height
    double darkness = 0.45;  // the backdrop's colour is multiplied by this
};

// The soft contact shadow under the foot that ambient light gives every
// vessel standing on a floor: the backdrop darkened most along the foot's
// lower outline, fading below it over `fade` of the photograph's height
// (a Gaussian fall-off), beside the foot over `spread` times that, and above
// its lower outline (the floor behind the foot) twice as fast. With a
// `climb`, a faint shadow also rises on one side up the backdrop beside the
// body, as a lamp on the other side or a sweep close behind the vessel
// gives: darkest along the outline at the lowest vessel row, fading away
// from the outline over `climb_width` of the photograph's height and up the
// body over `climb` of its imaged height (Gaussian fall-offs in both).
struct ContactShadow {
    double strength = 0.55;  // share of the light taken away along the foot's outline
    double fade = 0.03;      // share of the photograph's height
    double spread = 2.5;
    double climb = 0.0;            // share of the vessel's imaged height; 0: no shadow up the limb
    double climb_strength = 0.11;  // share of the light taken away along the outline at the foot
    double climb_width = 0.015;    // share of the photograph's height
    double climb_side = 1.0;       // +1: beside the right limb, −1: the left
};

// An object that collections photograph with a vessel: a scale bar, a label
// card, a plinth or a stand below it, a lamp above it, another vessel. It
// is not the vessel: its pixels carry the truth bit `kObject`, and it never
// hides the vessel (where both lie on a pixel, the vessel is seen).
//
// Standing in the photograph (`on_floor` false), it faces the camera and is
// drawn in photograph pixels: its box spans the columns from `left` to
// `left` + `width` and the rows from `top` to `top` + `height`. Lying on the
// floor (`on_floor` true), it is a flat rectangle on the plane of the foot,
// projected by the scene's camera: its box spans, in world units, from
// `left` to `left` + `width` sideways from the vessel's axis and from `top`
// to `top` + `height` in front of it (towards the camera).
struct RecordObject {
    enum class Outline {
        Box,    // the whole box
        Disc,   // the ellipse inscribed in the box
        Shade,  // a lamp shade: a trapezoid half as wide at the top as at the bottom
        Vase,   // a vessel's silhouette (the `Shape::Vase` profile) filling the box
    };
    enum class Pattern {
        Solid,      // `ink` all over
        Chequered,  // squares of `square` alternately `ink` and `paper`, framed in `ink`
        Label,      // `paper` framed in `ink` with a line of text in `ink` across its middle
    };
    Outline outline = Outline::Box;
    Pattern pattern = Pattern::Solid;
    double left = 0.0, top = 0.0, width = 0.0, height = 0.0;
    bool on_floor = false;
    double square = 20.0;  // pixels, or world units on the floor
    double frame = 3.0;    // the framing line's width, in the same units
    std::array<std::uint8_t, 3> ink{34, 30, 30};
    std::array<std::uint8_t, 3> paper{248, 248, 244};
};

struct Scene {
    Camera camera;
    Vessel vessel;
    // More of the vessel: a second handle (e.g. the first one's mirror image
    // on the other side) and painted zones of the body (plain brown without).
    std::optional<Handle> second_handle;
    std::optional<Paint> paint;
    Backdrop backdrop = Backdrop::Plain;
    // The plain backdrop's colour in place of kBackground.
    std::optional<std::array<std::uint8_t, 3>> plain;
    std::optional<FloorShadow> shadow;
    std::optional<ContactShadow> contact_shadow;
    std::optional<Table> table;
    // What a consumer camera adds: a slight softening of every edge, sensor
    // noise and the blocky 8 × 8 errors of JPEG compression (vessel included).
    bool camera_noise = false;
    // A painted texture in place of the paint and the plain body.
    std::optional<SurfaceTexture> texture;
    // Whether the vessel is lit from the camera (darker towards its limbs);
    // without, its colours are the paint's own.
    bool shading = true;
    // With shading, the share of each colour that the surface keeps where
    // the camera's light only grazes it (at its limbs): the room's light.
    double ambient = 0.35;
    // Exposure: every colour channel of the photograph (backdrop included)
    // is multiplied by this.
    double gain = 1.0;
    // Objects photographed with the vessel, drawn over the backdrop in this
    // order (a later one over an earlier one).
    std::vector<RecordObject> objects;
};

// Per-pixel truth: bits of a pixel's label.
enum Truth : std::uint8_t {
    kBody = 1,     // the pixel's ray meets the body
    kHandle = 2,   // the pixel's ray meets the handle
    kOpening = 4,  // background enclosed by the vessel (not connected to the border)
    kShadow = 8,   // background inside the floor shadow, or darkened by at least 5 % by the contact shadow
    kObject = 16,  // an object photographed with the vessel (see `RecordObject`); never with kBody or kHandle
};

struct Rendered {
    ostrel::Texture photo;             // a shaded vessel on the scene's backdrop
    std::vector<std::uint8_t> truth;   // one label a pixel
    std::size_t width = 0;
    std::size_t height = 0;
    // With a texture: per pixel the index of the landmark dot seen there,
    // −1 elsewhere; empty without a texture.
    std::vector<int> landmark;
    // Per pixel where the body is seen: its height fraction from the rim and
    // the share of a colour its shading keeps there (1 unshaded), so that
    // paint can be laid on the rendered body as the renderer lays it; −1 and
    // 0 elsewhere (handles included).
    std::vector<float> surface_height;
    std::vector<float> surface_light;

    // 1 where the label has any of the bits, else 0.
    std::vector<std::uint8_t> flags(std::uint8_t bits) const;
    std::vector<std::uint8_t> vessel() const { return flags(kBody | kHandle); }
    std::size_t count(std::uint8_t bits) const;
    // Of those pixels, how many `mask` (width × height flags, 1 = set) holds.
    std::size_t count_in(std::span<const std::uint8_t> mask, std::uint8_t bits) const;
    // Whether a vessel pixel touches the image's border.
    bool touches_border() const;
};

inline constexpr std::array<std::uint8_t, 4> kBackground{206, 210, 214, 255};

// The backdrop's colour at pixel (i, j) of the scene's photograph, shadow
// included (but for the contact shadow's climb up the limb, which depends on
// the silhouette); the same at every run.
std::array<std::uint8_t, 4> backdrop_colour(const Scene& scene, std::size_t i, std::size_t j);

// Four band edges at 0.2, 0.4, 0.6 and 0.8 of the height between five
// zones of strongly different colours.
Paint four_bands();

// Places the vessel's middle on the optical axis at the focal length's
// distance, so that the true levelled tilt of the view is the camera's pitch.
void centre_on_optical_axis(Scene& scene);

// Renders the scene at pixel centres.
Rendered render(const Scene& scene);

// T(tilt) · Ry(pan) · Rz(roll): photograph camera ray → world ray.
Mat3 camera_rotation(const Camera& camera);

// The photograph position of a world point (behind the camera: nothing).
std::optional<std::array<double, 2>> project(const Scene& scene, const Vec3& point);

// The imaged axis: the photograph positions of the axis at the rim and at
// the foot.
std::array<std::array<double, 2>, 2> imaged_axis(const Scene& scene);

// The rim or foot circle seen by the levelled camera that has the axis
// upright in its middle column (the world frame turned about the vertical by
// atan(x / distance)): an ellipse whose centre row `yc` is measured from the
// levelled principal point, with semi-axes `a` (across) and `b` (down).
// Perspective only.
struct Ellipse {
    double yc = 0.0;
    double a = 0.0;
    double b = 0.0;
};
Ellipse levelled_ellipse(const Scene& scene, bool rim);

// The world position of the vessel's surface at vessel azimuth psi and
// height fraction s (from the rim), for the scene's view azimuth.
Vec3 surface_point(const Vessel& vessel, double psi, double s);

// Whether the surface point at vessel azimuth psi and height fraction s is
// what the photograph shows at its projection: in front of the camera,
// inside the frame and hidden by neither the body nor a handle.
bool seen(const Scene& scene, double psi, double s);

// Intersection over union of two flag images (1 = set); 0 when both are
// empty.
double iou(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

// A ring of photographs of one textured vessel, taken from azimuths around
// it by one camera at a fixed distance and height.
struct RingOptions {
    std::size_t views = 8;
    std::vector<double> azimuths;  // radians; empty: views evenly from 0
    std::size_t width = 800;
    std::size_t height = 600;
    double focal_mm = 35.0;        // 35 mm equivalent; pixels = hypot(w, h) · mm / 43.266615
    Shape shape = Shape::Barrel;
    double vessel_height = 0.0;    // world units; 0: 0.6 of the photograph's height
    double radius_share = 0.35;    // largest radius as a share of the vessel's height
    double distance = 0.0;         // camera to axis, world units; 0: the focal length in pixels
    std::optional<double> camera_height;  // eye height as a fraction of the height from the rim; none: the vessel's middle on the optical axis
    double tilt = 0.0;             // radians
    double pan = 0.0;
    double roll = 0.0;
    std::optional<Handle> handle;
    SurfaceTexture texture;
    bool shading = false;
    double ambient = 0.35;         // see `Scene::ambient`
    std::vector<double> gains;     // per view, 1 when missing
    Backdrop backdrop = Backdrop::Plain;
    // The plain backdrop's colour in place of kBackground.
    std::optional<std::array<std::uint8_t, 3>> plain;
    std::optional<FloorShadow> shadow;  // cast on the floor beside the foot
    std::optional<ContactShadow> contact_shadow;  // under the foot
};

struct LandmarkTruth {
    double x = 0.0, y = 0.0;  // photograph position of the dot's centre
    bool visible = false;     // the centre is seen (see `seen`)
};

struct RingView {
    Scene scene;
    Rendered rendered;
    std::vector<std::uint8_t> mask;  // exact vessel mask (body and handles), 1 = vessel
    double azimuth = 0.0;            // radians
    double focal_px = 0.0;
    // The camera's rotation angles as `CamPose::rot_rect` takes them, and the
    // tilt of the levelled view: asin(sin tilt · cos pan).
    double tilt = 0.0, pan = 0.0, roll = 0.0;
    double levelled_tilt = 0.0;
    double camera_height = 0.0;      // fraction of the height from the rim
    std::vector<LandmarkTruth> landmarks;  // one per texture landmark
};

struct Ring {
    RingOptions options;
    std::vector<RingView> views;
};

// Renders the ring; the same options give the same bytes.
Ring render_ring(const RingOptions& options);

// A ring as a studio photographs it: `views` views of `width` × 3/4 of it
// pixels at 50 mm, of a painted vessel of `shape` with the given radius
// share, seen from `tilt_deg` above by a camera rolled `roll_deg`, on
// `backdrop` with the soft contact shadow under the foot.
RingOptions studio_ring(Shape shape, double radius_share, double tilt_deg, double roll_deg, Backdrop backdrop,
                        std::size_t views = 8, std::size_t width = 800);

// A studio ring (see `studio_ring`) of a tall vase glazed in one colour and
// painted with large motifs in one other, some of which reach its outline in
// the lower third: dark with white motifs, or light with grey ones.
RingOptions decorated_vase_ring(bool dark, double tilt_deg, std::size_t views = 8, std::size_t width = 1600);

// The dark vase of `decorated_vase_ring` in soft light (its limbs keep 70 %
// of their colour) with its motifs painted in a white of the backdrop's own
// tint: the paint stays about as light as the backdrop up to the outline,
// where the motifs that reach it lie open to the backdrop, some of them in
// the lower third just above the contact shadow.
RingOptions outline_paint_vase_ring(double tilt_deg, std::size_t views = 8, std::size_t width = 1600);

// The vase of `outline_paint_vase_ring` whose soft contact shadow also climbs
// the backdrop beside its right limb over the lowest part of the body: a
// band a few L units darker than the backdrop along the outline, about as
// faint as the pale fringe and the shaded white paint there.
RingOptions limb_shadow_vase_ring(double tilt_deg, std::size_t views = 8, std::size_t width = 1600);

// A studio ring (see `studio_ring`, 1600 × 1200 by default) of `shape`
// with a handle on one side from `handle_top` (a fraction of the height from
// the rim) to the middle of the body, and a mottled glaze of two bands under
// many soft marks.
RingOptions handled_ring(Shape shape, double handle_top, double tilt_deg, double roll_deg, Backdrop backdrop,
                         std::size_t views, std::size_t width = 1600);

// A studio ring (see `studio_ring`, 1600 × 1200 by default) of a jug: a
// wide belly low on the body above a narrow foot, a handle on one side from
// the rim to the shoulder (seen in front of the mouth from azimuth 90° and
// behind it from 270°), and a mottled glaze of two bands under many soft
// marks.
RingOptions jug_ring(double tilt_deg, double roll_deg, Backdrop backdrop, std::size_t views = 8,
                     std::size_t width = 1600);

// Single studio views of squat vessels seen from 10° above by a rolled
// camera, whose rims fit no ellipse, so the tilt must come from the foot:
// squat pots (width / height 1.23) on a sweep and on a graded backdrop, and a
// squat cylinder (1.2) rolled 3°, whose foot reaches lower on one side.
struct NamedRing {
    std::string name;
    RingOptions options;
};
std::vector<NamedRing> squat_views_from_above();

// Eight studio views 45° apart (50 mm, 800 × 600, 10° from above, on the
// sweep) of a squat pot painted one plain colour but for a zig-zag band of
// `teeth` teeth round its middle and a few soft marks: views match one
// another whole periods away from their true offset as well as at it.
RingOptions repeating_band_ring(int teeth);

// `views` studio views (50 mm, 800 × 600, on the sweep, `tilt_deg` from
// above) of a jar glazed dark with a white zig-zag band of 9 teeth on its
// shoulder and a few white motifs below: little but the band's repeats, 40°
// apart, to match the views by.
RingOptions banded_jar_ring(std::size_t views, double tilt_deg);

// The view's photograph as a texture: the rendered photograph, and its
// exact mask as a mask image (vessel white, background black).
ostrel::Texture mask_texture(const RingView& view);

// Single scenes of the detection tests and the scene table, by name.
struct NamedScene {
    std::string name;
    Scene scene;
};

// 960 × 720 photographs of vessels that any backdrop without strong edges of
// its own must give up: handles at the side, in front, behind and on both
// sides, the foot cut by the frame, a rolled and a pitched camera, a vessel
// off centre, a bowl, a tall narrow vase, a floor shadow.
std::vector<NamedScene> findable_scenes(Backdrop backdrop);

// Rooms (bricks, wallpaper, planks, a table) photographed by a consumer
// camera, the vessel taking 10 to 30 % of the frame: named ones, then a
// series that varies the vessel's shape, size, place, handles, paint, a
// table and the camera's roll.
std::vector<NamedScene> room_scenes();

// Six vessels (a painted and a plain tall vase, a squat pot wider than tall,
// a jar with a handle, a cylinder, a bowl) on three studio backdrops (plain,
// graded, sweep), from four cameras (level, rolled ±4°, 10° above), each
// with the soft contact shadow under its foot: 72 scenes of 800 × 600.
const std::vector<NamedScene>& studio_scenes();

// A vase with a handle on a busy backdrop, in the middle of the frame, near
// its left edge and near its bottom.
std::vector<NamedScene> crop_scenes();

// The photograph row of the lowest point of the vessel's foot, and the
// column of its axis.
double foot_row(const Scene& scene);
double axis_column(const Scene& scene);

// The area of the vessel's silhouette seen square on, in world units.
double side_area(const Vessel& vessel);

// An object standing in the photograph `gap` pixels under the foot,
// centred on the axis, `width` × `height` pixels.
RecordObject under_foot(const Scene& scene, double width, double height, double gap);

// Record photographs: a plain dark vase as collections photograph it, with
// objects that are not the vessel. On a 1200 × 1600 portrait photograph the
// vase stands 1000 pixels from rim to foot (458 000 pixels); below its foot,
// centred on its axis, a chequered scale bar of 400 × 40 pixels with a dark
// frame 60 pixels under it, a solid dark bar of that size, a white label
// card of 240 × 100 with a dark border and a line of text, a dark card of
// 380 × 140 25 pixels under it, a plinth of 460 × 86 4 pixels under it, a
// stand set apart by a light disc, a small bar (3 % of the vase's area), a
// chequered bar of small squares; beside it a bar; above it a lamp (5 %) or
// a second vessel. An 800 × 600 plain vessel with a card of 12 % of its
// area 25 pixels under its foot. A 30 cm vase with a 10 cm scale bar or an
// 8 × 5 cm card lying on the floor 3 cm in front of its foot, from 8° and
// 15° above. Each on a uniform backdrop and on the sweep with the contact
// shadow; and one vase with no object on each, to compare.
std::vector<NamedScene> record_scenes();

// The record vase (see `record_scenes`) cut by light paint as light as the
// backdrop, on a uniform backdrop and on the sweep: a band all round its
// body, a motif that meets its outline and cuts a bay into one side, and its
// lowest quarter.
std::vector<NamedScene> cut_scenes();

}  // namespace ostrel_test::scene
