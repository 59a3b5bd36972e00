// The render, info and defaults subcommands, run as a user runs them: the
// ostrel2 executable on files generated here.

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "ostrel/app/io.hpp"
#include "ostrel/core/json.hpp"
#include "ostrel/core/params.hpp"
#include "ostrel/prep/mask_prep.hpp"
#include "ostrel_test/files.hpp"
#include "ostrel_test/masks.hpp"
#include "ostrel_test/process.hpp"

namespace {

namespace fs = std::filesystem;
using ostrel_test::Outcome;

using ostrel_test::read_text;

// Runs the executable as a child process against a generated mask and unrolling, then judges it by
// exit status, standard output, standard error and the files it leaves. SetUp writes both inputs
// into a fresh folder, each test builds its command lines through run() or saved_params(), and
// TearDown deletes the folder. The two input paths are shared state that run() reads at each call,
// so a test can swap an input by assigning a new path first. Two tests call the process helper
// directly, because they need a working folder or a different mask per run.
class ModelCommands : public ::testing::Test {
protected:
    fs::path dir;
    fs::path mask, unrolling;

    void SetUp() override {
        dir = ostrel_test::fresh_test_folder("ostrel_model_cmd_");
        const auto m = ostrel_test::vase_mask(160, 200);
        mask = dir / "mask.png";
        // A fatal failure here makes GoogleTest skip the test body, so no test runs on inputs that
        // were not written.
        ASSERT_TRUE(ostrel::io::save_png(mask, ostrel::Texture::create(m.width, m.height, m.rgba)));
        std::vector<std::uint8_t> tex(240 * 200 * 4);
        for (std::size_t i = 0; i < 240 * 200; ++i) {
            // Red holds the column and green the row, so no two texels share a colour: i = 241
            // gives column 1, row 1. The largest values, 239 and 199, fit in a byte.
            tex[i * 4] = static_cast<std::uint8_t>(i % 240);
            tex[i * 4 + 1] = static_cast<std::uint8_t>(i / 240);
            tex[i * 4 + 2] = 90;
            tex[i * 4 + 3] = 255;
        }
        unrolling = dir / "unrolling.png";
        ASSERT_TRUE(ostrel::io::save_png(unrolling, ostrel::Texture::create(240, 200, tex)));
    }
    void TearDown() override { fs::remove_all(dir); }

    // The inputs go in right after the subcommand, so {"info"} becomes info -m MASK -u UNROLLING.
    // The list must therefore hold at least the subcommand. Pass false for a command that takes no
    // inputs or names its own.
    Outcome run(std::vector<std::string> words, bool with_inputs = true) {
        if (with_inputs) {
            words.insert(words.begin() + 1, {"-m", mask.string(), "-u", unrolling.string()});
        }
        return ostrel_test::run_program(OSTREL2_EXE, words);
    }
    // Does a real render with the given flags and reads back the parameters that the run saved.
    // "render" has to be put in front before run() is called, since run() inserts the inputs
    // behind the first word. The checks are EXPECT because ASSERT can't be used in a function that
    // returns a value.
    ostrel::Params saved_params(std::vector<std::string> flags) {
        flags.insert(flags.begin(), "render");
        flags.insert(flags.end(), {"--save-params", (dir / "p.json").string(), "-o", (dir / "o.png").string()});
        const Outcome o = run(flags);
        EXPECT_EQ(o.status, 0) << o.err;
        auto p = ostrel::Params::deserialize(read_text(dir / "p.json"));
        EXPECT_TRUE(p);
        // After a failed parse the defaults are returned, so the caller goes on to fail its own
        // comparisons instead of reading an empty result.
        return p ? *p : ostrel::Params{};
    }
};

TEST_F(ModelCommands, RenderWritesImageMapsParamsAndStats) {
    // The test never creates the "out" folder, so the run has to do it.
    const fs::path out = dir / "out" / "result.png";
    const Outcome o = run({"render", "-o", out.string(), "--output-resolution", "300", "--distortion-maps",
                           "--distortion-quality", "0.1", "--stats", (dir / "stats.json").string(), "--save-params",
                           (dir / "saved.json").string()});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    const auto image = ostrel::io::load_rgba(out);
    ASSERT_TRUE(image);
    // The requested resolution applies to the longer side, whichever that is; the other follows
    // from the shape of the result.
    EXPECT_EQ(std::max(image->width, image->height), 300u);
    for (const char* kind : {"xerror", "yerror", "xyerror", "rerror", "aerror"})
        EXPECT_TRUE(fs::exists(dir / "out" / (std::string("result_") + kind + ".png"))) << kind;

    const std::string stats_text = read_text(dir / "stats.json");
    EXPECT_NE(stats_text.back(), '\n');
    const auto stats = ostrel::json::parse(stats_text);
    ASSERT_TRUE(stats) << stats.error();
    std::vector<std::string> keys;
    for (const auto& [k, v] : stats->items()) keys.push_back(k);
    // Comparing vectors checks the order as well as the names, so a new, renamed or moved
    // statistic has to be changed here too.
    EXPECT_EQ(keys, (std::vector<std::string>{"mask_height_px", "arc_length_px", "profile_samples", "regression_slope",
                                              "regression_intercept", "beta_u_lower", "beta_u_upper", "beta_u",
                                              "if_curve_a", "lattice", "output_size", "distortion_sums",
                                              "distortion_lattice", "optimisation_objective", "params"}));
    EXPECT_EQ((*stats)["lattice"], ostrel::json::Value::array({240, 200}));
    EXPECT_EQ((*stats)["output_size"], ostrel::json::Value::array({image->width, image->height}));
    EXPECT_EQ((*stats)["distortion_lattice"], 50);
    EXPECT_EQ((*stats)["distortion_sums"].size(), 4u);
    // Null because no --optimize was given; OptimisationLineAndObjective checks that a search puts
    // a number here.
    EXPECT_TRUE((*stats)["optimisation_objective"].is_null());
    // Exact equality holds only if the value stays a double all the way: 0.1 passed through a
    // float would come back different.
    EXPECT_EQ((*stats)["params"]["distortion_quality"].get<double>(), 0.1);
    const std::string saved = read_text(dir / "saved.json");
    auto p = ostrel::Params::deserialize(saved);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->output_resolution, 300u);
    // Parsing the saved file and writing it again must give the same bytes, so the file is exactly
    // the pretty form with nothing added, not even a final newline.
    EXPECT_EQ(saved, p->serialize(ostrel::json::Form::Pretty));
}

