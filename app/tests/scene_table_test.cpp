// The scene table: every synthetic scene that the detection and studio tests
// render, as PNG and as JPEG (quality 85), with its exact truth, the record
// photographs (a vessel with a scale bar, a label card, a stand, a lamp or a
// second vessel) and the cut ones (light paint as light as the backdrop),
// forms cut by light paint or with gaps and objects of their own
// (scene_forms.hpp), twins: each region a rule takes away from the vessel
// beside the vessel's own part that looks the same in the same place
// (scene_twins.hpp), and, when their folders are named, the path-traced
// photographs of the dark glazed vase and of the record vessels. A program
// runs detect-vessel, prepare-photo and fit-proxy (and, when asked, stitch
// with the one photograph and no mask) on each photograph, keeps every
// output file, and writes one line a photograph of figures against the
// truth. A driver for comparing versions
// of the detection and the uniform-background masks, not a check: disabled
// unless asked for (--gtest_also_run_disabled_tests).
//
//   OSTREL_SCENE_TABLE_DIR      the table's folder (default "scene_table" in the current folder);
//                               photos/ and truth/ are kept, so a second run renders nothing
//   OSTREL_SCENE_TABLE_PROGRAM  the program (default the ostrel2 built with these tests)
//   OSTREL_SCENE_TABLE_RUN      the run's folder name (default: the program's path, '/' as '_')
//   OSTREL_SCENE_TABLE_SHARED   the folder holding ring8_e00_f50/ and ring8_e10_f50/ of the
//                               path-traced vase; without it those 16 photographs are left out
//   OSTREL_SCENE_TABLE_RECORD   folders of path-traced record photographs, separated by ':'
//                               (NAME.jpg with truth/NAME.png and, where an object in front hides
//                               some of the vessel, truth/NAME_visible.png); without it they are
//                               left out. A name met in an earlier folder gets the folder's name.
//   OSTREL_SCENE_TABLE_GROUPS   only these groups, separated by ',' (e.g. "twins,forms"; the
//                               path-traced ones are "shared" and "record vessels"); their outputs
//                               and lines replace those of an earlier run of the same name
//   OSTREL_SCENE_TABLE_ROWS     only photographs whose file stem contains this; likewise
//   OSTREL_SCENE_TABLE_STITCH   when set (not "0"): also `stitch` with the one photograph and no
//                               mask, and with its true mask, which gives the profile the first is
//                               scored against (both with the view's true tilt where it is known,
//                               so that the two profiles share a frame); about 8 s a photograph
//   OSTREL_SCENE_TABLE_BEFORE   a run's folder name: the faults' summary also lists the
//                               photographs that run wrote whole and this one refuses
//   OSTREL_SCENE_TABLE_JOBS     programs run at once (default 3)
//   OSTREL_SCENE_TABLE_CROPS    rows below the vessel's lowest row at which each photograph is also
//                               cropped, separated by ',' ("0,5"); the crops form the groups "GROUP cropped"
//   OSTREL_SCENE_TABLE_PREPARE_ONLY  when set: only prepare-photo runs; detect-vessel's and fit-proxy's
//                               lines, outputs and warnings stay those of the run folder's earlier run
//
// SceneTable.DISABLED_RunsTheProgramOnEveryPhotograph writes RUN/table.tsv
// and prints it with a summary per group of scenes and a summary of faults:
// masks written with exit 0 that miss more than 5 % of the vessel
// (prepare-photo, stitch), detected masks that miss more than 5 % or keep
// more than 2 % beyond it, handles named on vessels without one, and
// refusals of photographs the earlier run wrote whole.
// SceneTable.DISABLED_ComparesTwoRuns, with OSTREL_SCENE_TABLE_COMPARE="RUN_A RUN_B",
// prints the photographs whose figures differ side by side and counts, per
// group, the photographs whose output files are the same byte for byte.
// The same by hand, for two run folders A and B:
//   (cd A && find . -name '*.png') | while read f; do cmp -s "A/$f" "B/$f" || echo "$f"; done

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <numbers>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "ostrel/app/io.hpp"
#include "ostrel_test/files.hpp"
#include "ostrel_test/jpeg.hpp"
#include "ostrel_test/process.hpp"
#include "ostrel_test/scene.hpp"
#include "scene_forms.hpp"
#include "scene_twins.hpp"
#include "table_driver.hpp"
#include "tilt_table.hpp"

namespace scene_table {

using table_driver::at_once;
using table_driver::env;
using table_driver::run_label;
using table_driver::same_bytes;

namespace fs = std::filesystem;
namespace scene = ostrel_test::scene;
using ostrel::Texture;

constexpr double kDeg = std::numbers::pi / 180.0;
constexpr double kFilmDiagonal = 43.266615;  // mm, the 35 mm frame's diagonal

std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, sep)) out.push_back(field);
    return out;
}

// A file stem of a scene's name: lower-case letters and digits, '+' and '-'
// as "plus" and "minus" (rolled +4 and rolled -4 are two scenes), anything
// else as one '_'.
std::string stem_of(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const bool keep = std::isalnum(static_cast<unsigned char>(c)) != 0;
        if (c == '+' || c == '-')
            out += (out.empty() || out.back() == '_' ? "" : "_") + std::string(c == '+' ? "plus_" : "minus_");
        else if (keep)
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else if (!out.empty() && out.back() != '_')
            out += '_';
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out;
}

// ------------------------------------------------------------------ the scenes

// One rendered photograph: the photograph and its truth (scene::Truth bits).
struct Shot {
    Texture photo;
    std::vector<std::uint8_t> truth;
};

// A source of photographs: a ring of views or a single scene.
struct Source {
    std::string group;
    std::string name;
    std::size_t views = 1;
    std::string focal;  // the focal length fit-proxy is given: mm, "inf", or empty for the program's own
    bool jpeg = true;   // also as JPEG (not for photographs already cut out)
    std::function<std::vector<Shot>()> render;
    bool handle = false;        // the vessel has a handle
    std::optional<double> tilt;  // degrees above, where the camera is neither rolled nor panned
};

// A camera's tilt in degrees where it is its only turn.
std::optional<double> plain_tilt(double tilt, double roll, double pan) {
    if (roll != 0.0 || pan != 0.0) return std::nullopt;
    return tilt / kDeg;
}

std::string focal_of(const scene::Camera& c) {
    if (!std::isfinite(c.focal)) return "inf";
    const double diagonal = std::hypot(static_cast<double>(c.width), static_cast<double>(c.height));
    return fmt::format("{:.2f}", c.focal * kFilmDiagonal / diagonal);
}

Source ring_source(std::string group, std::string name, scene::RingOptions o, std::string focal = "50") {
    const std::size_t n = o.azimuths.empty() ? o.views : o.azimuths.size();
    return {std::move(group), std::move(name), n, std::move(focal), true,
            [o] {
                std::vector<Shot> shots;
                for (scene::RingView& v : scene::render_ring(o).views)
                    shots.push_back({std::move(v.rendered.photo), std::move(v.rendered.truth)});
                return shots;
            },
            o.handle.has_value(), plain_tilt(o.tilt, o.roll, o.pan)};
}

Source scene_source(std::string group, const scene::NamedScene& s) {
    return {std::move(group), s.name, 1, focal_of(s.scene.camera), s.scene.backdrop != scene::Backdrop::Transparent,
            [sc = s.scene] {
                scene::Rendered r = scene::render(sc);
                std::vector<Shot> shots;
                shots.push_back({std::move(r.photo), std::move(r.truth)});
                return shots;
            },
            s.scene.vessel.handle || s.scene.second_handle,
            plain_tilt(s.scene.camera.tilt, s.scene.camera.roll, s.scene.camera.pan)};
}

scene::RingOptions at_azimuths(scene::RingOptions o, const std::vector<double>& degrees) {
    o.azimuths.clear();
    for (const double a : degrees) o.azimuths.push_back(a * kDeg);
    return o;
}

