#pragma once
// The equivalent command line of the window's current result: how numbers,
// paths and numeric flags become text of a `render` command. The whole line
// is `OstrelApp::cli_command`.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::gui {

// Six decimals, then trailing zeros and a trailing point removed; "-0" and
// an empty result become "0" (0.25 → "0.25", 2π → "6.283185", 1e-7 → "0").
std::string fmt(double value);

// A file path as one shell word, or `fallback` when there is no path (or an
// empty one). Paths of letters, digits and / . _ - + , : @ % stay bare; a
// path whose only other character is the space goes in double quotes; any
// other path goes in single quotes with each ' written '\'' so that pasting
// the line into a shell never runs part of a file name.
std::string path_arg(const std::optional<std::filesystem::path>& path, std::string_view fallback);

// Appends " --{name} {value}", or " --{name}={value}" when the value begins
// with a hyphen, so that the render command takes it as the option's value.
void long_option(std::string& text, std::string_view name, std::string_view value);

// Appends the option `flag` with `fmt(value)` (see `long_option`) unless
// `value` equals `default_value` exactly (a NaN is always written).
void numeric_flag(std::string& text, std::string_view flag, double value, double default_value);

}  // namespace ostrel::gui
