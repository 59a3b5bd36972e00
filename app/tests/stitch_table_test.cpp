// The stitch table: rings of photographs with the true azimuth of every
// view, stitched by a program whole, in subsets, with another reference and
// together, with their exact silhouettes as masks and with --detect-vessel.
// Per run it writes a line of what the report says against the truth: how
// many views stand more than 5° from their side (each measured against the
// reference, as the report places it), which views a warning names as
// misplaced and how many of those stand right, whether a warning speaks of
// the placement as a whole, and whether a loop closure figure is printed.
// A driver for comparing versions of the stitch's report, not a check:
// disabled unless asked for (--gtest_also_run_disabled_tests).
//
// The rings: twelve views 30° apart, 5° from above, of vases whose only
// repeating pattern is a zig-zag band of 10, 14, 18 or 24 teeth, and of one
// with a plain back; a jar glazed dark with a white zig-zag band and a row
// of white dots, in rings of 8 views level, 12 from 5° above and 8 from 10°
// above, alone and together; and, when their folder is named, the
// path-traced rings of the dark glazed vase.
//
//   OSTREL_STITCH_TABLE_DIR      the table's folder (default "stitch_table" in the current folder);
//                                photos/ is kept, so a second run renders nothing
//   OSTREL_STITCH_TABLE_PROGRAM  the program (default the ostrel2 built with these tests)
//   OSTREL_STITCH_TABLE_RUN      the run's folder name (default: the program's path, '/' as '_')
//   OSTREL_STITCH_TABLE_SHARED   the folder holding ring8_e00_f50/ and ring8_e10_f50/ of the
//                                path-traced vase (photographs, truth/ masks and truth/ JSON
//                                files); without it those runs are left out
//   OSTREL_STITCH_TABLE_ROWS     only runs whose name contains this; their lines replace those
//                                of an earlier run of the same name
//   OSTREL_STITCH_TABLE_JOBS     programs run at once (default 3)
//
// StitchTable.DISABLED_RunsTheProgramOnEveryRing writes RUN/table.tsv, the
// report of every run in RUN/log/ and its mask and unrolling in RUN/out/,
// and prints the table with a summary per group of runs.
// StitchTable.DISABLED_ComparesTwoRuns, with OSTREL_STITCH_TABLE_COMPARE="RUN_A RUN_B",
// reads each run's report anew and prints both summaries, the runs whose
// lines differ side by side, and the runs with true masks whose mask,
// unrolling or placement is not the same byte for byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <numbers>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "ostrel/app/io.hpp"
#include "ostrel_test/files.hpp"
#include "ostrel_test/process.hpp"
#include "ostrel_test/scene.hpp"
#include "table_driver.hpp"

namespace stitch_table {

using table_driver::at_once;
using table_driver::env;
using table_driver::run_label;
using table_driver::same_bytes;

namespace fs = std::filesystem;
namespace scene = ostrel_test::scene;

constexpr double kDeg = std::numbers::pi / 180.0;
// A view further than this from its side is off.
constexpr double kOffDeg = 5.0;

std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> out;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, sep);) out.push_back(field);
    if (!line.empty() && line.back() == sep) out.emplace_back();
    return out;
}

// ------------------------------------------------------------------ the rings

// One photograph of a ring on disk, with its exact silhouette and the
// camera's true azimuth round the vessel.
struct Shot {
    fs::path photo;
    fs::path mask;
    double azimuth_deg = 0.0;
};

struct Ring {
    std::string name;
    std::vector<Shot> shots;
};

// A drawn ring: rendered once into photos/NAME/, then read from there.
struct DrawnRing {
    std::string name;
    scene::RingOptions options;
};

scene::RingOptions zigzag_vase(int teeth) {
    scene::RingOptions o = scene::studio_ring(scene::Shape::Vase, 0.3, 5.0, 0.0, scene::Backdrop::Sweep, 12, 800);
    o.texture.zigzag = scene::ZigzagBand{.teeth = teeth};
    return o;
}

