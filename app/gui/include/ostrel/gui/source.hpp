#pragma once
// The Source stage apart from the toolkit: how the three cards are laid out
// for a width, the names its file slots show, when each Continue is
// enabled, and what the slot buttons and the Continue buttons change.

#include <optional>
#include <string>

#include "ostrel/gui/app.hpp"

namespace ostrel::gui::source {

// One row of cards: how many per row, their content width and the left
// margin that centres the row.
struct CardLayout {
    int per_row = 3;
    float width = 360.0f;
    float margin = 0.0f;
    bool operator==(const CardLayout&) const = default;
};
inline constexpr float kCardChrome = 34.0f;  // inner margins and outline, both sides
inline constexpr float kCardGap = 16.0f;
CardLayout card_layout(float available_width);

// The name a file slot shows: the path's last component, else "from
// project" for an image that came without a file, else none.
std::optional<std::string> file_name(const std::optional<Path>& path, bool present);

// The mask card's two slot names: only for images loaded as files, so that
// a mask made from a mesh or photographs leaves the slots empty.
std::optional<std::string> mask_slot_name(const OstrelApp& app);
std::optional<std::string> unrolling_slot_name(const OstrelApp& app);

bool mask_card_ready(const OstrelApp& app);
bool photos_card_ready(const OstrelApp& app);

// The slots' remove buttons: the image, its path and its GPU slot go, and
// the prepared inputs with them.
void remove_mask(OstrelApp& app);
void remove_unrolling(OstrelApp& app);

// The project card's UV texture: the image file read and decoded becomes
// the model's UV texture under the file's name and the model is coloured
// again; a file that cannot be read or decoded gives an error notice and
// changes nothing. "Remove" clears both.
void set_uv_texture(OstrelApp& app, const Path& path);
void remove_uv_texture(OstrelApp& app);

// The three Continue buttons.
void continue_with_files(OstrelApp& app);
void continue_with_photos(OstrelApp& app);
void continue_with_model(OstrelApp& app);

}  // namespace ostrel::gui::source
