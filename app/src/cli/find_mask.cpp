/*
 * Looks for a mask file lying beside a photograph, by names derived from the photograph's own.
 * Paths are handled as text: trailing separators and dot components go first, then the last slash
 * splits folder from name. The search joins that folder with each candidate name and returns the
 * first that exists, or nothing when the photograph has no usable name or no candidate is there.
 */
#include "ostrel/app/find_mask.hpp"

#include <system_error>
#include <vector>

#include "ostrel/core/text.hpp"

namespace ostrel::cli {

namespace {

// The path's text without trailing separators and "." components.
std::string trimmed(const std::filesystem::path& path) {
    std::string s = path.native();
    // Repeats because one removal can expose another: "a/b/./" becomes "a/b/.", then "a/b". A lone
    // "/" is kept.
    for (;;) {
        if (s.size() > 1 && s.back() == '/') s.pop_back();
        else if (s == ".") s.clear();
        else if (s.size() >= 2 && s.ends_with("/.")) s.resize(s.size() - 2);
        else break;
    }
    return s;
}

std::optional<std::string> file_name(const std::string& trimmed_path) {
    const auto slash = trimmed_path.rfind('/');
    std::string name = slash == std::string::npos ? trimmed_path : trimmed_path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

}  // namespace

std::optional<std::string> file_stem(const std::filesystem::path& path) {
    const auto name = file_name(trimmed(path));
    if (!name) return std::nullopt;
    const auto dot = name->rfind('.');
    // Only the last extension goes, "a.tar.gz" giving "a.tar"; a leading dot starts a name, so
    // ".jar" stays whole.
    const std::string stem = (dot == std::string::npos || dot == 0) ? *name : name->substr(0, dot);
    return text::utf8_lossy(stem);
}

std::filesystem::path parent_folder(const std::filesystem::path& path) {
    const std::string s = trimmed(path);
    const auto slash = s.rfind('/');
    if (slash == std::string::npos) return {};
    // Without this case a file directly under the root would get an empty folder and turn into a
    // relative path.
    if (slash == 0) return "/";
    return s.substr(0, slash);
}

std::optional<std::filesystem::path> find_mask(const std::filesystem::path& photo) {
    const auto stem = file_stem(photo);
    if (!stem) return std::nullopt;
    const std::filesystem::path folder = parent_folder(photo);
    // For "jar_e.jpg" the stems are "jar_e", then "jar": all three extensions of the full stem are
    // tried before the shortened one.
    std::vector<std::string> stems{*stem};
    if (stem->size() >= 2 && (stem->ends_with("-e") || stem->ends_with("_e")))
        stems.push_back(stem->substr(0, stem->size() - 2));
    for (const std::string& s : stems)
        for (const char* extension : {"png", "jpg", "tif"}) {
            const std::filesystem::path candidate = folder / (s + "_mask." + extension);
            std::error_code ec;
            // With an error code, a failed lookup counts as not found instead of throwing.
            if (std::filesystem::exists(candidate, ec)) return candidate;
        }
    return std::nullopt;
}

}  // namespace ostrel::cli