TEST_F(ModelCommands, OptimisationLineAndObjective) {
    const Outcome o = run({"render", "-o", (dir / "o.png").string(), "--optimize", "alpha", "--max-iterations", "20",
                           "--stats", (dir / "s.json").string()});
    ASSERT_EQ(o.status, 0) << o.err;
    // The line must come first on standard error, so a warning printed ahead of it would fail the
    // test. The values found are left out, as only the wording is fixed.
    EXPECT_TRUE(o.err.starts_with("optimised: alpha = ")) << o.err;
    EXPECT_NE(o.err.find(", uniformity = Normalized("), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(" evaluations, "), std::string::npos) << o.err;
    const auto stats = ostrel::json::parse(read_text(dir / "s.json"));
    ASSERT_TRUE(stats);
    EXPECT_TRUE((*stats)["optimisation_objective"].is_number());
}

TEST_F(ModelCommands, SearchFlagsFromAFileDoNotOptimise) {
    ostrel::Params file;
    file.optimization.interpolation_factor = true;
    file.optimization.radius_factor = true;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the child process reads it.
    std::ofstream(dir / "in.json") << file.serialize(ostrel::json::Form::Pretty);
    const ostrel::Params p = saved_params({"--params", (dir / "in.json").string()});
    // Equality covers both directions: the search flags survive the round trip, and the other
    // parameters keep the values they had in the file.
    EXPECT_EQ(p, file);
}

TEST_F(ModelCommands, OverridesAsTheFlagsSay) {
    const ostrel::Params p = saved_params({"--beta-u", "0.2", "--smoothness", "1", "--grid", "--optimize", "radius",
                                           "--max-iterations", "5"});
    // The search over the radius must leave the uniformity given by --beta-u alone, and naming one
    // target must not switch on the other.
    EXPECT_EQ(p.uniformity, ostrel::Uniformity::beta_u(0.2));
    EXPECT_EQ(p.smoothing, 1.0);
    EXPECT_TRUE(p.grid.enabled);
    EXPECT_TRUE(p.optimization.radius_factor);
    EXPECT_FALSE(p.optimization.interpolation_factor);
}