scene::RingOptions plain_back_vase() {
    scene::RingOptions o = scene::studio_ring(scene::Shape::Vase, 0.3, 5.0, 0.0, scene::Backdrop::Sweep, 12, 800);
    o.texture.plain_arc = std::array<double, 2>{120.0 * kDeg, 210.0 * kDeg};
    return o;
}

std::vector<DrawnRing> drawn_rings() {
    std::vector<DrawnRing> out;
    for (const int teeth : {10, 14, 18, 24}) out.push_back({fmt::format("zigzag{}", teeth), zigzag_vase(teeth)});
    out.push_back({"plainback", plain_back_vase()});
    out.push_back({"jar_r8e00", scene::banded_jar_ring(8, 0.0)});
    out.push_back({"jar_r12e05", scene::banded_jar_ring(12, 5.0)});
    out.push_back({"jar_r8e10", scene::banded_jar_ring(8, 10.0)});
    return out;
}

void save_png(const fs::path& path, const ostrel::Texture& t) {
    const fs::path part = path.string() + ".part.png";
    ASSERT_TRUE(ostrel::io::save_png(part, t)) << path;
    fs::rename(part, path);
}

// The ring's photographs, rendered when missing: NAME_view_KK.png, its
// mask in truth/ and its azimuth in truth/NAME_view_KK.txt.
Ring drawn_ring(const fs::path& dir, const DrawnRing& d) {
    const fs::path folder = dir / "photos" / d.name;
    const std::size_t n = d.options.azimuths.empty() ? d.options.views : d.options.azimuths.size();
    const auto stem = [&](std::size_t k) { return fmt::format("{}_view_{:02}", d.name, k); };
    const auto done = [&] { return fs::exists(folder / "truth" / (stem(n - 1) + ".txt")); };
    if (!done()) {
        fs::create_directories(folder / "truth");
        const scene::Ring ring = scene::render_ring(d.options);
        for (std::size_t k = 0; k < ring.views.size(); ++k) {
            save_png(folder / (stem(k) + ".png"), ring.views[k].rendered.photo);
            save_png(folder / "truth" / (stem(k) + ".png"), scene::mask_texture(ring.views[k]));
            ostrel_test::write_text(folder / "truth" / (stem(k) + ".txt"),
                                    fmt::format("{:.6f}\n", ring.views[k].azimuth / kDeg));
        }
    }
    Ring out{d.name, {}};
    for (std::size_t k = 0; k < n; ++k)
        out.shots.push_back({folder / (stem(k) + ".png"), folder / "truth" / (stem(k) + ".png"),
                             std::stod(ostrel_test::read_text(folder / "truth" / (stem(k) + ".txt")))});
    return out;
}

// A path-traced ring: view_KK.jpg with truth/view_KK.png and the camera's
// azimuth in truth/view_KK.json.
std::optional<Ring> shared_ring(const fs::path& folder, const std::string& name) {
    Ring out{name, {}};
    for (std::size_t k = 0;; ++k) {
        const std::string stem = fmt::format("view_{:02}", k);
        const fs::path json = folder / "truth" / (stem + ".json");
        if (!fs::exists(json)) break;
        const std::string text = ostrel_test::read_text(json);
        std::smatch m;
        if (!std::regex_search(text, m, std::regex("\"azimuth_deg\"\\s*:\\s*(-?[0-9.]+)"))) return std::nullopt;
        out.shots.push_back({folder / (stem + ".jpg"), folder / "truth" / (stem + ".png"), std::stod(m[1].str())});
    }
    if (out.shots.empty()) return std::nullopt;
    return out;
}

// ------------------------------------------------------------------ the runs

struct StitchRun {
    std::string group;
    std::string name;  // unique in the table, a file stem
    std::vector<Shot> shots;
    std::size_t reference = 0;
    bool detect = false;
};

