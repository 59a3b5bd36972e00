// The scene table: every synthetic scene that the detection and studio tests
// render, as PNG and as JPEG (quality 85), with its exact truth, the record
// photographs (a vessel with a scale bar, a label card, a stand, a lamp or a
// second vessel) and the cut ones (light paint as light as the backdrop),
// forms cut by light paint or with gaps and objects of their own
// (scene_forms.hpp), and, when their folders are named, the path-traced
// photographs of the dark glazed vase and of the record vessels. A program
// runs detect-vessel, prepare-photo and fit-proxy on each photograph, keeps
// every output file, and writes one line a photograph of figures against
// the truth. A driver for comparing versions
// of the detection and the uniform-background masks, not a check: disabled
// unless asked for (--gtest_also_run_disabled_tests).
//
//   OSTREL_SCENE_TABLE_DIR      the table's folder (default "scene_table" in the current folder);
//                               photos/ and truth/ are kept, so a second run renders nothing
//   OSTREL_SCENE_TABLE_PROGRAM  the program (default the ostrel2 built with these tests)
//   OSTREL_SCENE_TABLE_RUN      the run's folder name (default: the program's path, '/' as '_')
//   OSTREL_SCENE_TABLE_SHARED   the folder holding ring8_e00_f50/ and ring8_e10_f50/ of the
//                               path-traced vase; without it those 16 photographs are left out
//   OSTREL_SCENE_TABLE_RECORD   the folder of path-traced record photographs (NAME.jpg with
//                               truth/NAME.png and, where an object in front hides some of the
//                               vessel, truth/NAME_visible.png); without it they are left out
//   OSTREL_SCENE_TABLE_ROWS     only photographs whose file stem contains this; their outputs and
//                               lines replace those of an earlier run of the same name
//   OSTREL_SCENE_TABLE_JOBS     programs run at once (default 3)
//
// SceneTable.DISABLED_RunsTheProgramOnEveryPhotograph writes RUN/table.tsv
// and prints it with a summary per group of scenes.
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
};

std::string focal_of(const scene::Camera& c) {
    if (!std::isfinite(c.focal)) return "inf";
    const double diagonal = std::hypot(static_cast<double>(c.width), static_cast<double>(c.height));
    return fmt::format("{:.2f}", c.focal * kFilmDiagonal / diagonal);
}

Source ring_source(std::string group, std::string name, scene::RingOptions o, std::string focal = "50") {
    const std::size_t n = o.azimuths.empty() ? o.views : o.azimuths.size();
    return {std::move(group), std::move(name), n, std::move(focal), true, [o] {
                std::vector<Shot> shots;
                for (scene::RingView& v : scene::render_ring(o).views)
                    shots.push_back({std::move(v.rendered.photo), std::move(v.rendered.truth)});
                return shots;
            }};
}

Source scene_source(std::string group, const scene::NamedScene& s) {
    return {std::move(group), s.name, 1, focal_of(s.scene.camera), s.scene.backdrop != scene::Backdrop::Transparent,
            [sc = s.scene] {
                scene::Rendered r = scene::render(sc);
                std::vector<Shot> shots;
                shots.push_back({std::move(r.photo), std::move(r.truth)});
                return shots;
            }};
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
    // or under the foot.
    for (const scene_forms::Form& f : scene_forms::forms())
        out.push_back({"forms", f.name, 1, f.focal, true, [f] {
                           auto [photo, truth] = f.render();
                           std::vector<Shot> shots;
                           shots.push_back({std::move(photo), std::move(truth)});
                           return shots;
                       }});
    return out;
}

// ------------------------------------------------------------------ photographs on disk

struct Photo {
    std::string group;
    std::string stem;  // file stem of the photograph, unique in the table
    fs::path file;
    fs::path truth;
    std::string focal;
};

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