// The maps take the place of the output's last component, named after its
// file stem; an output that names no file has the stem "output" and gets the
// maps inside it. Run from a folder of its own, so that every file written
// shows up below `dir`.
TEST_F(ModelCommands, DistortionMapNamesFollowTheOutputPath) {
    struct Case {
        std::string output;
        // Must end in "xerror.png", because the loop cuts that ending off to get the stem shared
        // by the five maps.
        std::string maps;  // the first map, relative to the working folder
    };
    // "dd" and "dd/" name a folder that exists, yet the maps land beside it, not in it. In the
    // last case the byte 0xff can't occur in valid UTF-8, and the stem falls back to "output".
    const Case cases[] = {
        {"x.png", "x_xerror.png"},
        {"out/result.png", "out/result_xerror.png"},
        {"dd/", "dd_xerror.png"},
        {"dd", "dd_xerror.png"},
        {"out/dd/", "out/dd_xerror.png"},
        {"..", "../output_xerror.png"},
        {"out/..", "out/../output_xerror.png"},
        {".", "output_xerror.png"},
        {".hidden", ".hidden_xerror.png"},
        {"a.b.png", "a.b_xerror.png"},
        {"x\xff.png", "output_xerror.png"},
    };
    const fs::path work = dir / "work";
    for (const Case& c : cases) {
        fs::remove_all(dir / "work");
        fs::create_directories(work / "out" / "dd");
        fs::create_directories(work / "dd");
        // Called directly because run() has no way to set the working folder, against which the
        // relative output paths are resolved.
        const Outcome o = ostrel_test::run_program(
            OSTREL2_EXE,
            {"render", "-m", mask.string(), "-u", unrolling.string(), "-o", c.output, "--no-image",
             "--distortion-maps", "--distortion-quality", "0.01", "--output-resolution", "20"},
            work.string());
        ASSERT_EQ(o.status, 0) << c.output << ": " << o.err;
        std::vector<std::string> written;
        // The walk starts at `dir`, not `work`, so that maps written above the working folder are
        // found too. The name filter keeps out the two input images.
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file() && e.path().filename().string().find("error.png") != std::string::npos)
                written.push_back(e.path().lexically_relative(work).string());
        // Directory iteration has no defined order, so the list is sorted before it is compared.
        std::sort(written.begin(), written.end());
        std::vector<std::string> expected;
        // "out/result_xerror.png" loses its last ten characters and leaves "out/result_".
        const std::string stem = c.maps.substr(0, c.maps.size() - std::string("xerror.png").size());
        // The kinds stand in alphabetical order to match the sorted list. Normalising turns
        // "out/../output_xerror.png" into "output_xerror.png", the form that the walk reports.
        for (const char* kind : {"aerror", "rerror", "xerror", "xyerror", "yerror"})
            expected.push_back(fs::path(stem + kind + ".png").lexically_normal().string());
        EXPECT_EQ(written, expected) << c.output;
        // The ".." case writes into `dir` itself, which clearing `work` does not reach; left
        // there, its maps would show up in the next case's list.
        for (const auto& name : written) fs::remove(work / name);
    }
}

TEST_F(ModelCommands, GridOnlyAndStatsOnly) {
    const fs::path grid_out = dir / "grid.png";
    // --no-image drops only the unrolled picture: the grid is still drawn and saved to the -o
    // path.
    Outcome o = run({"render", "-o", grid_out.string(), "--no-image", "--grid", "--output-resolution", "200"});
    ASSERT_EQ(o.status, 0) << o.err;
    const auto grid = ostrel::io::load_rgba(grid_out);
    ASSERT_TRUE(grid);
    EXPECT_EQ(std::max(grid->width, grid->height), 200u);

    const fs::path none = dir / "none.png";
    o = run({"render", "-o", none.string(), "--no-image", "--distortion-quality", "0.05", "--stats",
             (dir / "s.json").string()});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_FALSE(fs::exists(none));
    const auto stats = ostrel::json::parse(read_text(dir / "s.json"));
    ASSERT_TRUE(stats);
    EXPECT_EQ((*stats)["output_size"], ostrel::json::Value::array({0, 0}));
}