std::vector<Shot> all_of(const std::vector<const Ring*>& rings) {
    std::vector<Shot> out;
    for (const Ring* r : rings) out.insert(out.end(), r->shots.begin(), r->shots.end());
    return out;
}

// The runs of one set of rings: all views, with reference 3 and 5, every
// other view (from the first and from the second), and each view removed
// (all of them, or only those in `removed`).
void add_runs(std::vector<StitchRun>& runs, const std::string& group, const std::string& name,
              const std::vector<const Ring*>& rings, const std::vector<std::size_t>& references,
              std::optional<std::vector<std::size_t>> removed) {
    const std::vector<Shot> all = all_of(rings);
    struct Subset {
        std::string name;
        std::vector<Shot> shots;
        std::size_t reference = 0;
    };
    std::vector<Subset> subsets{{"all", all, 0}};
    for (const std::size_t r : references) subsets.push_back({fmt::format("ref{}", r), all, r});
    for (const std::size_t first : {0u, 1u}) {
        std::vector<Shot> every;
        for (std::size_t k = first; k < all.size(); k += 2) every.push_back(all[k]);
        subsets.push_back({first == 0 ? "even" : "odd", every, 0});
    }
    std::vector<std::size_t> drop;
    if (removed) drop = *removed;
    else
        for (std::size_t k = 0; k < all.size(); ++k) drop.push_back(k);
    for (const std::size_t k : drop) {
        std::vector<Shot> less = all;
        less.erase(less.begin() + static_cast<std::ptrdiff_t>(k));
        subsets.push_back({fmt::format("without{:02}", k), less, 0});
    }
    for (const bool detect : {false, true})
        for (const Subset& s : subsets)
            runs.push_back({group, fmt::format("{}_{}_{}", name, s.name, detect ? "detect" : "true"), s.shots,
                            s.reference, detect});
}

std::vector<StitchRun> table_runs(const fs::path& dir) {
    static std::deque<Ring> rings;  // kept for the runs' lifetime; a deque keeps them in place
    rings.clear();
    const std::string shared = env("OSTREL_STITCH_TABLE_SHARED");
    std::vector<StitchRun> runs;
    if (!shared.empty()) {
        const auto e00 = shared_ring(fs::path(shared) / "ring8_e00_f50", "e00");
        const auto e10 = shared_ring(fs::path(shared) / "ring8_e10_f50", "e10");
        if (e00 && e10) {
            const Ring* a = &rings.emplace_back(*e00);
            const Ring* b = &rings.emplace_back(*e10);
            add_runs(runs, "shared", "vase_e00", {a}, {3, 5}, std::nullopt);
            add_runs(runs, "shared", "vase_e10", {b}, {3, 5}, std::nullopt);
            add_runs(runs, "shared", "vase_both", {a, b}, {3, 5}, std::nullopt);
        } else {
            ADD_FAILURE() << "no path-traced rings in " << shared;
        }
    }
    const std::vector<DrawnRing> drawn = drawn_rings();
    std::map<std::string, const Ring*> by_name;
    for (const DrawnRing& d : drawn) {
        by_name[d.name] = &rings.emplace_back(drawn_ring(dir, d));
    }
    for (const int teeth : {10, 14, 18, 24}) {
        const std::string name = fmt::format("zigzag{}", teeth);
        add_runs(runs, "zigzag twelve", name, {by_name[name]}, {5}, std::vector<std::size_t>{6});
    }
    add_runs(runs, "plain back twelve", "plainback", {by_name["plainback"]}, {5}, std::vector<std::size_t>{6});
    for (const char* name : {"jar_r8e00", "jar_r12e05", "jar_r8e10"})
        add_runs(runs, "banded jar", name, {by_name[name]}, {3}, std::vector<std::size_t>{1});
    add_runs(runs, "banded jar", "jar_r8e00_r8e10", {by_name["jar_r8e00"], by_name["jar_r8e10"]}, {5},
             std::vector<std::size_t>{2});
    add_runs(runs, "banded jar", "jar_three_rings",
             {by_name["jar_r8e00"], by_name["jar_r12e05"], by_name["jar_r8e10"]}, {5}, std::vector<std::size_t>{6});
    return runs;
}