std::vector<Source> sources() {
    using scene::Backdrop;
    using scene::Shape;
    using scene::studio_ring;
    std::vector<Source> out;

    // The tilt table's rings; a ring given with its true masks and detected
    // is the same ring of photographs.
    std::vector<std::string> seen;
    for (const tilt_table::TableRow& row : tilt_table::table_rows()) {
        std::string name = row.name;
        for (const char* suffix : {", exact", ", detected"})
            if (name.ends_with(suffix)) name.resize(name.size() - std::string(suffix).size());
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
        seen.push_back(name);
        out.push_back(ring_source("tilt table", name, row.options, row.focal));
    }

    // The studio command tests' rings.
    const std::string studio = "studio commands";
    const auto add = [&](const std::string& name, const scene::RingOptions& o) {
        out.push_back(ring_source(studio, name, o));
    };
    for (const auto& [name, shape, share, tilt, roll] :
         std::vector<std::tuple<std::string, Shape, double, double, double>>{
             {"squat pot level", Shape::Barrel, 0.615, 0.0, 0.0},
             {"squat pot 10 above rolled +4", Shape::Barrel, 0.615, 10.0, 4.0},
             {"squat pot 10 above rolled -4", Shape::Barrel, 0.615, 10.0, -4.0},
             {"bowl 20 above", Shape::Bowl, 0.9, 20.0, 0.0},
             {"bowl 20 above rolled +4", Shape::Bowl, 0.9, 20.0, 4.0}}) {
        scene::RingOptions o = studio_ring(shape, share, tilt, roll, Backdrop::Sweep, 1);
        if (shape == Shape::Bowl) o.vessel_height = 0.3 * 600.0;
        add(name, o);
    }
    for (const double roll : {-4.0, 4.0}) {
        add(fmt::format("squat cylinder 10 above rolled {:+}", roll),
            studio_ring(Shape::Cylinder, 0.6, 10.0, roll, Backdrop::Sweep, 1));
        add(fmt::format("level cylinder rolled {:+}", roll),
            studio_ring(Shape::Cylinder, 0.3, 0.0, roll, Backdrop::Sweep, 1));
        scene::RingOptions jar = studio_ring(Shape::Barrel, 0.3, 10.0, roll, Backdrop::Sweep, 1);
        jar.handle = scene::Handle{};
        add(fmt::format("jar with a handle 10 above rolled {:+}", roll), jar);
    }
    {
        scene::RingOptions high = scene::jug_ring(0.0, 0.0, Backdrop::Sweep);
        high.shape = Shape::HighJug;
        add("jug level az 0", at_azimuths(scene::jug_ring(0.0, 0.0, Backdrop::Sweep), {0.0, 270.0}));
        add("jug 10 above az 45", at_azimuths(scene::jug_ring(10.0, 0.0, Backdrop::Sweep), {45.0}));
        add("jug 8 above busy az 90", at_azimuths(scene::jug_ring(8.0, 0.0, Backdrop::Busy), {90.0}));
        add("high jug level az 0", at_azimuths(high, {0.0}));
        add("tumbler 20 above 1600", studio_ring(Shape::Cylinder, 0.3, 20.0, 0.0, Backdrop::Sweep, 1, 1600));
        add("squat pot 10 above 1600", studio_ring(Shape::Barrel, 0.615, 10.0, 0.0, Backdrop::Sweep, 1, 1600));
    }
    for (const double roll : {3.0, -4.0})
        add(fmt::format("squat pot 10 above rolled {:+}", roll),
            at_azimuths(studio_ring(Shape::Barrel, 0.615, 10.0, roll, Backdrop::Sweep, 1),
                        roll > 0.0 ? std::vector<double>{90.0, 225.0, 270.0} : std::vector<double>{90.0, 180.0, 225.0, 270.0}));
    add("squat pot ring on a sweep", studio_ring(Shape::Barrel, 0.615, 10.0, 3.0, Backdrop::Sweep, 8, 800));
    add("squat cylinder ring on a sweep", studio_ring(Shape::Cylinder, 0.6, 10.0, 3.0, Backdrop::Sweep, 8, 800));
    add("tall vase ring on a gradient", studio_ring(Shape::Vase, 0.35, 10.0, 3.0, Backdrop::Gradient, 8, 1200));
    add("barrel ring on a gradient", studio_ring(Shape::Barrel, 0.35, 10.0, 3.0, Backdrop::Gradient, 8, 800));
    for (const double share : {0.9, 0.7})
        add(fmt::format("bowl ring {} 20 above", share), studio_ring(Shape::Bowl, share, 20.0, 0.0, Backdrop::Sweep));
    add("dark vase 10 above az 0 120 240", at_azimuths(scene::decorated_vase_ring(true, 10.0), {0.0, 120.0, 240.0}));
    add("dark vase level ring 1200", scene::decorated_vase_ring(true, 0.0, 8, 1200));
    add("outline paint vase level", at_azimuths(scene::outline_paint_vase_ring(0.0), {45.0, 90.0, 180.0, 270.0}));
    add("outline paint vase 10 above", at_azimuths(scene::outline_paint_vase_ring(10.0), {0.0, 45.0, 270.0, 315.0}));
    add("limb shadow vase level", at_azimuths(scene::limb_shadow_vase_ring(0.0), {0.0, 90.0, 270.0}));
    add("limb shadow vase 10 above", at_azimuths(scene::limb_shadow_vase_ring(10.0), {0.0, 135.0}));
    for (const auto& [name, shape, share, tilt, roll, backdrop] :
         std::vector<std::tuple<std::string, Shape, double, double, double, Backdrop>>{
             {"tall vase sweep rolled +4", Shape::Vase, 0.3, 0.0, 4.0, Backdrop::Sweep},
             {"tall vase gradient rolled -4", Shape::Vase, 0.3, 0.0, -4.0, Backdrop::Gradient},
             {"tall vase sweep 10 above", Shape::Vase, 0.3, 10.0, 0.0, Backdrop::Sweep},
             {"barrel plain rolled -4 10 above", Shape::Barrel, 0.35, 10.0, -4.0, Backdrop::Plain},
             {"squat pot sweep rolled +4 10 above", Shape::Barrel, 0.615, 10.0, 4.0, Backdrop::Sweep},
             {"cylinder gradient 10 above", Shape::Cylinder, 0.25, 10.0, 0.0, Backdrop::Gradient}})
        add(name, studio_ring(shape, share, tilt, roll, backdrop, 1));
    add("tall vase 10 above rolled 4 gradient", studio_ring(Shape::Vase, 0.3, 10.0, 4.0, Backdrop::Gradient, 4));

    // The detection tests' rings and scenes.
    const std::string rings = "detection rings";
    out.push_back(ring_source(rings, "squat cylinder 10 above rolled 3",
                              studio_ring(Shape::Cylinder, 0.6, 10.0, 3.0, Backdrop::Sweep)));
    out.push_back(ring_source(rings, "dark vase level",
                              at_azimuths(scene::decorated_vase_ring(true, 0.0), {0.0, 90.0, 180.0, 315.0})));
    out.push_back(ring_source(rings, "dark vase 10 above",
                              at_azimuths(scene::decorated_vase_ring(true, 10.0), {90.0, 180.0, 315.0})));
    out.push_back(
        ring_source(rings, "light vase level", at_azimuths(scene::decorated_vase_ring(false, 0.0), {0.0, 135.0})));
    out.push_back(ring_source(rings, "outline paint vase 10 above",
                              at_azimuths(scene::outline_paint_vase_ring(10.0), {90.0})));
    out.push_back(ring_source(rings, "limb shadow vase level",
                              at_azimuths(scene::limb_shadow_vase_ring(0.0), {36.0, 144.0})));
    out.push_back(ring_source(rings, "limb shadow vase 10 above",
                              at_azimuths(scene::limb_shadow_vase_ring(10.0), {36.0, 144.0})));
    out.push_back(
        ring_source(rings, "limb shadow vase 5 above", at_azimuths(scene::limb_shadow_vase_ring(5.0), {0.0, 90.0})));
    for (const auto& [backdrop, label] : std::vector<std::pair<Backdrop, std::string>>{
             {Backdrop::Plain, "plain"}, {Backdrop::Busy, "busy"}, {Backdrop::Transparent, "transparent"}})
        for (scene::NamedScene s : scene::findable_scenes(backdrop)) {
            s.name = label + ": " + s.name;
            out.push_back(scene_source("detection findable", s));
        }
    for (const scene::NamedScene& s : scene::room_scenes()) out.push_back(scene_source("detection rooms", s));
    for (const scene::NamedScene& s : scene::studio_scenes()) out.push_back(scene_source("detection studio", s));
    for (const scene::NamedScene& s : scene::crop_scenes()) out.push_back(scene_source("detection crop", s));

    // Record photographs and vessels cut by light paint.
    for (const scene::NamedScene& s : scene::record_scenes()) out.push_back(scene_source("record", s));
    for (const scene::NamedScene& s : scene::cut_scenes()) out.push_back(scene_source("cut", s));

    // Forms cut by light paint, with gaps of their own or something before
    // or under the foot; twins of every rule that takes a region away from
    // the vessel.
    const auto form_source = [](const std::string& group, const scene_forms::Form& f) {
        return Source{group, f.name, 1, f.focal, true,
                      [f] {
                          auto [photo, truth] = f.render();
                          std::vector<Shot> shots;
                          shots.push_back({std::move(photo), std::move(truth)});
                          return shots;
                      },
                      f.handle, f.tilt};
    };
    for (const scene_forms::Form& f : scene_forms::forms()) out.push_back(form_source("forms", f));
    for (const scene_forms::Form& f : scene_twins::twins()) out.push_back(form_source("twins", f));
    return out;
}

