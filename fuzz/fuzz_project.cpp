// The project file reader, both layouts. Whatever it opens must save, and the
// saved text must open again as the same settings and images and save again
// as the same text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ostrel/gui/project.hpp"

namespace {

bool same_image(const ostrel::Texture& a, const ostrel::Texture& b) {
    return a.width == b.width && a.height == b.height && a.data == b.data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace project = ostrel::gui::project;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto opened = project::read_text(text);
    if (!opened) return 0;
    const auto saved = project::write_text(opened->params, opened->mask_prep, opened->view, opened->mask,
                                           opened->texture, opened->animation);
    if (!saved) __builtin_trap();
    const auto again = project::read_text(*saved);
    if (!again) __builtin_trap();
    if (!(again->params == opened->params) || !(again->mask_prep == opened->mask_prep) ||
        !(again->view == opened->view) || !(again->animation == opened->animation) ||
        !same_image(again->mask, opened->mask) || !same_image(again->texture, opened->texture))
        __builtin_trap();
    const auto resaved = project::write_text(again->params, again->mask_prep, again->view, again->mask,
                                             again->texture, again->animation);
    if (!resaved || *resaved != *saved) __builtin_trap();
    return 0;
}