TEST_F(ModelCommands, Failures) {
    struct Case {
        std::vector<std::string> words;
        // The whole of standard error, compared exactly, including the final newline.
        std::string err;
        bool with_inputs = true;
    };
    const fs::path out = dir / "never.png";
    const std::string o = out.string();
    // The cases that name missing files still expect the complaint about the flag, which shows
    // that flags and parameters are checked before any image is opened. The value 0.951 lies just
    // past the upper bound; MaskPreparationAndSavedMask tries the bound itself.
    const Case cases[] = {
        {{"render", "-o", o, "--no-image"},
         "Error: nothing to render: the image is disabled and no grid, distortion maps or statistics were requested\n"},
        {{"render", "-o", o, "--input-scale", "0.001"},
         "Error: nothing to render: the cropped texture at this input scale leaves fewer than two lattice columns or "
         "rows\n"},
        {{"render", "-o", o, "--no-image", "--distortion-maps", "--distortion-quality", "0.003"},
         "Error: distortion quality too low\n"},
        {{"render", "-m", "missing-mask.png", "-u", "missing.png", "--weights", "1,2,3"},
         "Error: --weights needs exactly four values: H,V,R,A\n", false},
        {{"render", "-m", "missing-mask.png", "-u", "missing.png", "--smoothing", "0"},
         "Error: invalid parameter: smoothing must be positive\n", false},
        {{"render", "-o", o, "--mask-center", "0.951"}, "Error: --mask-center must be in [0.05, 0.95]\n"},
        {{"render", "-o", o, "--mask-center", "2"}, "Error: --mask-center must be in [0.05, 0.95]\n"},
        {{"info", "--beta-u", "5"}, "Error: invalid parameter: beta_U = 5 outside the admissible range [0, 0.375]\n"},
    };
    for (const auto& c : cases) {
        const Outcome r = run(c.words, c.with_inputs);
        EXPECT_EQ(r.status, 1) << c.words.back();
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(fs::exists(out));
    }
    // Without statistics or maps a tiny quality is no error.
    const Outcome fine = run({"render", "-o", o, "--distortion-quality", "0.003"});
    EXPECT_EQ(fine.status, 0) << fine.err;
}

// The unrolling is decoded while the model is made; a damaged unrolling is
// still the error reported, before any later one, and nothing is written.
TEST_F(ModelCommands, DamagedUnrollingComesFirst) {
    std::vector<std::uint8_t> bytes;
    {
        std::ifstream in(unrolling, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    bytes.resize(bytes.size() / 2);  // the header is intact, the pixels are not
    // run() reads this member at each call, so all later runs in this test get the damaged file.
    unrolling = dir / "cut.png";
    std::ofstream(unrolling, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    // The info run supplies the expected message. Only its beginning is fixed here, as the rest is
    // the decoder's reason, but the renders below must repeat it in full.
    const Outcome reference = run({"info"});
    ASSERT_EQ(reference.status, 1);
    ASSERT_EQ(reference.err.rfind("Error: cannot read image " + unrolling.string(), 0), 0u) << reference.err;
    const fs::path out = dir / "never.png";
    const std::string o = out.string();
    // Two of these would fail even with a good unrolling: --beta-u 5 is out of range, and
    // --no-image alone leaves nothing to render. Neither message may replace the one about the
    // image.
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"render", "-o", o},
             {"render", "-o", o, "--beta-u", "5"},
             {"render", "-o", o, "--no-image"},
             {"render", "-o", o, "--optimize", "alpha", "--max-iterations", "5"},
             {"render", "-o", o, "--grid", "--distortion-maps", "--stats", (dir / "s.json").string()}}) {
        const Outcome r = run(words);
        EXPECT_EQ(r.status, 1) << words.back();
        EXPECT_EQ(r.err, reference.err) << words.back();
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(dir / "s.json"));
    }
    // A mask that cannot be read still comes before the unrolling.
    mask = dir / "missing-mask.png";
    // Both inputs are bad now, since the unrolling is still the cut file, so the message shows
    // which is reported first.
    const Outcome r = run({"render", "-o", o});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Error: cannot read image " + mask.string(), 0), 0u) << r.err;
}

TEST_F(ModelCommands, MaskPreparationAndSavedMask) {
    const fs::path saved = dir / "saved-mask.png";
    Outcome o = run({"render", "-o", (dir / "o.png").string(), "--save-mask", saved.string()});
    ASSERT_EQ(o.status, 0) << o.err;
    const auto original = ostrel::io::load_rgba(mask);
    const auto copy = ostrel::io::load_rgba(saved);
    ASSERT_TRUE(original && copy);
    // Without preparation flags the saved mask is the loaded one, compared by pixels so that the
    // PNG encoding doesn't matter.
    EXPECT_EQ(copy->data, original->data);
    // The bound itself passes the check (the mask mirrored there may still fail later).
    o = run({"render", "-o", (dir / "o.png").string(), "--mask-center", "0.95"});
    EXPECT_EQ(o.err.find("--mask-center"), std::string::npos) << o.err;
    o = run({"render", "-o", (dir / "o.png").string(), "--mask-half", "left", "--save-mask", saved.string()});
    EXPECT_EQ(o.status, 0) << o.err;
    const auto prepared = ostrel::io::load_rgba(saved);
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->width, original->width);
}