// The groups asked for: all when none are named.
struct Groups {
    std::vector<std::string> names;
    bool wanted(const std::string& group) const {
        return names.empty() || std::find(names.begin(), names.end(), group) != names.end();
    }
};

// ------------------------------------------------------------------ photographs on disk

struct Photo {
    std::string group;
    std::string stem;  // file stem of the photograph, unique in the table
    fs::path file;
    fs::path truth;
    std::string focal;
    bool handle = false;
    std::optional<double> tilt;  // degrees above
};

// The elevation a path-traced photograph's name gives ("…_e08…": 8° above).
std::optional<double> named_elevation(const std::string& name) {
    std::smatch m;
    if (std::regex_search(name, m, std::regex(R"((?:^|_)e(\d\d)(?:_|$))"))) return std::stod(m[1].str());
    return std::nullopt;
}

// The text written to a new file that then takes the path's name, so that
// a run folder copied from another as hard links never writes into the
// other's files.
void replace_text(const fs::path& path, const std::string& text) {
    const fs::path part = path.string() + ".part";
    ostrel_test::write_text(part, text);
    fs::rename(part, path);
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    const fs::path part = path.string() + ".part";
    std::ofstream(part, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    fs::rename(part, path);
}

// The truth as an image: red for the vessel, green for an object, blue for
// a shadow.
Texture truth_image(std::size_t w, std::size_t h, const std::vector<std::uint8_t>& truth) {
    std::vector<std::uint8_t> rgba(w * h * 4, 0);
    for (std::size_t i = 0; i < w * h; ++i) {
        rgba[4 * i] = (truth[i] & (scene::kBody | scene::kHandle)) ? 255 : 0;
        rgba[4 * i + 1] = (truth[i] & scene::kObject) ? 255 : 0;
        rgba[4 * i + 2] = (truth[i] & scene::kShadow) ? 255 : 0;
        rgba[4 * i + 3] = 255;
    }
    return Texture::create(w, h, std::move(rgba));
}

void save_png(const fs::path& path, const Texture& t) {
    const fs::path part = path.string() + ".part.png";
    ASSERT_TRUE(ostrel::io::save_png(part, t)) << path;
    fs::rename(part, path);
}

// The rows a crop keeps below the foot, from OSTREL_SCENE_TABLE_CROPS
// ("0,3,12": cropped at the vessel's lowest row, and 3 and 12 rows below).
std::vector<std::size_t> crop_rows() {
    std::vector<std::size_t> out;
    for (const std::string& f : split(env("OSTREL_SCENE_TABLE_CROPS"), ','))
        if (!f.empty()) out.push_back(std::stoul(f));
    return out;
}

// Each photograph also cropped `k` rows below the lowest row of its vessel
// (a tight frame at the foot), as PNG with its truth, in the group
// "GROUP cropped". A photograph whose frame ends there already is left.
std::vector<Photo> with_crops(std::vector<Photo> photos, const fs::path& dir) {
    const std::vector<std::size_t> rows = crop_rows();
    if (rows.empty()) return photos;
    std::vector<Photo> crops;
    std::mutex adding;
    at_once(photos.size(), 4, [&](std::size_t i) {
        const Photo& ph = photos[i];
        std::optional<Texture> photo, truth;
        std::size_t foot = 0;
        for (const std::size_t k : rows) {
            Photo c = ph;
            c.group = ph.group + " cropped";
            c.stem = fmt::format("{}_crop{}", ph.stem, k);
            c.file = dir / "photos" / (c.stem + ".png");
            c.truth = dir / "truth" / (c.stem + ".png");
            if (!fs::exists(c.file) || !fs::exists(c.truth)) {
                if (!photo) {
                    auto p = ostrel::io::load_rgba(ph.file);
                    auto t = ostrel::io::load_rgba(ph.truth);
                    if (!p || !t || p->width != t->width || p->height != t->height) return;
                    photo = std::move(*p);
                    truth = std::move(*t);
                    for (std::size_t y = 0; y < truth->height; ++y)
                        for (std::size_t x = 0; x < truth->width; ++x)
                            if (truth->pixel(x, y)[0] > 127) foot = y;
                }
                const std::size_t end = foot + 1 + k;
                if (end >= photo->height) continue;
                const auto cut = [&](const Texture& t) {
                    return Texture::create(t.width, end,
                                           std::vector<std::uint8_t>(t.data.begin(), t.data.begin() + static_cast<std::ptrdiff_t>(t.width * end * 4)));
                };
                save_png(c.file, cut(*photo));
                save_png(c.truth, cut(*truth));
            }
            const std::lock_guard lock(adding);
            crops.push_back(std::move(c));
        }
    });
    std::sort(crops.begin(), crops.end(), [](const Photo& a, const Photo& b) { return a.stem < b.stem; });
    photos.insert(photos.end(), crops.begin(), crops.end());
    return photos;
}

// Renders what is missing of the table's photographs (sources at once on
// a few threads, each rendering on the data-parallel pool) and lists them.
std::vector<Photo> photographs(const fs::path& dir, const std::string& only, const Groups& groups) {
    const fs::path photos = dir / "photos", truths = dir / "truth";
    fs::create_directories(photos);
    fs::create_directories(truths);
    struct Pending {
        const Source* source;
        std::vector<Photo> shots;  // per view: PNG, then JPEG
    };
    const std::vector<Source> all = sources();
    std::vector<Pending> work;
    std::vector<Photo> out;
    for (const Source& s : all) {
        if (!groups.wanted(s.group)) continue;
        Pending p{&s, {}};
        bool wanted = false, missing = false;
        for (std::size_t k = 0; k < s.views; ++k) {
            const std::string stem =
                stem_of(s.group + " " + s.name + (s.views > 1 ? fmt::format(" v{}", k) : std::string()));
            wanted = wanted || only.empty() || stem.find(only) != std::string::npos;
            for (const bool jpeg : {false, true}) {
                if (jpeg && !s.jpeg) continue;
                Photo ph{s.group,        stem + (jpeg ? "_q85" : ""), photos / (stem + (jpeg ? "_q85.jpg" : ".png")),
                         truths / (stem + ".png"), s.focal, s.handle, s.tilt};
                missing = missing || !fs::exists(ph.file) || !fs::exists(ph.truth);
                p.shots.push_back(std::move(ph));
            }
        }
        if (!wanted) continue;
        for (const Photo& ph : p.shots)
            if (only.empty() || ph.stem.find(only) != std::string::npos) out.push_back(ph);
        if (missing) work.push_back(std::move(p));
    }
    std::atomic<std::size_t> next{0};
    std::mutex printing;
    const auto worker = [&] {
        for (std::size_t i; (i = next++) < work.size();) {
            const Pending& p = work[i];
            std::vector<Shot> shots = p.source->render();
            std::size_t at = 0;
            for (const Shot& shot : shots) {
                const Texture& photo = shot.photo;
                for (const bool jpeg : {false, true}) {
                    if (jpeg && !p.source->jpeg) continue;
                    const Photo& ph = p.shots[at++];
                    if (jpeg)
                        write_bytes(ph.file, ostrel_test::jpeg_bytes(photo.width, photo.height, photo.data, 85));
                    else
                        save_png(ph.file, photo);
                    if (!fs::exists(ph.truth)) save_png(ph.truth, truth_image(photo.width, photo.height, shot.truth));
                }
            }
            const std::lock_guard lock(printing);
            std::printf("rendered %s: %s (%zu views)\n", p.source->group.c_str(), p.source->name.c_str(), shots.size());
            std::fflush(stdout);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(worker);
    for (std::thread& t : threads) t.join();

    // The path-traced photographs, copied under stems of their own with
    // their truth in the table's form.
    const std::string shared = env("OSTREL_SCENE_TABLE_SHARED");
    if (!shared.empty() && groups.wanted("shared"))
        for (const char* ring : {"ring8_e00_f50", "ring8_e10_f50"})
            for (int k = 0; k < 8; ++k) {
                const std::string view = fmt::format("view_{:02}", k);
                const std::string stem = stem_of(std::string("shared ") + ring + " " + view);
                if (!only.empty() && stem.find(only) == std::string::npos) continue;
                Photo ph{"shared", stem, photos / (stem + ".jpg"), truths / (stem + ".png"), "", false,
                         named_elevation(ring)};
                if (!fs::exists(ph.file)) fs::copy_file(fs::path(shared) / ring / (view + ".jpg"), ph.file);
                if (!fs::exists(ph.truth)) {
                    auto t = ostrel::io::load_rgba(fs::path(shared) / ring / "truth" / (view + ".png"));
                    if (!t) {
                        ADD_FAILURE() << "cannot read the truth of " << ring << "/" << view;
                        continue;
                    }
                    std::vector<std::uint8_t> truth(t->width * t->height);
                    for (std::size_t i = 0; i < truth.size(); ++i) truth[i] = t->data[4 * i] > 127 ? scene::kBody : 0;
                    save_png(ph.truth, truth_image(t->width, t->height, truth));
                }
                out.push_back(ph);
            }

    // The path-traced record photographs of each folder, copied likewise.
    // Where an object in front hides part of the vessel, the vessel is its
    // visible part and the hidden part counts as the object's. None of them
    // has a handle.
    std::vector<std::string> names;
    for (const std::string& record : split(env("OSTREL_SCENE_TABLE_RECORD"), ':')) {
        if (record.empty() || !groups.wanted("record vessels")) continue;
        if (!fs::is_directory(record)) {
            ADD_FAILURE() << "no folder " << record;
            continue;
        }
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(record))
            if (e.path().extension() == ".jpg") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            const std::string name = file.stem().string();
            const bool met = std::find(names.begin(), names.end(), name) != names.end();
            names.push_back(name);
            fs::path folder = fs::path(record).lexically_normal();
            if (folder.filename().empty()) folder = folder.parent_path();
            const std::string stem = stem_of("record vessels " + (met ? folder.filename().string() + " " : "") + name);
            if (!only.empty() && stem.find(only) == std::string::npos) continue;
            Photo ph{"record vessels", stem, photos / (stem + ".jpg"), truths / (stem + ".png"), "50", false,
                     named_elevation(name)};
            if (!fs::exists(ph.file)) fs::copy_file(file, ph.file);
            if (!fs::exists(ph.truth)) {
                const fs::path dir = fs::path(record) / "truth";
                auto whole = ostrel::io::load_rgba(dir / (name + ".png"));
                auto visible = ostrel::io::load_rgba(dir / (name + "_visible.png"));
                if (!whole) {
                    ADD_FAILURE() << "cannot read the truth of " << name;
                    continue;
                }
                std::vector<std::uint8_t> truth(whole->width * whole->height);
                for (std::size_t i = 0; i < truth.size(); ++i) {
                    const bool in = whole->data[4 * i] > 127;
                    const bool seen = visible ? visible->data[4 * i] > 127 : in;
                    truth[i] = seen ? scene::kBody : in ? scene::kObject : 0;
                }
                save_png(ph.truth, truth_image(whole->width, whole->height, truth));
            }
            out.push_back(ph);
        }
    }
    return with_crops(out, dir);
}

// ------------------------------------------------------------------ figures

// A set of flags dilated by a disc of radius 3 (the pixels within 3 of one).
std::vector<std::uint8_t> dilate3(const std::vector<std::uint8_t>& m, std::size_t w, std::size_t h) {
    std::vector<std::uint8_t> out = m;
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
            if (dx * dx + dy * dy > 9 || (dx == 0 && dy == 0)) continue;
            for (std::size_t y = 0; y < h; ++y) {
                const auto sy = static_cast<std::ptrdiff_t>(y) - dy;
                if (sy < 0 || sy >= static_cast<std::ptrdiff_t>(h)) continue;
                for (std::size_t x = 0; x < w; ++x) {
                    const auto sx = static_cast<std::ptrdiff_t>(x) - dx;
                    if (sx < 0 || sx >= static_cast<std::ptrdiff_t>(w)) continue;
                    out[y * w + x] |= m[static_cast<std::size_t>(sy) * w + static_cast<std::size_t>(sx)];
                }
            }
        }
    return out;
}

