#pragma once
// Project files (".ostrel"): the record that holds one piece of work, its
// JSON reader and pretty writer, the Base64 PNG form of its two images, the
// import of the older camelCase layout and the reading of a whole file.
// The application's save and open operations (app.hpp) are built on these.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/app/animation.hpp"
#include "ostrel/app/error.hpp"
#include "ostrel/app/io.hpp"
#include "ostrel/core/json.hpp"
#include "ostrel/core/params.hpp"
#include "ostrel/gui/app.hpp"
#include "ostrel/prep/mask_prep.hpp"
#include "ostrel/render/texture.hpp"

namespace ostrel::gui {

struct ProjectFile {
    std::string format;
    std::uint32_t version = 0;
    Params params;
    MaskPrep mask_prep;
    ViewSettings view;
    std::string mask_png;
    std::string texture_png;
    Animation animation{24.0, {}};

    // An object (other keys ignored, a key given twice refused, "view" and
    // "animation" optional) or an array of the eight values in field order,
    // where a missing "view" or "animation" at the end takes its default.
    static std::expected<ProjectFile, json::ReadError> from_json(const json::Value& value, const json::Path& at = {});
    // The object with its keys in field order.
    json::Value to_json() const;
};

namespace project {

inline constexpr std::string_view kFormat = "ostrel2-project";

// Largest project file that is opened. Its images are embedded as Base64
// PNG text, so a project of a large unrolling easily outgrows the limit of
// the other text files; it is still bounded so that a path naming an endless
// stream cannot exhaust memory.
inline constexpr std::uint64_t kFileLimit = 1ull << 30;

// "a: b: c": the error followed by each of its causes.
std::string chain_text(const app::Error& error);

// Standard RFC 4648 Base64, padded, in one line.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// Strict RFC 4648 decoding: the standard alphabet only, the padding exactly
// where it belongs, no white space inside and no bits set after the last
// whole byte. The error is the codec's message.
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

// The image as a PNG file of its width, height and four 8-bit channels, in
// Base64. The error is the encoder's.
std::expected<std::string, std::string> encode_png(const Texture& image);

// An image file's bytes in any of the readable formats, told apart by their
// own signature, as 8-bit RGBA. Failure: "cannot decode image" with the
// reader's message as cause.
app::Result<Texture> decode_image(std::span<const std::uint8_t> bytes);

// An image file read whole and decoded by `decode_image`. A file that cannot
// be read gives the system's error (its message is the system's text).
app::Result<Texture> read_image(const std::filesystem::path& path);

// A Base64 image text: anything up to a first "base64," is dropped (a data
// URL's prefix), then white space at both ends; what remains must be strict
// Base64 ("invalid base64 image" with the codec's message) of a decodable
// image.
app::Result<Texture> decode_b64_image(std::string_view text);

// Bytes the window holds for each pixel of a project's images, at the most.
// The mask: as decoded, its upload for drawing, the preparation's steps
// (holes filled, mirrored, rotated), the last of which the worker renders
// from, and that prepared mask's upload: six images of four bytes. The
// unrolling: as decoded, which the worker shares, and its upload, which the
// canvas and the region strip draw: two. (Measured on a 16000 × 8000
// unrolling in the window: two copies of it before any render.)
inline constexpr std::uint64_t kMaskBytesPerPixel = 6 * 4;
inline constexpr std::uint64_t kTextureBytesPerPixel = 2 * 4;

// Refuses a project whose images, of the sizes their headers state, would
// not fit in `room` bytes as the window holds them: "the mask of W × H
// pixels and the unrolling of W × H pixels need {size}, more than the {room}
// of memory available". An image whose size is unknown counts nothing and
// goes unnamed (its decoder refuses it); an unknown room refuses nothing.
app::Result<void> check_image_memory(std::optional<io::ImageSize> mask, std::optional<io::ImageSize> texture,
                                     std::optional<std::uint64_t> room);

// The values a project file yields, in either layout.
struct Opened {
    Params params;
    MaskPrep mask_prep;
    ViewSettings view;
    Texture mask;
    Texture texture;
    Animation animation{24.0, {}};
};

// The older camelCase layout (an object with "modelSettings" and
// "persistentState"): settings mapped onto the current records, the
// parameters validated ("legacy project: …"), then the two images
// ("legacy project has no maskImageUrl" when absent or empty).
app::Result<Opened> import_legacy(const json::Value& root);

// Reads a whole project file of either layout: every error of reading,
// parsing, the record, the images or the older layout's checks, with its
// context. The images are decoded only once their headers' sizes pass
// check_image_memory against the memory available. Nothing is installed
// anywhere.
app::Result<Opened> read(const std::filesystem::path& path);
// The same for a project file's text, already read.
app::Result<Opened> read_text(std::string_view text);

// The project file text of the given state: pretty JSON, two spaces per
// level, no line end after the final brace. The error is the PNG encoder's.
std::expected<std::string, std::string> write_text(const Params& params, const MaskPrep& mask_prep,
                                                   const ViewSettings& view, const Texture& mask,
                                                   const Texture& texture, const Animation& animation);

}  // namespace project

}  // namespace ostrel::gui