// A mask saved as JPEG is no longer two colours: its profile, read from colour
// changes, may come out as a sliver. The run says so and names --mask-prep,
// which thresholds such a mask before preparing it; a two-colour mask is
// neither warned about nor thresholded.
TEST_F(ModelCommands, MaskOfMoreThanTwoColours) {
    const auto clean = ostrel::io::load_rgba(mask);
    ASSERT_TRUE(clean);
    // JPEG-style noise: small deviations on both colours, never across the
    // middle of the brightness range.
    ostrel::Texture noisy = *clean;
    for (std::size_t i = 0; i < noisy.width * noisy.height; ++i)
        for (std::size_t c = 0; c < 3; ++c) {
            std::uint8_t& v = noisy.data[i * 4 + c];
            // Deterministic, so each run sees the same noise. About one value in eleven is hit, by
            // at most 5: for i = 11 and c = 0, 77 % 11 is 0 and d = 11 % 6 = 5.
            const auto d = static_cast<std::uint8_t>((i * 7 + c * 3) % 11 == 0 ? (i + c) % 6 : 0);
            // White can only go down, 255 to 250 in that example, because adding to it would wrap
            // round to near black.
            v = v == 255 ? static_cast<std::uint8_t>(255 - d) : static_cast<std::uint8_t>(v + d);
        }
    const fs::path noisy_path = dir / "noisy.png";
    ASSERT_TRUE(ostrel::io::save_png(noisy_path, noisy));
    const std::string warning = "Warning: mask " + noisy_path.string() +
                                " holds more than two colours (saved as JPEG or drawn with soft edges?), so its outline "
                                "may be misread; --mask-prep thresholds it to white on black\n";
    // Takes the mask as an argument, unlike run(), and returns the outcome unchecked so that each
    // caller decides what must hold.
    auto render = [&](const fs::path& m, const std::string& out, std::vector<std::string> more = {}) {
        std::vector<std::string> words = {"render", "-m", m.string(), "-u", unrolling.string(), "-o",
                                          (dir / out).string(), "--output-resolution", "200"};
        words.insert(words.end(), more.begin(), more.end());
        return ostrel_test::run_program(OSTREL2_EXE, words);
    };

    // The noisy mask as it is: the warning, and the mask used exactly as loaded.
    Outcome o = render(noisy_path, "noisy_unrolled.png", {"--save-mask", (dir / "noisy_saved.png").string()});
    // The exit status is not checked, because the misread outline may make the run fail after the
    // warning.
    EXPECT_TRUE(o.err.starts_with(warning)) << o.err;
    const auto saved = ostrel::io::load_rgba(dir / "noisy_saved.png");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->data, noisy.data);

    // The clean mask: no warning, and prepared without thresholding (its grey
    // background stays grey).
    o = render(mask, "clean.png");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    o = render(mask, "clean_prepared.png", {"--mask-prep", "--save-mask", (dir / "clean_saved.png").string()});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    // The library's default preparation, applied here to the untouched mask, gives the expected
    // pixels; a run that thresholded first would save different ones.
    const auto prepared = ostrel::MaskPrep{}.apply(*clean);
    ASSERT_TRUE(prepared);
    const auto clean_saved = ostrel::io::load_rgba(dir / "clean_saved.png");
    ASSERT_TRUE(clean_saved);
    EXPECT_EQ(clean_saved->data, prepared->data);

    // The noisy mask with --mask-prep: no warning, and the same unrolled image
    // as the clean mask gives.
    o = render(noisy_path, "noisy_prepared.png", {"--mask-prep"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    // Compares the files byte for byte, so even one differing pixel left over from the noise would
    // fail.
    EXPECT_EQ(read_text(dir / "noisy_prepared.png"), read_text(dir / "clean_prepared.png"));
}

TEST_F(ModelCommands, InfoPrintsTenKeys) {
    const Outcome o = run({"info"});
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_FALSE(o.out.empty());
    EXPECT_EQ(o.out.back(), '\n');
    const auto v = ostrel::json::parse(o.out);
    ASSERT_TRUE(v) << v.error();
    // Fewer than the fifteen in the --stats file, which also reports on the render itself.
    EXPECT_EQ(v->size(), 10u);
    EXPECT_EQ(v->begin().key(), "mask_height_px");
    EXPECT_EQ((*v)["lattice"], ostrel::json::Value::array({240, 200}));
}

TEST_F(ModelCommands, DefaultsMatchASavedDefaultFile) {
    const Outcome o = run({"defaults"}, false);
    ASSERT_EQ(o.status, 0);
    // The printed text ends in a newline that the file from --save-params does not have, hence the
    // added "\n".
    EXPECT_EQ(o.out, ostrel::Params::defaults().serialize(ostrel::json::Form::Pretty) + "\n");
}

}  // namespace