struct Truth {
    std::size_t w = 0, h = 0, vessel = 0;
    std::vector<std::uint8_t> deep_inside;  // vessel more than 3 px inside its outline
    std::vector<std::uint8_t> far_outside;  // neither vessel nor object, more than 3 px outside the outline
    std::vector<std::uint8_t> object;
    std::vector<std::uint8_t> is_vessel;
    std::vector<std::uint8_t> near_vessel;  // within 3 px of the vessel
};

std::optional<Truth> load_truth(const fs::path& path) {
    auto t = ostrel::io::load_rgba(path);
    if (!t) return std::nullopt;
    Truth out;
    out.w = t->width;
    out.h = t->height;
    const std::size_t n = out.w * out.h;
    std::vector<std::uint8_t> vessel(n), outside(n);
    out.object.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        vessel[i] = t->data[4 * i] > 127 ? 1 : 0;
        outside[i] = 1 - vessel[i];
        out.object[i] = t->data[4 * i + 1] > 127 ? 1 : 0;
        out.vessel += vessel[i];
    }
    out.near_vessel = dilate3(vessel, out.w, out.h);
    const std::vector<std::uint8_t> near_outside = dilate3(outside, out.w, out.h);
    out.deep_inside.resize(n);
    out.far_outside.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        out.deep_inside[i] = near_outside[i] ? 0 : 1;
        out.far_outside[i] = !out.near_vessel[i] && !out.object[i] ? 1 : 0;
    }
    out.is_vessel = std::move(vessel);
    return out;
}

// A mask against the truth.
struct MaskFigures {
    bool present = false;
    std::size_t missed3 = 0, beyond3 = 0, object = 0;
    double missed_share = 0.0;  // of the vessel's pixels
    // Pixels more than 3 px from the vessel (objects and shadows included),
    // as a share of the vessel's pixels; negative when not known (a table
    // written before it was counted).
    double extra_share = -1.0;
};

MaskFigures mask_figures(const fs::path& path, const Truth& truth) {
    MaskFigures f;
    if (!fs::exists(path)) return f;
    auto m = ostrel::io::load_rgba(path);
    if (!m || m->width != truth.w || m->height != truth.h) return f;
    f.present = true;
    std::size_t missed = 0, extra = 0;
    for (std::size_t i = 0; i < truth.w * truth.h; ++i) {
        const bool set = m->data[4 * i] > 127;
        f.missed3 += !set && truth.deep_inside[i] ? 1 : 0;
        f.beyond3 += set && truth.far_outside[i] ? 1 : 0;
        f.object += set && truth.object[i] ? 1 : 0;
        missed += !set && truth.is_vessel[i] ? 1 : 0;
        extra += set && !truth.near_vessel[i] ? 1 : 0;
    }
    const auto share = [&](std::size_t n) {
        return truth.vessel ? static_cast<double>(n) / static_cast<double>(truth.vessel) : 0.0;
    };
    f.missed_share = share(missed);
    f.extra_share = share(extra);
    return f;
}

// The profile mask `stitch` writes: a row for each row of the levelled
// vessel, set from its axis (the mask's middle column) out to each side.
struct Profile {
    std::vector<std::array<long, 2>> rows;  // set columns [first, end) from the middle; empty rows first == end
    std::size_t area = 0;
};