// ------------------------------------------------------------------ reading a report

struct Row {
    std::string group, name;
    int status = -1;
    std::size_t views = 0, placed = 0, off = 0;
    double worst = 0.0;                // degrees, over the placed views
    std::vector<std::size_t> named;    // views a warning names as misplaced
    std::size_t right_named = 0;       // of those, within 5° of their side
    bool angle_off = false;            // a warning gives an angle by which views may stand off
    bool repeat_warned = false;        // a warning of a repeat or a fold
    bool whole_warned = false;         // one that speaks of the placement as a whole
    bool closure = false;              // a loop closure figure printed
    std::string warning;               // the repeat or fold warning, shortened
    double seconds = 0.0;
};

// The numbers in "1, 2 and 3".
std::vector<std::size_t> numbers_in(const std::string& text) {
    std::vector<std::size_t> out;
    const std::regex number(R"(\d+)");
    for (std::sregex_iterator m(text.begin(), text.end(), number), end; m != end; ++m)
        out.push_back(std::stoul(m->str()));
    return out;
}

const char* const kRepeatHead = "Warning: the placement may stand a repeat of the pattern off";
const char* const kFoldHead = "Warning: the placement looks folded onto itself";

Row read_report(const StitchRun& run, const ostrel_test::Outcome& o, double seconds) {
    Row r;
    r.group = run.group;
    r.name = run.name;
    r.status = o.status;
    r.views = run.shots.size();
    r.seconds = seconds;
    const std::regex placed_line(R"(^view (\d+): azimuth ([-+][0-9.]+)°)");
    const double truth_ref = run.shots[std::min(run.reference, run.shots.size() - 1)].azimuth_deg;
    std::map<std::size_t, double> error;
    std::istringstream lines(o.err);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, placed_line)) {
            const std::size_t v = std::stoul(m[1].str());
            if (v >= run.shots.size()) continue;
            const double truth = run.shots[v].azimuth_deg - truth_ref;
            error[v] = std::abs(std::remainder(std::stod(m[2].str()) - truth, 360.0));
        }
        if (line.starts_with("camera distance ") && line.find("loop closure error") != std::string::npos)
            r.closure = true;
        if (line.starts_with(kRepeatHead) || line.starts_with(kFoldHead)) {
            r.repeat_warned = true;
            r.warning = line.substr(std::string("Warning: ").size());
            // Views a warning names as misplaced: "views 1, 2 and 3 (a.jpg, …)
            // may stand 140° off" or "… may be misplaced".
            const std::regex named(R"(views? ([\d, and]+?)(?: \([^)]*\))? (may stand (\d+)° off|may be misplaced))");
            for (std::sregex_iterator n(line.begin(), line.end(), named), end; n != end; ++n) {
                for (const std::size_t v : numbers_in((*n)[1].str())) r.named.push_back(v);
                if ((*n)[3].matched) r.angle_off = true;
            }
            std::sort(r.named.begin(), r.named.end());
            r.named.erase(std::unique(r.named.begin(), r.named.end()), r.named.end());
        }
    }
    r.placed = error.size();
    for (const auto& [v, e] : error) {
        r.worst = std::max(r.worst, e);
        if (e > kOffDeg) ++r.off;
    }
    for (const std::size_t v : r.named)
        if (error.contains(v) && error[v] <= kOffDeg) ++r.right_named;
    // A warning speaks of the placement as a whole unless it begins by
    // naming views as misplaced, and so confines its doubt to them, while it
    // leaves views that are off unnamed.
    if (r.repeat_warned) {
        const std::string after = r.warning.substr(r.warning.find(": ") + 2);
        const bool confined = std::regex_search(
            after, std::regex(R"(^views? [\d, and]+?(?: \([^)]*\))? (may stand \d+° off|may be misplaced))"));
        bool covers = true;
        for (const auto& [v, e] : error)
            if (e > kOffDeg && !std::binary_search(r.named.begin(), r.named.end(), v)) covers = false;
        r.whole_warned = !confined || covers;
    }
    if (r.warning.size() > 160) r.warning = r.warning.substr(0, 157) + "...";
    return r;
}