// Renders what is missing of the table's photographs (sources at once on
// a few threads, each rendering on the data-parallel pool) and lists them.
std::vector<Photo> photographs(const fs::path& dir, const std::string& only) {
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
        Pending p{&s, {}};
        bool wanted = false, missing = false;
        for (std::size_t k = 0; k < s.views; ++k) {
            const std::string stem =
                stem_of(s.group + " " + s.name + (s.views > 1 ? fmt::format(" v{}", k) : std::string()));
            wanted = wanted || only.empty() || stem.find(only) != std::string::npos;
            for (const bool jpeg : {false, true}) {
                if (jpeg && !s.jpeg) continue;
                Photo ph{s.group, stem + (jpeg ? "_q85" : ""), photos / (stem + (jpeg ? "_q85.jpg" : ".png")),
                         truths / (stem + ".png"), s.focal};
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
    if (!shared.empty())
        for (const char* ring : {"ring8_e00_f50", "ring8_e10_f50"})
            for (int k = 0; k < 8; ++k) {
                const std::string view = fmt::format("view_{:02}", k);
                const std::string stem = stem_of(std::string("shared ") + ring + " " + view);
                if (!only.empty() && stem.find(only) == std::string::npos) continue;
                Photo ph{"shared", stem, photos / (stem + ".jpg"), truths / (stem + ".png"), ""};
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

    // The path-traced record photographs, copied likewise. Where an object
    // in front hides part of the vessel, the vessel is its visible part and
    // the hidden part counts as the object's.
    const std::string record = env("OSTREL_SCENE_TABLE_RECORD");
    if (!record.empty() && fs::is_directory(record)) {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(record))
            if (e.path().extension() == ".jpg") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            const std::string name = file.stem().string();
            const std::string stem = stem_of("record vessels " + name);
            if (!only.empty() && stem.find(only) == std::string::npos) continue;
            Photo ph{"record vessels", stem, photos / (stem + ".jpg"), truths / (stem + ".png"), "50"};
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
    return out;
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
    const std::vector<std::uint8_t> near_vessel = dilate3(vessel, out.w, out.h);
    const std::vector<std::uint8_t> near_outside = dilate3(outside, out.w, out.h);
    out.deep_inside.resize(n);
    out.far_outside.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        out.deep_inside[i] = near_outside[i] ? 0 : 1;
        out.far_outside[i] = !near_vessel[i] && !out.object[i] ? 1 : 0;
    }
    out.is_vessel = std::move(vessel);
    return out;
}

// A mask against the truth.
struct MaskFigures {
    bool present = false;
    std::size_t missed3 = 0, beyond3 = 0, object = 0;
    double missed_share = 0.0;  // of the vessel's pixels
};

MaskFigures mask_figures(const fs::path& path, const Truth& truth) {
    MaskFigures f;
    if (!fs::exists(path)) return f;
    auto m = ostrel::io::load_rgba(path);
    if (!m || m->width != truth.w || m->height != truth.h) return f;
    f.present = true;
    std::size_t missed = 0;
    for (std::size_t i = 0; i < truth.w * truth.h; ++i) {
        const bool set = m->data[4 * i] > 127;
        f.missed3 += !set && truth.deep_inside[i] ? 1 : 0;
        f.beyond3 += set && truth.far_outside[i] ? 1 : 0;
        f.object += set && truth.object[i] ? 1 : 0;
        missed += !set && truth.is_vessel[i] ? 1 : 0;
    }
    f.missed_share = truth.vessel ? static_cast<double>(missed) / static_cast<double>(truth.vessel) : 0.0;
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
};

// A mask is whole when it misses at most 5 % of the vessel.
bool whole(const MaskFigures& f) { return f.present && f.missed_share <= 0.05; }

std::string mask_text(int status, const MaskFigures& f, const std::string& error) {
    if (status != 0) return fmt::format("exit {}: {}", status, error.substr(0, 90));
    return fmt::format("missed {:6} beyond {:6} object {:6} ({:5.1f} %)", f.missed3, f.beyond3, f.object,
                       100.0 * f.missed_share);
}

std::string line_of(const Row& r) {
    return fmt::format("{:<70} detect: {:<58} | prepare: {:<98} | fit: {}", r.stem,
                       mask_text(r.detect_status, r.detected, r.detect_error),
                       mask_text(r.prepare_status, r.prepared, r.prepare_error),
                       r.fit_status == 0 ? "handles " + r.handles : fmt::format("exit {}: {}", r.fit_status, r.fit_error));
}

// Tab-separated fields of a row; the table file holds one a line.
std::string tsv_of(const Row& r) {
    const auto mask = [](const MaskFigures& f) {
        return fmt::format("{}\t{}\t{}\t{}\t{:.6f}", f.present ? 1 : 0, f.missed3, f.beyond3, f.object, f.missed_share);
    };
    return fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\tend\n", r.group, r.stem, r.detect_status,
                       r.detect_error, mask(r.detected), r.prepare_status, r.prepare_error, mask(r.prepared),
                       r.fit_status, r.fit_error, r.handles);
}

std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, sep)) out.push_back(field);
    return out;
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