std::optional<Profile> load_profile(const fs::path& path) {
    if (!fs::exists(path)) return std::nullopt;
    auto m = ostrel::io::load_rgba(path);
    if (!m) return std::nullopt;
    Profile p;
    const auto middle = static_cast<long>(m->width / 2);
    for (std::size_t y = 0; y < m->height; ++y) {
        long first = 0, end = 0;
        bool any = false;
        for (std::size_t x = 0; x < m->width; ++x) {
            if (m->data[4 * (y * m->width + x)] <= 127) continue;
            if (!any) first = static_cast<long>(x) - middle;
            end = static_cast<long>(x) + 1 - middle;
            any = true;
        }
        p.rows.push_back({first, end});
        p.area += static_cast<std::size_t>(end - first);
    }
    return p;
}

// A stitched profile against the profile the same program makes of the
// true mask: laid over each other on their axes, at the shift up or down
// where they overlap most (a profile that lost its lower body still starts
// at the rim; one that lost its rim starts lower), the true profile's
// share the written one misses, and the written one's share beyond it.
MaskFigures profile_figures(const fs::path& written, const fs::path& reference) {
    MaskFigures f;
    const auto a = load_profile(written), t = load_profile(reference);
    if (!a || !t || t->area == 0) return f;
    f.present = true;
    std::size_t best = 0;
    const auto n = static_cast<long>(t->rows.size()), m = static_cast<long>(a->rows.size());
    for (long shift = -m; shift <= n; ++shift) {
        std::size_t overlap = 0;
        for (long i = std::max(0L, shift); i < std::min(n, m + shift); ++i) {
            const auto& r = t->rows[static_cast<std::size_t>(i)];
            const auto& q = a->rows[static_cast<std::size_t>(i - shift)];
            overlap += static_cast<std::size_t>(std::max(0L, std::min(r[1], q[1]) - std::max(r[0], q[0])));
        }
        best = std::max(best, overlap);
    }
    f.missed_share = static_cast<double>(t->area - best) / static_cast<double>(t->area);
    f.extra_share = static_cast<double>(a->area - best) / static_cast<double>(t->area);
    return f;
}

// The first line of a program's output that starts with "Error: ", without
// it and without the photograph's path before the message.
std::string error_line(const std::string& err, const std::string& photo) {
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("Error: ")) continue;
        line.erase(0, 7);
        if (line.starts_with(photo + ": ")) line.erase(0, photo.size() + 2);
        return line;
    }
    return {};
}

struct Row {
    std::string group, stem;
    int detect_status = -1, prepare_status = -1, fit_status = -1;
    std::string detect_error, prepare_error, fit_error;
    MaskFigures detected, prepared;
    std::string handles;  // "None, 0" …
    bool handle = false;  // the vessel has one
    // `stitch` with the one photograph and no mask, when asked for; its
    // mask scored as a profile (see `profile_figures`).
    bool stitched = false;
    int stitch_status = -1;
    std::string stitch_error;
    MaskFigures stitch;
    // detect-vessel's warnings of rows in doubt: how many lines, and their
    // rows ("540-722 kept; 700-760 left out").
    std::size_t warnings = 0;
    std::string warned;
};

// A mask is whole when it misses at most 5 % of the vessel.
bool whole(const MaskFigures& f) { return f.present && f.missed_share <= 0.05; }

std::string mask_text(int status, const MaskFigures& f, const std::string& error) {
    if (status != 0) return fmt::format("exit {}: {}", status, error.substr(0, 90));
    return fmt::format("missed {:6} beyond {:6} object {:6} ({:5.1f} %)", f.missed3, f.beyond3, f.object,
                       100.0 * f.missed_share);
}

std::string line_of(const Row& r) {
    std::string line = fmt::format(
        "{:<70} detect: {:<58} | prepare: {:<98} | fit: {}", r.stem, mask_text(r.detect_status, r.detected, r.detect_error),
        mask_text(r.prepare_status, r.prepared, r.prepare_error),
        r.fit_status == 0 ? "handles " + r.handles : fmt::format("exit {}: {}", r.fit_status, r.fit_error));
    if (r.warnings > 0) line += fmt::format(" | warned: {}", r.warned);
    if (r.stitched)
        line += r.stitch_status != 0 ? fmt::format(" | stitch: exit {}: {}", r.stitch_status, r.stitch_error.substr(0, 90))
                : r.stitch.present   ? fmt::format(" | stitch: missed {:5.1f} % beyond {:5.1f} %",
                                                   100.0 * r.stitch.missed_share, 100.0 * r.stitch.extra_share)
                                     : std::string(" | stitch: written, no profile of the true mask to score it");
    return line;
}

// Tab-separated fields of a row; the table file holds one a line.
std::string tsv_of(const Row& r) {
    const auto mask = [](const MaskFigures& f) {
        return fmt::format("{}\t{}\t{}\t{}\t{:.6f}", f.present ? 1 : 0, f.missed3, f.beyond3, f.object, f.missed_share);
    };
    return fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{:.6f}\t{:.6f}\t{}\t{}\t{}\t{}\t{:.6f}\t{:.6f}\t{}\t{}\tend\n",
                       r.group, r.stem, r.detect_status, r.detect_error, mask(r.detected), r.prepare_status,
                       r.prepare_error, mask(r.prepared), r.fit_status, r.fit_error, r.handles, r.handle ? 1 : 0,
                       r.detected.extra_share, r.prepared.extra_share, r.stitched ? 1 : 0, r.stitch_status,
                       r.stitch_error, r.stitch.present ? 1 : 0, r.stitch.missed_share, r.stitch.extra_share,
                       r.warnings, r.warned);
}


std::optional<Row> row_of(const std::string& line) {
    const std::vector<std::string> f = split(line, '\t');
    if (f.size() < 20) return std::nullopt;
    Row r;
    r.group = f[0];
    r.stem = f[1];
    r.detect_status = std::stoi(f[2]);
    r.detect_error = f[3];
    const auto mask = [&](std::size_t at) {
        MaskFigures m;
        m.present = f[at] == "1";
        m.missed3 = std::stoul(f[at + 1]);
        m.beyond3 = std::stoul(f[at + 2]);
        m.object = std::stoul(f[at + 3]);
        m.missed_share = std::stod(f[at + 4]);
        return m;
    };
    r.detected = mask(4);
    r.prepare_status = std::stoi(f[9]);
    r.prepare_error = f[10];
    r.prepared = mask(11);
    r.fit_status = std::stoi(f[16]);
    r.fit_error = f[17];
    r.handles = f[18];
    // Fields added later: absent from older tables.
    if (f.size() >= 29) {
        r.handle = f[19] == "1";
        r.detected.extra_share = std::stod(f[20]);
        r.prepared.extra_share = std::stod(f[21]);
        r.stitched = f[22] == "1";
        r.stitch_status = std::stoi(f[23]);
        r.stitch_error = f[24];
        r.stitch.present = f[25] == "1";
        r.stitch.missed_share = std::stod(f[26]);
        r.stitch.extra_share = std::stod(f[27]);
    }
    if (f.size() >= 31) {
        r.warnings = std::stoul(f[28]);
        r.warned = f[29];
    }
    return r;
}

std::vector<Row> read_table(const fs::path& path) {
    std::vector<Row> rows;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (auto r = row_of(line)) rows.push_back(std::move(*r));
    return rows;
}

// Counts per group of scenes.
void print_summary(const std::vector<Row>& rows) {
    struct Counts {
        std::size_t photos = 0, detected = 0, detected_whole = 0, detected_objects = 0, written = 0, written_whole = 0,
                    written_cut = 0, written_objects = 0, refused = 0, handles = 0, fit_failed = 0;
    };
    std::map<std::string, Counts> groups;
    for (const Row& r : rows) {
        for (Counts* c : {&groups[r.group], &groups["all"]}) {
            ++c->photos;
            c->detected += r.detect_status == 0 ? 1 : 0;
            c->detected_whole += r.detect_status == 0 && whole(r.detected) ? 1 : 0;
            c->detected_objects += r.detect_status == 0 && r.detected.object > 0 ? 1 : 0;
            c->written += r.prepare_status == 0 ? 1 : 0;
            c->written_whole += r.prepare_status == 0 && whole(r.prepared) ? 1 : 0;
            c->written_cut += r.prepare_status == 0 && !whole(r.prepared) ? 1 : 0;
            c->written_objects += r.prepare_status == 0 && r.prepared.object > 0 ? 1 : 0;
            c->refused += r.prepare_status != 0 ? 1 : 0;
            c->handles += r.fit_status == 0 && !r.handles.starts_with("None") ? 1 : 0;
            c->fit_failed += r.fit_status != 0 ? 1 : 0;
        }
    }
    std::printf("\n%-20s %6s | %-30s | %-44s | %s\n", "group", "photos", "detect-vessel: found (whole, objects)",
                "prepare-photo: written (whole, cut, objects), refused", "fit-proxy: handles named, failed");
    for (const auto& [name, c] : groups)
        std::printf("%-20s %6zu | %5zu (%5zu whole, %4zu objects) | %5zu (%5zu whole, %4zu cut, %4zu objects), %5zu "
                    "refused | %5zu, %zu failed\n",
                    name.c_str(), c.photos, c.detected, c.detected_whole, c.detected_objects, c.written,
                    c.written_whole, c.written_cut, c.written_objects, c.refused, c.handles, c.fit_failed);
}

