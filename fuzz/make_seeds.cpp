// Writes a small seed corpus for every fuzz target into FOLDER/<target>/:
// a few valid files of each kind, made with the program's own writers where
// it has them, so that fuzzing starts from inputs that get past the headers.
//
//     ostrel_fuzz_seeds FOLDER

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ostrel/app/io.hpp"
#include "ostrel/core/params.hpp"
#include "ostrel/gui/project.hpp"
#include "ostrel/prep/exif.hpp"
#include "ostrel/prep/mask_prep.hpp"
#include "ostrel_test/jpeg.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

void put(const fs::path& folder, const std::string& name, const Bytes& bytes) {
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void put(const fs::path& folder, const std::string& name, const std::string& text) {
    put(folder, name, Bytes(text.begin(), text.end()));
}

// A small RGBA image with a gradient and a transparent corner.
ostrel::Texture sample(std::size_t width, std::size_t height) {
    std::vector<std::uint8_t> data(width * height * 4);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            std::uint8_t* p = &data[(y * width + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 255 / width);
            p[1] = static_cast<std::uint8_t>(y * 255 / height);
            p[2] = 128;
            p[3] = x + y < 3 ? 0 : 255;
        }
    return ostrel::Texture::create(width, height, std::move(data));
}

// The program reads JPEG but does not write it.
Bytes jpeg(int width, int height, bool grey) {
    const int components = grey ? 1 : 3;
    return ostrel_test::jpeg_bytes(
        width, height,
        [components](int x, int y, std::uint8_t* p) {
            for (int c = 0; c < components; ++c) p[c] = static_cast<std::uint8_t>((x * components + c) * 7 + y * 13);
        },
        80, {}, components);
}

// One field of an EXIF directory: a SHORT (3) or LONG (4) value, or an
// unsigned RATIONAL (5) numerator / denominator.
struct ExifField {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t value;
    std::uint32_t denominator = 1;
};

// An APP1 EXIF block ("Exif\0\0" and a TIFF structure) whose 0th directory
// points to an Exif sub-directory holding `fields`, in either byte order.
Bytes exif_block(const std::vector<ExifField>& fields, bool little) {
    std::string tiff;
    const auto u16 = [&](std::uint32_t v) {
        for (int k = 0; k < 2; ++k) tiff.push_back(static_cast<char>((v >> (little ? 8 * k : 8 - 8 * k)) & 0xff));
    };
    const auto u32 = [&](std::uint32_t v) {
        for (int k = 0; k < 4; ++k) tiff.push_back(static_cast<char>((v >> (little ? 8 * k : 24 - 8 * k)) & 0xff));
    };
    tiff += little ? "II" : "MM";
    u16(42);
    u32(8);
    // The 0th directory: one field, the Exif sub-directory's offset.
    const std::uint32_t sub = 8 + 2 + 12 + 4;
    u16(1);
    u16(0x8769);
    u16(4);
    u32(1);
    u32(sub);
    u32(0);
    // The sub-directory, its rationals after it.
    std::uint32_t data = sub + 2 + 12 * static_cast<std::uint32_t>(fields.size()) + 4;
    u16(static_cast<std::uint32_t>(fields.size()));
    for (const ExifField& f : fields) {
        u16(f.tag);
        u16(f.type);
        u32(1);
        if (f.type == 5) {
            u32(data);
            data += 8;
        } else if (f.type == 3) {
            u16(f.value);
            u16(0);
        } else {
            u32(f.value);
        }
    }
    u32(0);
    for (const ExifField& f : fields)
        if (f.type == 5) {
            u32(f.value);
            u32(f.denominator);
        }
    Bytes block{'E', 'x', 'i', 'f', 0, 0};
    block.insert(block.end(), tiff.begin(), tiff.end());
    return block;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: ostrel_fuzz_seeds FOLDER\n", stderr);
        return 2;
    }
    const fs::path root = argv[1];
    using ostrel::io::ImageFormat;

    // Image seeds: the format's index in the fuzz target's table, then the file.
    const std::pair<ImageFormat, std::uint8_t> writable[] = {
        {ImageFormat::Png, 0}, {ImageFormat::Gif, 2}, {ImageFormat::WebP, 3}, {ImageFormat::Tiff, 4},
        {ImageFormat::Bmp, 5}};
    int n = 0;
    for (const auto& [format, index] : writable)
        for (const auto& [w, h] : {std::pair{4, 3}, std::pair{9, 7}}) {
            const ostrel::Texture image = sample(static_cast<std::size_t>(w), static_cast<std::size_t>(h));
            auto bytes = ostrel::io::encode(format, {image.data.data(), image.width, image.height});
            if (!bytes) {
                std::fprintf(stderr, "cannot encode a seed: %s\n", bytes.error().c_str());
                return 1;
            }
            bytes->insert(bytes->begin(), index);
            put(root / "image", "seed" + std::to_string(n++), *bytes);
        }
    for (const bool grey : {false, true}) {
        Bytes bytes = jpeg(8, 6, grey);
        bytes.insert(bytes.begin(), 1);
        put(root / "image", "seed" + std::to_string(n++), bytes);
    }

    // PLY seeds: ASCII with colours and texture coordinates, binary of both byte orders.
    const std::string header =
        "element vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
        "element face 2\nproperty list uchar int vertex_indices\nend_header\n";
    put(root / "ply", "ascii",
        "ply\nformat ascii 1.0\ncomment seed\nelement vertex 4\nproperty float x\nproperty float y\n"
        "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\nproperty float s\n"
        "property float t\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
        "1 0 0 255 0 0 0 0\n0 1 0 0 255 0 1 0\n-1 0 1 0 0 255 1 1\n0 -1 1 9 9 9 0 1\n4 0 1 2 3\n");
    for (const bool little : {true, false}) {
        std::string text = std::string("ply\nformat ") + (little ? "binary_little_endian" : "binary_big_endian") +
                           " 1.0\n" + header;
        const auto put32 = [&](std::uint32_t v) {
            for (int k = 0; k < 4; ++k) {
                const int shift = little ? 8 * k : 24 - 8 * k;
                text.push_back(static_cast<char>((v >> shift) & 0xff));
            }
        };
        const float coords[] = {1, 0, 0, 0, 1, 0, -1, 0, 1, 0, -1, 1};
        for (const float c : coords) {
            std::uint32_t bits;
            std::memcpy(&bits, &c, 4);
            put32(bits);
        }
        for (const auto& tri : {std::array<std::uint32_t, 3>{0, 1, 2}, std::array<std::uint32_t, 3>{0, 2, 3}}) {
            text.push_back(3);
            for (const std::uint32_t i : tri) put32(i);
        }
        put(root / "ply", little ? "binary_le" : "binary_be", text);
    }

    // JSON seeds.
    ostrel::Params varied = ostrel::Params::defaults();
    varied.uniformity = ostrel::Uniformity::beta_u(1.5);
    varied.crop.left = 0.1;
    varied.grid.enabled = true;
    varied.optimization.seed = 18446744073709551615u;
    const std::string params_pretty = ostrel::Params::defaults().serialize(ostrel::json::Form::Pretty);
    put(root / "params", "defaults", params_pretty);
    put(root / "params", "varied", varied.serialize(ostrel::json::Form::Compact));
    put(root / "params", "partial", R"({"crop": [0.1, 0.2], "note": {"a": [1, null, "x"]}, "tilt": 1e-7})");
    put(root / "params", "array", R"([0.5, {"normalized": 0.25}, false, -6.2])");

    const std::string keyframes = "{\"fps\": 12, \"keyframes\": [{\"params\": " + params_pretty +
                                  ", \"duration\": 1.5}, {\"params\": " +
                                  varied.serialize(ostrel::json::Form::Compact) + ", \"duration\": 0}]}";
    put(root / "keyframes", "object", keyframes);
    put(root / "keyframes", "arrays", R"([5, [[{}, 2.0], [{"rotation": 0.5}, 1]]])");

    ostrel::prep::MaskPrep prep;
    prep.use_left_half = true;
    prep.rotation_deg = 12.5;
    put(root / "mask_prep", "object", prep.serialize(ostrel::json::Form::Pretty));
    put(root / "mask_prep", "array", "[false, 0.3, -4, true]");

    // Project seeds: both layouts, with small images of two formats.
    const ostrel::Texture mask = sample(4, 3);
    const ostrel::Texture unrolling = sample(9, 7);
    ostrel::gui::ViewSettings view;
    view.overlay = 2;
    view.overlay_opacity = 0.3f;
    auto project = ostrel::gui::project::write_text(
        varied, prep, view, mask, unrolling,
        ostrel::Animation{12.0, {{ostrel::Params::defaults(), 1.5}, {varied, 0.0}}});
    auto gif = ostrel::io::encode(ImageFormat::Gif, {unrolling.data.data(), unrolling.width, unrolling.height});
    auto png = ostrel::gui::project::encode_png(mask);
    if (!project || !gif || !png) {
        std::fputs("cannot make the project seeds\n", stderr);
        return 1;
    }
    put(root / "project", "current", *project);
    put(root / "project", "older",
        R"({"modelSettings": {"interpolationFactor": 0.3, "dFactor": 0.5}, "gridSettings": {"gridX": 10.5},
            "imageSettings": {"cropTop": 0.1}, "persistentState": {"errorOverlayTarget": "rerror",
            "errorOverlayOpacity": 0.75, "maskImageUrl": "data:image/png;base64,)" +
            *png + R"(", "unrollingImageUrl": ")" + ostrel::gui::project::base64_encode(*gif) + R"("}})");

    // EXIF seeds: JPEG photographs with the 35 mm focal length recorded, or
    // with the focal length and what gives the sensor's size.
    const std::vector<ExifField> recorded{{0xA405, 3, 50}};
    const std::vector<ExifField> scaled{{0x920A, 5, 2450, 100}, {0xA20E, 5, 4000, 1}, {0xA20F, 5, 4000, 1},
                                        {0xA210, 3, 2},         {0xA002, 4, 6000},    {0xA003, 4, 4000}};
    for (const bool little : {true, false}) {
        for (const auto& [name, fields] : {std::pair{"recorded", recorded}, std::pair{"scaled", scaled}}) {
            const Bytes photo = ostrel_test::jpeg_bytes(
                8, 6, [](int x, int y, std::uint8_t* p) { p[0] = p[1] = p[2] = static_cast<std::uint8_t>(x * 9 + y); },
                80, exif_block(fields, little), 3);
            // A seed the reader finds no focal length in would start the
            // fuzzing outside the directories it reads.
            if (!ostrel::exif::focal_35mm(photo)) {
                std::fprintf(stderr, "the EXIF seed %s reads no focal length\n", name);
                return 1;
            }
            put(root / "exif", std::string(name) + (little ? "_le" : "_be"), photo);
        }
    }

    // Replies of the external matcher's worker: by index, by position, an
    // error, and a pretty-printed one with keys the reader skips.
    put(root / "xfeat_reply", "indices",
        R"({"backend":"xfeat","keypoints":[[[20,15],[24.5,18],[30,20]],[[21,15],[25,19]]],)"
        R"("pairs":[{"i":0,"j":1,"indices":[[0,0,0.9],[2.5,1,0.4],[-0.4,1,0.1]]}]})");
    put(root / "xfeat_reply", "matches",
        R"({"pairs":[{"i":0,"j":1,"matches":[[20,15,21,15,0.8],[30,20,28,22,0.5]]},{"i":1,"j":0,"matches":[]}]})");
    put(root / "xfeat_reply", "error", R"({"error":"CUDA out of memory[0m","pairs":[]})");
    put(root / "xfeat_reply", "pretty",
        "\n{\n  \"timing\": {\"load\": 1.5},\n  \"keypoints\": [\n    [[10, 10]],\n    [[12, 11]]\n  ],\n"
        "  \"pairs\": [\n    {\"i\": 0, \"j\": 1, \"indices\": [[0, 0, 1]], \"note\": null}\n  ],\n"
        "  \"error\": null\n}\n");
    return 0;
}
