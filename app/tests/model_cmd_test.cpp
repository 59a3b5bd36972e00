// The render, info and defaults subcommands, run as a user runs them: the
// ostrel2 executable on files generated here.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "ostrel/app/io.hpp"
#include "ostrel/core/json.hpp"
#include "ostrel/core/params.hpp"
#include "ostrel_test/files.hpp"
#include "ostrel_test/masks.hpp"
#include "ostrel_test/process.hpp"

namespace {

namespace fs = std::filesystem;
using ostrel_test::Outcome;

using ostrel_test::read_text;

class ModelCommands : public ::testing::Test {
protected:
    fs::path dir;
    fs::path mask, unrolling;

    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("ostrel_model_cmd_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        const auto m = ostrel_test::vase_mask(160, 200);
        mask = dir / "mask.png";
        ASSERT_TRUE(ostrel::io::save_png(mask, ostrel::Texture::create(m.width, m.height, m.rgba)));
        std::vector<std::uint8_t> tex(240 * 200 * 4);
        for (std::size_t i = 0; i < 240 * 200; ++i) {
            tex[i * 4] = static_cast<std::uint8_t>(i % 240);
            tex[i * 4 + 1] = static_cast<std::uint8_t>(i / 240);
            tex[i * 4 + 2] = 90;
            tex[i * 4 + 3] = 255;
        }
        unrolling = dir / "unrolling.png";
        ASSERT_TRUE(ostrel::io::save_png(unrolling, ostrel::Texture::create(240, 200, tex)));
    }
    void TearDown() override { fs::remove_all(dir); }

    Outcome run(std::vector<std::string> words, bool with_inputs = true) {
        if (with_inputs) {
            words.insert(words.begin() + 1, {"-m", mask.string(), "-u", unrolling.string()});
        }
        return ostrel_test::run_program(OSTREL2_EXE, words);
    }
    ostrel::Params saved_params(std::vector<std::string> flags) {
        flags.insert(flags.begin(), "render");
        flags.insert(flags.end(), {"--save-params", (dir / "p.json").string(), "-o", (dir / "o.png").string()});
        const Outcome o = run(flags);
        EXPECT_EQ(o.status, 0) << o.err;
        auto p = ostrel::Params::deserialize(read_text(dir / "p.json"));
        EXPECT_TRUE(p);
        return p ? *p : ostrel::Params{};
    }
};

TEST_F(ModelCommands, RenderWritesImageMapsParamsAndStats) {
    const fs::path out = dir / "out" / "result.png";
    const Outcome o = run({"render", "-o", out.string(), "--output-resolution", "300", "--distortion-maps",
                           "--distortion-quality", "0.1", "--stats", (dir / "stats.json").string(), "--save-params",
                           (dir / "saved.json").string()});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    const auto image = ostrel::io::load_rgba(out);
    ASSERT_TRUE(image);
    EXPECT_EQ(std::max(image->width, image->height), 300u);
    for (const char* kind : {"xerror", "yerror", "xyerror", "rerror", "aerror"})
        EXPECT_TRUE(fs::exists(dir / "out" / (std::string("result_") + kind + ".png"))) << kind;

    const std::string stats_text = read_text(dir / "stats.json");
    EXPECT_NE(stats_text.back(), '\n');
    const auto stats = ostrel::json::parse(stats_text);
    ASSERT_TRUE(stats) << stats.error();
    std::vector<std::string> keys;
    for (const auto& [k, v] : stats->items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"mask_height_px", "arc_length_px", "profile_samples", "regression_slope",
                                              "regression_intercept", "beta_u_lower", "beta_u_upper", "beta_u",
                                              "if_curve_a", "lattice", "output_size", "distortion_sums",
                                              "distortion_lattice", "optimisation_objective", "params"}));
    EXPECT_EQ((*stats)["lattice"], ostrel::json::Value::array({240, 200}));
    EXPECT_EQ((*stats)["output_size"], ostrel::json::Value::array({image->width, image->height}));
    EXPECT_EQ((*stats)["distortion_lattice"], 50);
    EXPECT_EQ((*stats)["distortion_sums"].size(), 4u);
    EXPECT_TRUE((*stats)["optimisation_objective"].is_null());
    EXPECT_EQ((*stats)["params"]["distortion_quality"].get<double>(), 0.1);
    const std::string saved = read_text(dir / "saved.json");
    auto p = ostrel::Params::deserialize(saved);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->output_resolution, 300u);
    EXPECT_EQ(saved, p->serialize(ostrel::json::Form::Pretty));
}

TEST_F(ModelCommands, OptimisationLineAndObjective) {
    const Outcome o = run({"render", "-o", (dir / "o.png").string(), "--optimize", "alpha", "--max-iterations", "20",
                           "--stats", (dir / "s.json").string()});
    ASSERT_EQ(o.status, 0) << o.err;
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
    std::ofstream(dir / "in.json") << file.serialize(ostrel::json::Form::Pretty);
    const ostrel::Params p = saved_params({"--params", (dir / "in.json").string()});
    EXPECT_EQ(p, file);
}

TEST_F(ModelCommands, OverridesAsTheFlagsSay) {
    const ostrel::Params p = saved_params({"--beta-u", "0.2", "--smoothness", "1", "--grid", "--optimize", "radius",
                                           "--max-iterations", "5"});
    EXPECT_EQ(p.uniformity, ostrel::Uniformity::beta_u(0.2));
    EXPECT_EQ(p.smoothing, 1.0);
    EXPECT_TRUE(p.grid.enabled);
    EXPECT_TRUE(p.optimization.radius_factor);
    EXPECT_FALSE(p.optimization.interpolation_factor);
}

TEST_F(ModelCommands, GridOnlyAndStatsOnly) {
    const fs::path grid_out = dir / "grid.png";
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
        std::string err;
        bool with_inputs = true;
    };
    const fs::path out = dir / "never.png";
    const std::string o = out.string();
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
    unrolling = dir / "cut.png";
    std::ofstream(unrolling, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    const Outcome reference = run({"info"});
    ASSERT_EQ(reference.status, 1);
    ASSERT_EQ(reference.err.rfind("Error: cannot read image " + unrolling.string(), 0), 0u) << reference.err;
    const fs::path out = dir / "never.png";
    const std::string o = out.string();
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

TEST_F(ModelCommands, InfoPrintsTenKeys) {
    const Outcome o = run({"info"});
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_FALSE(o.out.empty());
    EXPECT_EQ(o.out.back(), '\n');
    const auto v = ostrel::json::parse(o.out);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->size(), 10u);
    EXPECT_EQ(v->begin().key(), "mask_height_px");
    EXPECT_EQ((*v)["lattice"], ostrel::json::Value::array({240, 200}));
}

TEST_F(ModelCommands, DefaultsMatchASavedDefaultFile) {
    const Outcome o = run({"defaults"}, false);
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(o.out, ostrel::Params::defaults().serialize(ostrel::json::Form::Pretty) + "\n");
}

}  // namespace