// The faults the table looks for, per group and by name: masks written with
// exit 0 that miss more than 5 % of the vessel (prepare-photo; stitch with
// the photograph alone), detected masks that miss more than 5 % of it or
// keep more than 2 % beyond it, handles named on a vessel without one, and,
// given the rows of an earlier run, photographs it wrote whole that this
// run refuses (prepare-photo; stitch) and handles named where it named none.
bool cut_written(int status, const MaskFigures& f) { return status == 0 && !whole(f); }
bool detect_fault(const Row& r) {
    return r.detect_status == 0 && (!whole(r.detected) || r.detected.extra_share > 0.02);
}
bool handle_named(const Row& r) { return r.fit_status == 0 && !r.handle && !r.handles.starts_with("None"); }
// A wrong detected mask without a warning, and a right one with one.
bool detect_silent(const Row& r) { return detect_fault(r) && r.warnings == 0; }
bool detect_warned_right(const Row& r) { return r.detect_status == 0 && !detect_fault(r) && r.warnings > 0; }

void print_faults(const std::vector<Row>& rows, const std::vector<Row>* before = nullptr) {
    std::map<std::string, const Row*> earlier;
    if (before)
        for (const Row& r : *before) earlier[r.stem] = &r;
    const auto refused_whole = [&](const Row& r, bool stitch) {
        const auto it = earlier.find(r.stem);
        if (it == earlier.end()) return false;
        const Row& b = *it->second;
        return stitch ? b.stitched && r.stitched && b.stitch_status == 0 && whole(b.stitch) && r.stitch_status != 0
                      : b.prepare_status == 0 && whole(b.prepared) && r.prepare_status != 0;
    };
    const auto new_handle = [&](const Row& r) {
        const auto it = earlier.find(r.stem);
        return handle_named(r) && it != earlier.end() && it->second->fit_status == 0 &&
               it->second->handles.starts_with("None");
    };
    struct Counts {
        std::size_t photos = 0, prepare_cut = 0, stitched = 0, stitch_cut = 0, detect = 0, handles = 0,
                    prepare_refused_whole = 0, stitch_refused_whole = 0, new_handles = 0, silent = 0, warned_right = 0;
    };
    std::map<std::string, Counts> groups;
    for (const Row& r : rows)
        for (Counts* c : {&groups[r.group], &groups["all"]}) {
            ++c->photos;
            c->prepare_cut += cut_written(r.prepare_status, r.prepared) ? 1 : 0;
            c->stitched += r.stitched ? 1 : 0;
            c->stitch_cut += r.stitched && cut_written(r.stitch_status, r.stitch) ? 1 : 0;
            c->detect += detect_fault(r) ? 1 : 0;
            c->handles += handle_named(r) ? 1 : 0;
            c->prepare_refused_whole += refused_whole(r, false) ? 1 : 0;
            c->stitch_refused_whole += refused_whole(r, true) ? 1 : 0;
            c->new_handles += new_handle(r) ? 1 : 0;
            c->silent += detect_silent(r) ? 1 : 0;
            c->warned_right += detect_warned_right(r) ? 1 : 0;
        }
    std::printf("\nFaults%s\n%-24s %6s | %-21s | %-20s | %-40s | %-22s | %s\n",
                before ? " (refused: written whole by the earlier run)" : "", "group", "photos",
                "prepare: written, cut", "stitch: written, cut", "detect: wrong (>5 % missed, >2 % extra)",
                "fit: handles not there", before ? "refused: prepare, stitch; new handles" : "");
    std::printf("%-24s %6s | %21s | %20s | %40s |\n", "", "", "", "", "all, not warned; right, warned");
    for (const auto& [name, c] : groups) {
        std::printf("%-24s %6zu | %21zu | %9zu of %7zu | %18zu, %8zu; %10zu | %22zu |", name.c_str(), c.photos,
                    c.prepare_cut, c.stitch_cut, c.stitched, c.detect, c.silent, c.warned_right, c.handles);
        if (before) std::printf(" %zu, %zu; %zu", c.prepare_refused_whole, c.stitch_refused_whole, c.new_handles);
        std::printf("\n");
    }
    const auto list = [&](const char* title, const std::function<bool(const Row&)>& fault,
                          const std::function<std::string(const Row&)>& text) {
        std::printf("\n%s:\n", title);
        std::size_t n = 0;
        for (const Row& r : rows)
            if (fault(r)) {
                std::printf("  %-100s %s\n", r.stem.c_str(), text(r).c_str());
                ++n;
            }
        if (n == 0) std::printf("  none\n");
    };
    const auto shares = [](const MaskFigures& f) {
        return f.present ? fmt::format("{:5.1f} % missed, {:5.1f} % beyond", 100.0 * f.missed_share, 100.0 * f.extra_share)
                         : std::string("no mask");
    };
    list("prepare-photo: written with exit 0, missing more than 5 %",
         [](const Row& r) { return cut_written(r.prepare_status, r.prepared); },
         [&](const Row& r) { return shares(r.prepared); });
    list("stitch with the photograph alone: written with exit 0, missing more than 5 %",
         [](const Row& r) { return r.stitched && cut_written(r.stitch_status, r.stitch); },
         [&](const Row& r) { return shares(r.stitch); });
    list("detect-vessel: missing more than 5 % or keeping more than 2 % beyond the vessel", detect_fault,
         [&](const Row& r) { return shares(r.detected); });
    list("detect-vessel: wrong and not warned", detect_silent, [&](const Row& r) { return shares(r.detected); });
    list("detect-vessel: right and warned", detect_warned_right,
         [&](const Row& r) { return shares(r.detected) + ": " + r.warned; });
    list("fit-proxy: a handle named on a vessel without one", handle_named, [](const Row& r) { return r.handles; });
    if (!before) return;
    list("prepare-photo: refused, written whole by the earlier run", [&](const Row& r) { return refused_whole(r, false); },
         [](const Row& r) { return r.prepare_error.substr(0, 160); });
    list("stitch: refused, written whole by the earlier run", [&](const Row& r) { return refused_whole(r, true); },
         [](const Row& r) { return r.stitch_error.substr(0, 160); });
    list("fit-proxy: a handle named where the earlier run named none", new_handle, [](const Row& r) { return r.handles; });
}

// ------------------------------------------------------------------ running the program

struct RunFolders {
    fs::path run, det, prep, fit, stitch, log;
    explicit RunFolders(const fs::path& r)
        : run(r), det(r / "det"), prep(r / "prep"), fit(r / "fit"), stitch(r / "stitch"), log(r / "log") {}
};

// The truth's vessel as a mask image (white on black) beside it, made once.
fs::path vessel_mask(const fs::path& truth) {
    static std::mutex making;
    const fs::path path = truth.parent_path() / (truth.stem().string() + "_vessel.png");
    const std::lock_guard lock(making);
    if (fs::exists(path)) return path;
    auto t = ostrel::io::load_rgba(truth);
    if (!t) return {};
    std::vector<std::uint8_t> rgba(t->width * t->height * 4, 255);
    for (std::size_t i = 0; i < t->width * t->height; ++i)
        for (std::size_t k = 0; k < 3; ++k) rgba[4 * i + k] = t->data[4 * i] > 127 ? 255 : 0;
    const fs::path part = path.string() + ".part.png";
    if (!ostrel::io::save_png(part, Texture::create(t->width, t->height, std::move(rgba)))) return {};
    fs::rename(part, path);
    return path;
}