// ------------------------------------------------------------------ running the program

struct RunFolders {
    fs::path run, det, prep, fit, log;
    explicit RunFolders(const fs::path& r)
        : run(r), det(r / "det"), prep(r / "prep"), fit(r / "fit"), log(r / "log") {}
};

Row run_photo(const std::string& program, const Photo& ph, const RunFolders& f) {
    Row r;
    r.group = ph.group;
    r.stem = ph.stem;
    const std::string file = ph.file.string();
    const ostrel_test::Outcome det =
        ostrel_test::run_program(program, {"detect-vessel", file, "--out-dir", f.det.string()});
    const fs::path prep_mask = f.prep / (ph.stem + "_mask.png");
    const ostrel_test::Outcome prep = ostrel_test::run_program(
        program, {"prepare-photo", "--photo", file, "--mask", prep_mask.string(), "--unrolling",
                  (f.prep / (ph.stem + "_unrolling.png")).string()});
    std::vector<std::string> words{"fit-proxy", file, "--overlay", (f.fit / (ph.stem + "_proxy.png")).string()};
    if (!ph.focal.empty()) words.insert(words.end(), {"--focal", ph.focal});
    const ostrel_test::Outcome fit = ostrel_test::run_program(program, words);
    ostrel_test::write_text(f.log / (ph.stem + ".txt"),
                            fmt::format("$ detect-vessel: exit {}\n{}$ prepare-photo: exit {}\n{}$ fit-proxy: exit {}\n{}",
                                        det.status, det.err, prep.status, prep.err, fit.status, fit.err));
    r.detect_status = det.status;
    r.detect_error = error_line(det.err, file);
    r.prepare_status = prep.status;
    r.prepare_error = error_line(prep.err, file);
    r.fit_status = fit.status;
    r.fit_error = error_line(fit.err, file);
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
    const std::size_t jobs = table_driver::jobs("OSTREL_SCENE_TABLE_JOBS");

    const auto started = std::chrono::steady_clock::now();
    const std::vector<Photo> photos = photographs(dir, only);
    const auto rendered = std::chrono::steady_clock::now();
    std::printf("%zu photographs ready in %.0f s; running %s into %s\n", photos.size(),
                std::chrono::duration<double>(rendered - started).count(), program.c_str(), (dir / label).c_str());

    // A run of some photographs replaces their outputs and lines in the run
    // folder and keeps the others'; a run of all starts the folder afresh.
    const RunFolders folders(dir / label);
    for (const fs::path& p : {folders.det, folders.prep, folders.fit, folders.log}) {
        if (only.empty()) fs::remove_all(p);
        fs::create_directories(p);
    }
    for (const Photo& ph : photos)
        for (const fs::path& p : {folders.det / (ph.stem + "_mask.png"), folders.prep / (ph.stem + "_mask.png"),
                                  folders.prep / (ph.stem + "_unrolling.png"), folders.fit / (ph.stem + "_proxy.png"),
                                  folders.log / (ph.stem + ".txt")})
            fs::remove(p);
    std::vector<Row> rows(photos.size());
    std::mutex printing;
    at_once(photos.size(), jobs, [&](std::size_t i) {
        rows[i] = run_photo(program, photos[i], folders);
        const std::lock_guard lock(printing);
        std::printf("%s\n", line_of(rows[i]).c_str());
        std::fflush(stdout);
    });

    if (!only.empty()) {
        std::vector<Row> kept;
        for (Row& r : read_table(folders.run / "table.tsv"))
            if (std::none_of(photos.begin(), photos.end(), [&](const Photo& ph) { return ph.stem == r.stem; }))
                kept.push_back(std::move(r));
        rows.insert(rows.begin(), kept.begin(), kept.end());
    }
    std::string table;
    for (const Row& r : rows) table += tsv_of(r);
    ostrel_test::write_text(folders.run / "table.tsv", table);
    print_summary(rows);
    std::printf("%zu photographs in %.0f s; the table is %s\n", photos.size(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                (folders.run / "table.tsv").c_str());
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
    std::printf("\n%s:", names[1].c_str());
    print_summary(b);
}

}  // namespace scene_table