std::string list_of(const std::vector<std::size_t>& v) {
    std::string out;
    for (const std::size_t k : v) out += (out.empty() ? "" : ",") + std::to_string(k);
    return out.empty() ? "-" : out;
}

std::string tsv_of(const Row& r) {
    return fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{:.1f}\t{}\t{}\t{}\t{}\t{}\t{}\t{:.1f}\t{}\n", r.group, r.name,
                       r.status, r.views, r.placed, r.off, r.worst, list_of(r.named), r.right_named, int(r.angle_off),
                       int(r.repeat_warned), int(r.whole_warned), int(r.closure), r.seconds, r.warning);
}

std::optional<Row> row_of(const std::string& line) {
    const std::vector<std::string> f = split(line, '\t');
    if (f.size() < 15) return std::nullopt;
    Row r;
    r.group = f[0];
    r.name = f[1];
    r.status = std::stoi(f[2]);
    r.views = std::stoul(f[3]);
    r.placed = std::stoul(f[4]);
    r.off = std::stoul(f[5]);
    r.worst = std::stod(f[6]);
    if (f[7] != "-") r.named = numbers_in(f[7]);
    r.right_named = std::stoul(f[8]);
    r.angle_off = f[9] == "1";
    r.repeat_warned = f[10] == "1";
    r.whole_warned = f[11] == "1";
    r.closure = f[12] == "1";
    r.seconds = std::stod(f[13]);
    r.warning = f[14];
    return r;
}

std::vector<Row> read_table(const fs::path& path) {
    std::vector<Row> rows;
    std::istringstream in(ostrel_test::read_text(path));
    for (std::string line; std::getline(in, line);)
        if (auto r = row_of(line)) rows.push_back(std::move(*r));
    return rows;
}

std::string line_of(const Row& r) {
    return fmt::format("{:<34} exit {} placed {:>2}/{:<2} off {:>2} worst {:>5.1f}  named {:<12} right named {} "
                       "angle {} warned {} whole {} closure {}",
                       r.name, r.status, r.placed, r.views, r.off, r.worst, list_of(r.named), r.right_named,
                       int(r.angle_off), int(r.repeat_warned), int(r.whole_warned), int(r.closure));
}

// Counts per group of runs.
void print_summary(const std::vector<Row>& rows) {
    struct Counts {
        std::size_t runs = 0, right = 0, right_named = 0, right_warned = 0, wrong = 0, wrong_warned = 0,
                    wrong_whole = 0, many_off = 0, many_off_whole = 0, off = 0, named = 0, named_right = 0,
                    off_unnamed = 0, closure_beside = 0;
    };
    std::map<std::string, Counts> groups;
    for (const Row& r : rows) {
        for (Counts* c : {&groups[r.group], &groups["all"]}) {
            ++c->runs;
            if (r.status != 0 || r.placed < 2) continue;
            const bool right = r.off == 0;
            if (right) {
                ++c->right;
                if (!r.named.empty() || r.angle_off) ++c->right_named;
                if (r.repeat_warned) ++c->right_warned;
            } else {
                ++c->wrong;
                if (r.repeat_warned) ++c->wrong_warned;
                if (r.whole_warned) ++c->wrong_whole;
            }
            if (r.off > 5) {
                ++c->many_off;
                if (r.whole_warned) ++c->many_off_whole;
            }
            c->off += r.off;
            c->named += r.named.size();
            c->named_right += r.right_named;
            c->off_unnamed += r.off - std::min(r.off, r.named.size() - r.right_named);
            if (r.closure && (r.repeat_warned || r.off > 0)) ++c->closure_beside;
        }
    }
    std::printf("\n%-18s %5s | %5s %13s %8s | %5s %7s %7s | %11s | %5s %5s %11s %9s | %s\n", "group", "runs", "right",
                "naming/angle", "warned", "wrong", "warned", "whole", ">5 off whole", "off", "named", "right named",
                "off unnamed", "closure beside a warning or a view off");
    for (const auto& [g, c] : groups)
        std::printf("%-18s %5zu | %5zu %13zu %8zu | %5zu %7zu %7zu | %5zu/%-5zu | %5zu %5zu %11zu %11zu | %zu\n",
                    g.c_str(), c.runs, c.right, c.right_named, c.right_warned, c.wrong, c.wrong_warned, c.wrong_whole,
                    c.many_off_whole, c.many_off, c.off, c.named, c.named_right, c.off_unnamed, c.closure_beside);
}