// `stitch` with the photograph alone and no mask, and with its true mask
// for the profile to score the first against; the view's true tilt and
// focal length given to both where known, so that the profiles share a
// frame.
std::string run_stitch(const std::string& program, const Photo& ph, const RunFolders& f, Row& r) {
    std::vector<std::string> camera;
    if (!ph.focal.empty()) camera.insert(camera.end(), {"--focal", ph.focal});
    if (ph.tilt) camera.insert(camera.end(), {"--tilt", fmt::format("{:g}", *ph.tilt)});
    const fs::path mask = f.stitch / (ph.stem + "_mask.png"), reference = f.stitch / (ph.stem + "_truth_mask.png");
    std::vector<std::string> words{"stitch", ph.file.string(), "--mask", mask.string(), "--unrolling",
                                   (f.stitch / (ph.stem + "_unrolling.png")).string()};
    words.insert(words.end(), camera.begin(), camera.end());
    const ostrel_test::Outcome alone = ostrel_test::run_program(program, words);
    r.stitched = true;
    r.stitch_status = alone.status;
    r.stitch_error = error_line(alone.err, ph.file.string());
    std::string log = fmt::format("$ stitch: exit {}\n{}", alone.status, alone.err);
    if (alone.status != 0) return log;
    const fs::path truth = vessel_mask(ph.truth);
    if (truth.empty()) return log;
    words = {"stitch", ph.file.string(), "--masks", truth.string(), "--mask", reference.string(), "--unrolling",
             (f.stitch / (ph.stem + "_truth_unrolling.png")).string()};
    words.insert(words.end(), camera.begin(), camera.end());
    const ostrel_test::Outcome exact = ostrel_test::run_program(program, words);
    r.stitch = profile_figures(mask, reference);
    return log + fmt::format("$ stitch with the true mask: exit {}\n{}", exact.status, exact.err);
}

// With `earlier` (the run's line of the photograph before, when only
// prepare-photo runs), detect-vessel and fit-proxy are not run again: their
// figures, outputs and warnings stay as they were.
Row run_photo(const std::string& program, const Photo& ph, const RunFolders& f, bool stitch, const Row* earlier = nullptr) {
    Row r;
    r.group = ph.group;
    r.stem = ph.stem;
    r.handle = ph.handle;
    const std::string file = ph.file.string();
    const fs::path prep_mask = f.prep / (ph.stem + "_mask.png");
    const ostrel_test::Outcome prep = ostrel_test::run_program(
        program, {"prepare-photo", "--photo", file, "--mask", prep_mask.string(), "--unrolling",
                  (f.prep / (ph.stem + "_unrolling.png")).string()});
    if (earlier) {
        const Row kept = r;
        r = *earlier;
        r.group = kept.group;
        r.handle = kept.handle;
        r.prepare_status = prep.status;
        r.prepare_error = error_line(prep.err, file);
        replace_text(f.log / (ph.stem + ".txt"),
                                fmt::format("$ prepare-photo: exit {}\n{}", prep.status, prep.err));
        if (const auto truth = load_truth(ph.truth)) r.prepared = mask_figures(prep_mask, *truth);
        return r;
    }
    const ostrel_test::Outcome det =
        ostrel_test::run_program(program, {"detect-vessel", file, "--out-dir", f.det.string()});
    std::vector<std::string> words{"fit-proxy", file, "--overlay", (f.fit / (ph.stem + "_proxy.png")).string()};
    if (!ph.focal.empty()) words.insert(words.end(), {"--focal", ph.focal});
    const ostrel_test::Outcome fit = ostrel_test::run_program(program, words);
    const std::string stitched = stitch ? run_stitch(program, ph, f, r) : std::string();
    replace_text(f.log / (ph.stem + ".txt"),
                            fmt::format("$ detect-vessel: exit {}\n{}$ prepare-photo: exit {}\n{}$ fit-proxy: exit {}\n{}{}",
                                        det.status, det.err, prep.status, prep.err, fit.status, fit.err, stitched));
    r.detect_status = det.status;
    r.detect_error = error_line(det.err, file);
    r.prepare_status = prep.status;
    r.prepare_error = error_line(prep.err, file);
    r.fit_status = fit.status;
    r.fit_error = error_line(fit.err, file);
    std::istringstream lines(det.err);
    for (std::string line; std::getline(lines, line);) {
        std::smatch w;
        if (!std::regex_search(line, w, std::regex(R"(rows (\d+)\D{1,3}(\d+)(,| of the mask may be))"))) continue;
        if (line.find("check the mask there") == std::string::npos) continue;
        ++r.warnings;
        r.warned += fmt::format("{}{}-{} {}", r.warned.empty() ? "" : "; ", w[1].str(), w[2].str(),
                                w[3].str() == "," ? "left out" : "kept");
    }
    std::smatch m;
    if (std::regex_search(fit.err, m, std::regex(R"(handles: (\w+), (\d+) pixels)"))) r.handles = m[1].str() + ", " + m[2].str();
    if (const auto truth = load_truth(ph.truth)) {
        r.detected = mask_figures(f.det / (ph.stem + "_mask.png"), *truth);
        r.prepared = mask_figures(prep_mask, *truth);
    }
    return r;
}

