/*
 * Builds the command line that repeats the window's current settings in a terminal.
 * OstrelApp::cli_command appends to one string from left to right: the input paths, the mask
 * preparation, the main parameters, then the optional extras. Paths go through path_arg for shell
 * quoting, and most numbers through fmt for short decimals. long_option and numeric_flag append to
 * the string they are given, so the order of calls is the order of the words.
 */
#include "ostrel/gui/command_line.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ostrel/core/text.hpp"
#include "ostrel/gui/app.hpp"

namespace ostrel::gui {

namespace {

// Characters that no POSIX shell treats specially inside a word. Bytes of
// non-ASCII UTF-8 sequences count as letters.
bool shell_plain(unsigned char c) {
    if (c >= 0x80) return true;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("/._-+,:@%").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

// Six decimals, then trailing zeros and a bare point are cut: 0.5 becomes "0.500000" and then
// "0.5", 1000 becomes "1000". A tiny negative such as -0.0000001 rounds to "-0.000000", shrinks to
// "-0" and is returned as "0".
std::string fmt(double value) {
    std::string s = ::fmt::format("{:.6f}", value);
    // Without a point there are no decimals to trim, and cutting zeros would damage the number
    // itself.
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    if (s.empty() || s == "-0") return "0";
    return s;
}

// Picks the lightest quoting that works: none for plain text, double quotes when spaces are the
// only other characters, single quotes for the rest. An absent or empty path gives the fallback.
std::string path_arg(const std::optional<std::filesystem::path>& path, std::string_view fallback) {
    const std::string text =
        path && !path->empty() ? text::utf8_lossy(path->string()) : std::string(fallback);
    const auto plain = [](char c) { return shell_plain(static_cast<unsigned char>(c)); };
    if (std::all_of(text.begin(), text.end(), plain)) return text;
    // Double quotes suffice here because "$", backquote, backslash and the double quote are not
    // plain and so never reach this branch.
    if (std::all_of(text.begin(), text.end(), [&](char c) { return c == ' ' || plain(c); }))
        return "\"" + text + "\"";
    std::string quoted = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and a new one opened: it's.png becomes 'it'\''s.png'.
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

void long_option(std::string& text, std::string_view name, std::string_view value) {
    // The render command reads a word that begins with a hyphen as a value
    // only when it is attached to its option.
    text += " --";
    text += name;
    text += value.starts_with('-') ? '=' : ' ';
    text += value;
}

// Writes nothing for a value equal to the default. Otherwise a rotation of 5 gives " --rotation 5"
// and one of -5 gives " --rotation=-5".
void numeric_flag(std::string& text, std::string_view flag, double value, double default_value) {
    if (value == default_value) return;
    long_option(text, flag, fmt(value));
}

std::string OstrelApp::cli_command() const {
    std::string text = ::fmt::format("ostrel2 render -m {} -u {} -o output.png", path_arg(mask_path, "mask.png"),
                                     path_arg(texture_path, "unrolling.png"));
    // The mask preparation flags. Without a "--mask-" flag among them the
    // preparation is asked for by name; only the flags just written are
    // searched, never the paths, which may hold that text too.
    const std::size_t before_prep = text.size();
    if (mask_prep.use_left_half) text += " --mask-half left";
    if (mask_prep.center != 0.5) long_option(text, "mask-center", text::message_number(mask_prep.center));
    if (mask_prep.rotation_deg != 0.0) long_option(text, "mask-rotation", text::message_number(mask_prep.rotation_deg));
    if (!mask_prep.fill_holes) text += " --no-fill-holes";
    // " --no-fill-holes" does not contain the searched text, so when it is the only flag written,
    // " --mask-prep" still follows.
    const bool prep_flag = text.find(" --mask-", before_prep) != std::string::npos;
    if (!prep_flag) text += " --mask-prep";

    text += " -i " + fmt(params.interpolation_factor);
    if (params.uniformity.is_normalized()) text += " -d " + fmt(params.uniformity.value);
    else long_option(text, "beta-u", fmt(params.uniformity.value));
    if (!params.uniformity_restrict) text += " --no-restrict";
    text += " -r " + fmt(params.radius_factor);
    if (params.enforce_isotropy) text += " -e";

    numeric_flag(text, "rotation", params.rotation, 0.0);
    numeric_flag(text, "vertical-shift", params.vertical_shift, 0.0);
    numeric_flag(text, "crop-top", params.crop.top, 0.0);
    numeric_flag(text, "crop-bottom", params.crop.bottom, 0.0);
    numeric_flag(text, "crop-left", params.crop.left, 0.0);
    numeric_flag(text, "crop-right", params.crop.right, 0.0);
    numeric_flag(text, "input-scale", params.input_scale, 1.0);
    numeric_flag(text, "output-resolution", static_cast<double>(params.output_resolution), 1000.0);
    // The comparison with the default is exact, so a rounded literal here would be a different
    // double and no longer match.
    numeric_flag(text, "smoothing", params.smoothing, 3.617730884602323e-05);
    numeric_flag(text, "tilt", params.tilt, 0.0);

    if (!params.image_enabled) text += " --no-image";
    if (params.grid.enabled) {
        text += ::fmt::format(" --grid -x {} -y {} -t {}", params.grid.lines_vertical, params.grid.lines_horizontal,
                              params.grid.thickness);
        if (params.grid.uniform) text += " --grid-uniform";
    }
    // This switch comes from the view, not from params; the quality is written only together with
    // it.
    if (view.distortion_enabled) {
        text += " --distortion-maps";
        long_option(text, "distortion-quality", fmt(params.distortion_quality));
    }
    return text;
}

}  // namespace ostrel::gui