// ------------------------------------------------------------------ running the program

struct RunFolders {
    fs::path run, out, log;
    explicit RunFolders(const fs::path& r) : run(r), out(r / "out"), log(r / "log") {}
};

Row run_stitch(const std::string& program, const StitchRun& run, const RunFolders& f) {
    std::vector<std::string> words{"stitch"};
    for (const Shot& s : run.shots) words.push_back(s.photo.string());
    if (run.detect) {
        words.push_back("--detect-vessel");
    } else {
        words.push_back("--masks");
        for (const Shot& s : run.shots) words.push_back(s.mask.string());
    }
    if (run.reference != 0) words.insert(words.end(), {"--reference", std::to_string(run.reference)});
    words.insert(words.end(), {"--mask", (f.out / (run.name + "_mask.png")).string(), "--unrolling",
                               (f.out / (run.name + "_unrolling.png")).string()});
    const auto start = std::chrono::steady_clock::now();
    const ostrel_test::Outcome o = ostrel_test::run_program(program, words);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ostrel_test::write_text(f.log / (run.name + ".txt"), o.err);
    return read_report(run, o, seconds);
}

TEST(StitchTable, DISABLED_RunsTheProgramOnEveryRing) {
    const fs::path dir = fs::absolute(env("OSTREL_STITCH_TABLE_DIR", "stitch_table"));
    const std::string program = env("OSTREL_STITCH_TABLE_PROGRAM", OSTREL2_EXE);
    const std::string label = run_label(env("OSTREL_STITCH_TABLE_RUN"), program);
    const std::string only = env("OSTREL_STITCH_TABLE_ROWS");
    const std::size_t jobs = table_driver::jobs("OSTREL_STITCH_TABLE_JOBS");

    const auto started = std::chrono::steady_clock::now();
    std::vector<StitchRun> runs;
    for (StitchRun& r : table_runs(dir))
        if (only.empty() || r.name.find(only) != std::string::npos) runs.push_back(std::move(r));
    std::printf("%zu runs ready in %.0f s; running %s into %s\n", runs.size(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), program.c_str(),
                (dir / label).c_str());

    const RunFolders folders(dir / label);
    for (const fs::path& p : {folders.out, folders.log}) {
        if (only.empty()) fs::remove_all(p);
        fs::create_directories(p);
    }
    std::vector<Row> rows(runs.size());
    std::mutex printing;
    at_once(runs.size(), jobs, [&](std::size_t i) {
        rows[i] = run_stitch(program, runs[i], folders);
        const std::lock_guard lock(printing);
        std::printf("%s\n", line_of(rows[i]).c_str());
        std::fflush(stdout);
    });

    if (!only.empty()) {
        std::vector<Row> kept;
        for (Row& r : read_table(folders.run / "table.tsv"))
            if (std::none_of(runs.begin(), runs.end(), [&](const StitchRun& run) { return run.name == r.name; }))
                kept.push_back(std::move(r));
        rows.insert(rows.begin(), kept.begin(), kept.end());
    }
    std::string table;
    for (const Row& r : rows) table += tsv_of(r);
    ostrel_test::write_text(folders.run / "table.tsv", table);
    print_summary(rows);
    std::printf("%zu runs in %.0f s; the table is %s\n", runs.size(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                (folders.run / "table.tsv").c_str());
}

// ------------------------------------------------------------------ comparing two runs

// The report's lines of each view's placement and the camera distance,
// without the loop closure figure and the time taken: what the stitch
// placed, apart from the words of its warnings.
std::string placement_lines(const std::string& err) {
    std::string out;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("view ") && line.find(": azimuth ") != std::string::npos) out += line + "\n";
        if (line.starts_with("view ") && line.find(": NOT placed") != std::string::npos) out += line + "\n";
        // (Not the lines of the camera distance search under OSTREL_STITCH_DEBUG.)
        if (line.starts_with("camera distance ") && line.find("·r: ") == std::string::npos)
            out += line.substr(0, line.find(',')) + "\n";
    }
    return out;
}