TEST(SceneTable, DISABLED_RunsTheProgramOnEveryPhotograph) {
    const fs::path dir = fs::absolute(env("OSTREL_SCENE_TABLE_DIR", "scene_table"));
    const std::string program = env("OSTREL_SCENE_TABLE_PROGRAM", OSTREL2_EXE);
    const std::string label = run_label(env("OSTREL_SCENE_TABLE_RUN"), program);
    const std::string only = env("OSTREL_SCENE_TABLE_ROWS");
    Groups groups;
    for (const std::string& g : split(env("OSTREL_SCENE_TABLE_GROUPS"), ','))
        if (!g.empty()) groups.names.push_back(g);
    const bool partial = !only.empty() || !groups.names.empty();
    const bool stitch = !env("OSTREL_SCENE_TABLE_STITCH").empty() && env("OSTREL_SCENE_TABLE_STITCH") != "0";
    const std::size_t jobs = table_driver::jobs("OSTREL_SCENE_TABLE_JOBS");
    // Only prepare-photo, the rest kept from the run's earlier lines (a run
    // folder copied from another run's, say, to try a change of the
    // single-photograph check alone).
    const bool prepare_only = !env("OSTREL_SCENE_TABLE_PREPARE_ONLY").empty();

    const auto started = std::chrono::steady_clock::now();
    const std::vector<Photo> photos = photographs(dir, only, groups);
    const auto rendered = std::chrono::steady_clock::now();
    std::printf("%zu photographs ready in %.0f s; running %s into %s\n", photos.size(),
                std::chrono::duration<double>(rendered - started).count(), program.c_str(), (dir / label).c_str());

    // A run of some photographs replaces their outputs and lines in the run
    // folder and keeps the others'; a run of all starts the folder afresh.
    const RunFolders folders(dir / label);
    for (const fs::path& p : {folders.det, folders.prep, folders.fit, folders.stitch, folders.log}) {
        if (!partial) fs::remove_all(p);
        fs::create_directories(p);
    }
    std::map<std::string, Row> earlier;
    if (prepare_only)
        for (Row& r : read_table(folders.run / "table.tsv")) earlier[r.stem] = std::move(r);
    for (const Photo& ph : photos) {
        if (prepare_only && earlier.count(ph.stem)) {
            fs::remove(folders.prep / (ph.stem + "_mask.png"));
            fs::remove(folders.prep / (ph.stem + "_unrolling.png"));
            continue;
        }
        for (const fs::path& p : {folders.det / (ph.stem + "_mask.png"), folders.prep / (ph.stem + "_mask.png"),
                                  folders.prep / (ph.stem + "_unrolling.png"), folders.fit / (ph.stem + "_proxy.png"),
                                  folders.stitch / (ph.stem + "_mask.png"), folders.stitch / (ph.stem + "_unrolling.png"),
                                  folders.stitch / (ph.stem + "_truth_mask.png"),
                                  folders.stitch / (ph.stem + "_truth_unrolling.png"), folders.log / (ph.stem + ".txt")})
            fs::remove(p);
    }
    std::vector<Row> rows(photos.size());
    std::mutex printing;
    at_once(photos.size(), jobs, [&](std::size_t i) {
        const auto it = prepare_only ? earlier.find(photos[i].stem) : earlier.end();
        rows[i] = run_photo(program, photos[i], folders, stitch && it == earlier.end(),
                            it == earlier.end() ? nullptr : &it->second);
        const std::lock_guard lock(printing);
        std::printf("%s\n", line_of(rows[i]).c_str());
        std::fflush(stdout);
    });

    if (partial) {
        // The earlier run's lines of photographs not run now, but for those
        // whose photograph is gone (a scene since renamed).
        std::vector<Row> kept;
        for (Row& r : read_table(folders.run / "table.tsv"))
            if (std::none_of(photos.begin(), photos.end(), [&](const Photo& ph) { return ph.stem == r.stem; }) &&
                (fs::exists(dir / "photos" / (r.stem + ".png")) || fs::exists(dir / "photos" / (r.stem + ".jpg"))))
                kept.push_back(std::move(r));
        rows.insert(rows.begin(), kept.begin(), kept.end());
    }
    std::string table;
    for (const Row& r : rows) table += tsv_of(r);
    replace_text(folders.run / "table.tsv", table);
    print_summary(rows);
    const std::string before_run = env("OSTREL_SCENE_TABLE_BEFORE");
    const std::vector<Row> before = before_run.empty() ? std::vector<Row>{} : read_table(dir / before_run / "table.tsv");
    print_faults(rows, before_run.empty() ? nullptr : &before);
    std::printf("%zu photographs in %.0f s; the table is %s\n", photos.size(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                (folders.run / "table.tsv").c_str());
}

// A stitched profile is scored against the true one at the shift where
// they overlap most: one that lost its lower body, one cropped to start
// below the rim (so that its rows begin lower down the vessel), one wider
// than the truth, and one the same but for its margins.
TEST(SceneTable, ScoresAStitchedProfileAtTheShiftWhereItOverlapsTheTrueOneMost) {
    const fs::path dir = ostrel_test::fresh_test_folder("scene_table_profile");
    // A profile mask: rows of the given half-widths about the middle
    // column, 8 rows of margin above and below, `extra` columns each side.
    const auto profile = [&](const std::string& name, const std::vector<long>& halves, std::size_t extra) {
        long widest = 0;
        for (const long h : halves) widest = std::max(widest, h);
        const std::size_t w = 2 * static_cast<std::size_t>(widest) + 16 + 2 * extra, h = halves.size() + 16;
        std::vector<std::uint8_t> rgba(w * h * 4, 0);
        for (std::size_t y = 0; y < halves.size(); ++y)
            for (std::size_t x = w / 2 - static_cast<std::size_t>(halves[y]); x < w / 2 + static_cast<std::size_t>(halves[y]); ++x)
                std::fill_n(rgba.begin() + static_cast<std::ptrdiff_t>(4 * ((y + 8) * w + x)), 3, std::uint8_t{255});
        for (std::size_t i = 0; i < w * h; ++i) rgba[4 * i + 3] = 255;
        const fs::path path = dir / (name + ".png");
        EXPECT_TRUE(ostrel::io::save_png(path, Texture::create(w, h, std::move(rgba))));
        return path;
    };
    // The truth: 100 rows, 40 wide over the upper half, 20 below.
    std::vector<long> truth(100, 20);
    std::fill(truth.begin() + 50, truth.end(), 10);
    const fs::path reference = profile("truth", truth, 0);
    struct Case {
        std::string name;
        std::vector<long> halves;
        std::size_t extra;
        double missed, beyond;
    };
    const std::vector<Case> cases{
        {"lower body lost", std::vector<long>(truth.begin(), truth.begin() + 50), 0, 1000.0 / 3000.0, 0.0},
        {"rim lost", std::vector<long>(truth.begin() + 30, truth.end()), 0, 1200.0 / 3000.0, 0.0},
        {"wider", std::vector<long>(100, 22), 0, 0.0, (50.0 * 4.0 + 50.0 * 24.0) / 3000.0},
        {"same", truth, 5, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        const MaskFigures f = profile_figures(profile(c.name, c.halves, c.extra), reference);
        ASSERT_TRUE(f.present) << c.name;
        EXPECT_NEAR(f.missed_share, c.missed, 1e-9) << c.name;
        EXPECT_NEAR(f.extra_share, c.beyond, 1e-9) << c.name;
    }
    EXPECT_FALSE(profile_figures(dir / "none.png", reference).present);
    fs::remove_all(dir);
}

// ------------------------------------------------------------------ comparing two runs

// What changed between two runs of one photograph, in a few words; empty
// when every output file is the same byte for byte.
std::string change_of(const Row& a, const Row& b, const RunFolders& fa, const RunFolders& fb) {
    std::vector<std::string> changes;
    const std::string& s = a.stem;
    if (!same_bytes(fa.det / (s + "_mask.png"), fb.det / (s + "_mask.png")) || a.detect_status != b.detect_status)
        changes.push_back("detect mask");
    if (a.prepare_status != b.prepare_status)
        changes.push_back(a.prepare_status == 0 ? "prepare written -> refused" : "prepare refused -> written");
    else if (a.prepare_status != 0 && a.prepare_error != b.prepare_error)
        changes.push_back("prepare message");
    else if (!same_bytes(fa.prep / (s + "_mask.png"), fb.prep / (s + "_mask.png")) ||
             !same_bytes(fa.prep / (s + "_unrolling.png"), fb.prep / (s + "_unrolling.png")))
        changes.push_back("prepare mask");
    if (a.handles != b.handles || a.fit_status != b.fit_status) changes.push_back("fit handles");
    else if (!same_bytes(fa.fit / (s + "_proxy.png"), fb.fit / (s + "_proxy.png")))
        changes.push_back("fit overlay");
    if (a.stitched && b.stitched) {
        if (a.stitch_status != b.stitch_status)
            changes.push_back(a.stitch_status == 0 ? "stitch written -> refused" : "stitch refused -> written");
        else if (a.stitch_status != 0 && a.stitch_error != b.stitch_error)
            changes.push_back("stitch message");
        else if (!same_bytes(fa.stitch / (s + "_mask.png"), fb.stitch / (s + "_mask.png")))
            changes.push_back("stitch mask");
    }
    std::string out;
    for (const std::string& c : changes) out += (out.empty() ? "" : ", ") + c;
    return out;
}

TEST(SceneTable, DISABLED_ComparesTwoRuns) {
    const fs::path dir = fs::absolute(env("OSTREL_SCENE_TABLE_DIR", "scene_table"));
    const std::vector<std::string> names = split(env("OSTREL_SCENE_TABLE_COMPARE"), ' ');
    ASSERT_EQ(names.size(), 2u) << "OSTREL_SCENE_TABLE_COMPARE names two runs";
    const RunFolders fa(dir / names[0]), fb(dir / names[1]);
    const std::vector<Row> a = read_table(fa.run / "table.tsv"), b = read_table(fb.run / "table.tsv");
    std::map<std::string, const Row*> in_b;
    for (const Row& r : b) in_b[r.stem] = &r;
    struct Counts {
        std::size_t both = 0, same = 0;
        std::map<std::string, std::size_t> changes;
    };
    std::map<std::string, Counts> groups;
    for (const Row& r : a) {
        const auto it = in_b.find(r.stem);
        if (it == in_b.end()) continue;
        const std::string change = change_of(r, *it->second, fa, fb);
        for (Counts* c : {&groups[r.group], &groups["all"]}) {
            ++c->both;
            if (change.empty())
                ++c->same;
            else
                ++c->changes[change];
        }
        if (change.empty()) continue;
        std::printf("%s\n  %s\n  %s\n  changed: %s\n", r.stem.c_str(), line_of(r).substr(71).c_str(),
                    line_of(*it->second).substr(71).c_str(), change.c_str());
    }
    std::printf("\n%s against %s\n", names[0].c_str(), names[1].c_str());
    for (const auto& [group, c] : groups) {
        std::printf("%-20s %5zu photographs, %5zu the same byte for byte\n", group.c_str(), c.both, c.same);
        for (const auto& [change, n] : c.changes) std::printf("%26s %5zu: %s\n", "", n, change.c_str());
    }
    std::printf("\n%s:", names[0].c_str());
    print_summary(a);
    print_faults(a);
    std::printf("\n%s:", names[1].c_str());
    print_summary(b);
    print_faults(b, &a);
}

}  // namespace scene_table
