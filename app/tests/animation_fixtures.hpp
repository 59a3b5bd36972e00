/*
 * Supports the animation tests with scratch folders, a ready-made mask texture and a GIF reader. A
 * test holds a TempDir for as long as it needs its files, writes into its path, then inspects the
 * result through files_in and read_gif. read_gif decodes a whole file with giflib, asks
 * is_loop_forever about the extension blocks and copies what it finds into a GifContents, so no
 * giflib memory outlives the call. Failures come back in that struct, and callers look at ok
 * first.
 */
#pragma once
// Generated inputs, temporary folders and a GIF reader built on giflib's own
// decoder, for the animation tests.

#include <gif_lib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "ostrel/render/texture.hpp"
#include "ostrel_test/files.hpp"
#include "ostrel_test/textures.hpp"
#include "ostrel_test/masks.hpp"

namespace ostrel_test {

// A fresh folder, removed with everything in it at the end of the test.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::random_device seed;
        // The process id separates test programs running side by side, the random number several
        // folders within one process.
        path = std::filesystem::temp_directory_path() /
               ("ostrel-animation-" + std::to_string(::getpid()) + "-" + std::to_string(seed()));
        std::filesystem::create_directories(path);
    }
    ~TempDir() {
        // With an error code the removal reports failure without throwing, which a destructor must
        // not do.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    // A copy would remove the same folder a second time, while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// Names of the entries of a folder, sorted.
inline std::vector<std::string> files_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that cannot be opened sets ec and gives an empty range, hence an empty list.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

inline ostrel::Texture vase_texture() {
    const auto m = vase_mask(120, 180);
    return ostrel::Texture::create(m.width, m.height, m.rgba);
}

// What giflib's decoder finds in an animated GIF.
struct GifContents {
    bool ok = false;
    std::string error;
    int width = 0;  // logical screen
    int height = 0;
    bool loops_forever = false;            // a NETSCAPE2.0 block with loop count 0
    std::vector<int> delays;               // per frame, hundredths of a second
    std::vector<std::vector<std::uint8_t>> frames;  // RGBA of each image; transparent pixels (0, 0, 0, 0)
    // Runs parallel to frames: the image's own size, which a GIF allows to be smaller than the
    // logical screen.
    std::vector<std::pair<int, int>> sizes;
};

inline bool is_loop_forever(const ExtensionBlock* blocks, int count) {
    // Looks at neighbouring pairs, the application block and the data block after it, so fewer
    // than two blocks give false.
    for (int i = 0; i + 1 < count; ++i) {
        const ExtensionBlock& app = blocks[i];
        const ExtensionBlock& data = blocks[i + 1];
        if (app.Function == APPLICATION_EXT_FUNC_CODE && app.ByteCount == 11 &&
            std::memcmp(app.Bytes, "NETSCAPE2.0", 11) == 0 && data.Function == CONTINUE_EXT_FUNC_CODE &&
            data.ByteCount == 3 && data.Bytes[0] == 1 && data.Bytes[1] == 0 && data.Bytes[2] == 0)
            return true;
    }
    return false;
}

inline GifContents read_gif(const std::filesystem::path& path) {
    GifContents out;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif) {
        out.error = GifErrorString(error);
        return out;
    }
    if (DGifSlurp(gif) == GIF_ERROR) {
        // Read before closing, because DGifCloseFile frees the handle that holds the error code.
        out.error = GifErrorString(gif->Error);
        DGifCloseFile(gif, &error);
        return out;
    }
    out.width = gif->SWidth;
    out.height = gif->SHeight;
    out.loops_forever = is_loop_forever(gif->ExtensionBlocks, gif->ExtensionBlockCount);
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        // giflib attaches extensions to the image that follows them; the file's own list holds
        // those after the last image.
        out.loops_forever = out.loops_forever || is_loop_forever(image.ExtensionBlocks, image.ExtensionBlockCount);
        GraphicsControlBlock control{};
        // Left at zero, the field would make palette index 0 transparent in frames without a
        // control block.
        control.TransparentColor = NO_TRANSPARENT_COLOR;
        // A delay of -1 marks a frame without a graphics control block.
        out.delays.push_back(DGifSavedExtensionToGCB(gif, i, &control) == GIF_OK ? control.DelayTime : -1);
        const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        const std::size_t count = static_cast<std::size_t>(image.ImageDesc.Width) * image.ImageDesc.Height;
        std::vector<std::uint8_t> rgba(count * 4, 0);
        for (std::size_t p = 0; p < count; ++p) {
            const int index = image.RasterBits[p];
            // Skipped pixels keep the zeros the buffer was filled with.
            if (index == control.TransparentColor || !map || index >= map->ColorCount) continue;
            rgba[p * 4] = map->Colors[index].Red;
            rgba[p * 4 + 1] = map->Colors[index].Green;
            rgba[p * 4 + 2] = map->Colors[index].Blue;
            rgba[p * 4 + 3] = 255;
        }
        out.frames.push_back(std::move(rgba));
        out.sizes.emplace_back(image.ImageDesc.Width, image.ImageDesc.Height);
    }
    DGifCloseFile(gif, &error);
    out.ok = true;
    return out;
}

}  // namespace ostrel_test
