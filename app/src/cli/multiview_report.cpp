#include "ostrel/app/multiview_report.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "ostrel/app/find_mask.hpp"
#include "ostrel/core/text.hpp"

namespace ostrel::cli {

namespace {

// A pixel index from a real coordinate (truncated toward zero); none when
// negative, not a number or at or beyond `size`.
std::optional<std::size_t> overlay_pixel(double v, std::size_t size) {
    if (!(v >= 0.0)) return std::nullopt;
    const double t = std::trunc(v);
    if (t >= static_cast<double>(size)) return std::nullopt;
    return static_cast<std::size_t>(t);
}

}  // namespace

std::string focal_text(double focal_35mm) {
    return std::isfinite(focal_35mm) ? text::fixed(focal_35mm, 0) + " mm" : std::string("∞ (orthographic)");
}

std::string report_line(std::size_t i, const stitch::ViewReport& r) {
    if (!r.azimuth_deg) return fmt::format("view {}: NOT placed (no reliable matches), {} features", i, r.features);
    const std::string place = r.link ? fmt::format("linked to view {} by {} matches", r.link->first, r.link->second)
                                     : std::string("reference");
    return fmt::format("view {}: azimuth {}° ({}), axis {}°, tilt {}°, focal {} ({}), handles {}, {} features", i,
                       text::fixed(*r.azimuth_deg, 1, true), place, text::fixed(r.axis_deg, 2, true),
                       text::fixed(r.tilt_deg, 1, true), focal_text(r.focal_35mm), debug(r.focal_source),
                       debug(r.handles), r.features);
}

std::string loop_text(const std::optional<double>& loop_error_deg) {
    return loop_error_deg ? ", loop closure error " + text::fixed(*loop_error_deg, 2) + "°"
                          : std::string(", loop not closed");
}

std::string rotation_text(double rotation) {
    std::string t = text::fixed(rotation, 3);
    if (!std::isfinite(rotation)) return t;
    // A value just below a whole turn rounds up to it: that is no turn.
    if (t == "1.000" || t == "-0.000") t = "0.000";
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
    return t;
}

std::optional<std::string> unplaced_warning(std::span<const stitch::ViewReport> reports,
                                            std::span<const std::filesystem::path> photos, std::size_t reference) {
    std::size_t placed = 0, best = 0;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        if (reports[i].azimuth_deg) ++placed;
        if (reports[i].matches > reports[best].matches) best = i;
    }
    if (placed == reports.size()) return std::nullopt;
    std::string text = fmt::format("only {} of {} views were placed; ", placed, reports.size());
    const std::string name = best < photos.size() ? photos[best].string() : fmt::format("view {}", best);
    if (best == std::min(reference, reports.size() - 1) || reports[best].matches == 0)
        return text + "no photograph has more matches than the reference";
    return text + fmt::format("{} has the most matches: try --reference {}", name, best);
}

std::vector<std::string> result_warnings(std::span<const stitch::ViewReport> reports,
                                         std::span<const std::filesystem::path> photos, std::size_t reference) {
    std::vector<std::string> warnings;
    if (auto unplaced = unplaced_warning(reports, photos, reference)) warnings.push_back(std::move(*unplaced));
    return warnings;
}

std::filesystem::path numbered_output(bool several, const std::filesystem::path& path, std::size_t i) {
    if (!several) return path;
    const std::string stem = file_stem(path).value_or("");
    std::string extension = text::utf8_lossy(path.extension().string());
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    if (extension.empty()) extension = "png";
    return parent_folder(path) / fmt::format("{}_{}.{}", stem, i + 1, extension);
}

std::vector<std::string> preview_lines(const stitch::ViewPreview& p) {
    std::vector<std::string> lines;
    lines.push_back(fmt::format("axis from ({}, {}) to ({}, {}) in the photograph, roll {}°", text::fixed(p.axis.a.x, 1),
                                text::fixed(p.axis.a.y, 1), text::fixed(p.axis.b.x, 1), text::fixed(p.axis.b.y, 1),
                                text::fixed(p.axis_deg, 2, true)));
    lines.push_back(fmt::format("camera tilt {}° (positive = looking down), focal length {} ({})",
                                text::fixed(p.tilt_deg, 2, true), focal_text(p.focal_35mm), debug(p.focal_source)));
    for (const auto& [name, cap] : {std::pair{"rim", p.rim}, std::pair{"foot", p.foot}}) {
        if (cap) {
            lines.push_back(fmt::format("{} ellipse: centre row {}, semi-axes {} × {}", name, text::fixed(cap->yc, 1),
                                        text::fixed(cap->a, 1), text::fixed(cap->b, 1)));
        } else {
            lines.push_back(fmt::format("{} ellipse: not found", name));
        }
    }
    std::size_t handle_pixels = 0;
    for (std::uint8_t b : p.handle_flags) handle_pixels += b;
    lines.push_back(fmt::format("handles: {}, {} pixels", debug(p.handles), handle_pixels));
    return lines;
}

Texture proxy_overlay(const stitch::ViewPreview& p) {
    Texture out = p.photo;
    const std::size_t w = out.width, h = out.height;
    const auto mark = [&](double x, double y, std::array<std::uint8_t, 3> c) {
        const auto col = overlay_pixel(x, w), row = overlay_pixel(y, h);
        if (!col || !row) return;
        std::uint8_t* px = out.pixel(*col, *row);
        px[0] = c[0];
        px[1] = c[1];
        px[2] = c[2];
    };
    // Handles: a diagonal hatching over the handle pixels.
    const std::size_t flags = std::min(p.handle_flags.size(), w * h);
    for (std::size_t k = 0; k < flags; ++k) {
        const std::size_t r = k / w, c = k % w;
        if (p.handle_flags[k] != 0 && (c + r) % 3 == 0)
            mark(static_cast<double>(c), static_cast<double>(r), {220, 40, 40});
    }
    // The axis column and the camera height row, a quarter pixel apart.
    const double a = p.axis_x;
    if (a >= 0.0)
        for (std::size_t t = 0; t < 4 * h; ++t) mark(a, static_cast<double>(t) / 4.0, {240, 140, 20});
    if (p.cy >= 0.0)
        for (std::size_t t = 0; t < 4 * w; ++t) mark(static_cast<double>(t) / 4.0, p.cy, {240, 140, 20});
    // The outline, each side at its distance from the axis.
    for (std::size_t k = 0; k < p.outline.size(); ++k) {
        const double row = static_cast<double>(p.outline_row0 + k);
        mark(a - p.outline[k].first, row, {40, 90, 230});
        mark(a + p.outline[k].second, row, {40, 90, 230});
    }
    for (const auto& cap : {p.rim, p.foot}) {
        if (!cap) continue;
        for (int k = 0; k < 2000; ++k) {
            const double theta = static_cast<double>(k) / 2000.0 * 2.0 * std::numbers::pi;
            mark(a + cap->a * std::cos(theta), cap->yc + cap->b * std::sin(theta), {30, 180, 60});
        }
    }
    return out;
}

}  // namespace ostrel::cli