TEST(StitchTable, DISABLED_ComparesTwoRuns) {
    const fs::path dir = fs::absolute(env("OSTREL_STITCH_TABLE_DIR", "stitch_table"));
    const std::vector<std::string> names = split(env("OSTREL_STITCH_TABLE_COMPARE"), ' ');
    ASSERT_EQ(names.size(), 2u) << "OSTREL_STITCH_TABLE_COMPARE names two runs";
    const RunFolders fa(dir / names[0]), fb(dir / names[1]);
    // Each run's line read anew from its report, as this driver reads it.
    std::map<std::string, StitchRun> runs;
    for (StitchRun& r : table_runs(dir)) runs.emplace(r.name, std::move(r));
    const auto reread = [&](const RunFolders& f) {
        std::vector<Row> rows = read_table(f.run / "table.tsv");
        for (Row& r : rows) {
            const auto it = runs.find(r.name);
            const fs::path log = f.log / (r.name + ".txt");
            if (it == runs.end() || !fs::exists(log)) continue;
            r = read_report(it->second, {r.status, "", ostrel_test::read_text(log)}, r.seconds);
        }
        return rows;
    };
    const std::vector<Row> a = reread(fa), b = reread(fb);
    std::map<std::string, const Row*> in_b;
    for (const Row& r : b) in_b[r.name] = &r;
    std::size_t both = 0, true_masks = 0, same_true = 0, lines_differ = 0;
    for (const Row& r : a) {
        const auto it = in_b.find(r.name);
        if (it == in_b.end()) continue;
        ++both;
        const std::string la = line_of(r), lb = line_of(*it->second);
        if (la != lb || r.warning != it->second->warning) {
            ++lines_differ;
            std::printf("%s\n  %s\n  %s\n  %s\n  %s\n", r.name.c_str(), la.c_str() + 35, lb.c_str() + 35,
                        r.warning.c_str(), it->second->warning.c_str());
        }
        if (!r.name.ends_with("_true")) continue;
        ++true_masks;
        const bool same =
            same_bytes(fa.out / (r.name + "_mask.png"), fb.out / (r.name + "_mask.png")) &&
            same_bytes(fa.out / (r.name + "_unrolling.png"), fb.out / (r.name + "_unrolling.png")) &&
            placement_lines(ostrel_test::read_text(fa.log / (r.name + ".txt"))) ==
                placement_lines(ostrel_test::read_text(fb.log / (r.name + ".txt")));
        if (same) ++same_true;
        else std::printf("%s: placement, mask or unrolling differ\n", r.name.c_str());
    }
    std::printf("\n%zu runs in both, %zu lines differ; %zu of %zu runs with true masks place, mask and unroll the "
                "same byte for byte\n",
                both, lines_differ, same_true, true_masks);
    std::printf("\n%s:", names[0].c_str());
    print_summary(a);
    std::printf("\n%s:", names[1].c_str());
    print_summary(b);
}

}  // namespace stitch_table
