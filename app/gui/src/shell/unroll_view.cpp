// The Unroll stage: the inspector on the right, the strip at the bottom and
// the result in the middle; this file holds the layout and the inspector.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "ostrel/gui/unroll.hpp"
#include "ostrel/gui/views.hpp"
#include "unroll_widgets.hpp"

namespace ostrel::gui::unroll {

namespace {

// Starting sizes and lower limits of the two resizable panels, in points. kHandle is the thickness
// of the strip that can be grabbed at their edges.
constexpr float kInspectorWidth = 360.0f;
constexpr float kInspectorMin = 320.0f;
constexpr float kStripHeight = 270.0f;
constexpr float kStripMin = 200.0f;
constexpr float kHandle = 5.0f;
constexpr ImU32 kPlotGrey = IM_COL32(160, 160, 160, 255);
constexpr ImU32 kPlotBlue = IM_COL32(58, 123, 213, 255);

// The panel sizes the user dragged to; GUI thread only.
float g_inspector_width = kInspectorWidth;
// Kept between frames: ui() clamps both sizes to the window at the start of a frame, and the edge
// handles then change them.
float g_strip_height = kStripHeight;

// A drag handle along one edge of the current panel: returns the pointer's
// movement while it is held.
float edge_handle(const char* id, ImVec2 min, ImVec2 max, ImGuiMouseCursor shape, bool horizontal) {
    // The handle is placed by hand, so the cursor is put back afterwards and the panel's contents
    // start where they would without it.
    const ImVec2 keep = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(min);
    ImGui::InvisibleButton(id, ImVec2(max.x - min.x, max.y - min.y));
    float moved = 0.0f;
    // Also tested while active, so the resize shape stays when a fast drag leaves the thin handle.
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(shape);
    // Positive means right or down. Both callers subtract the result, since their handles lie on
    // the left or top edge of the panel.
    if (ImGui::IsItemActive()) moved = horizontal ? ImGui::GetIO().MouseDelta.x : ImGui::GetIO().MouseDelta.y;
    ImGui::SetCursorScreenPos(keep);
    return moved;
}

// Writes the name in bold and, unless `symbol` is null, the formula sign beside it. Both parts get
// the tooltip, because hover() concerns just the last item.
void param_label(const char* name, const char* hover_text, const char* symbol, const char* subscript, bool dark) {
    bold(name);
    hover(hover_text);
    if (symbol != nullptr) {
        ImGui::SameLine();
        style::label(style::sym("", symbol, subscript, "", accent(dark), 15.0f));
        hover(hover_text);
    }
}

// One collapsible section; only the Model section starts open.
void section(const char* title, bool open_by_default, const std::function<void()>& body) {
    ImFont* strong = style::strong_font();
    if (strong != nullptr) ImGui::PushFont(strong);
    const bool open = ImGui::CollapsingHeader(title, open_by_default ? ImGuiTreeNodeFlags_DefaultOpen : 0);
    // Popped before the body runs, so that only the heading uses the strong font.
    if (strong != nullptr) ImGui::PopFont();
    // A closed section does not run its body, so its widgets are not submitted and cost nothing.
    if (!open) return;
    ImGui::Dummy(ImVec2(0, 2));
    body();
    ImGui::Dummy(ImVec2(0, 6));
}

bool selectable(const char* text, bool selected) {
    // The explicit size stops the Selectable from filling the row, so several can stand side by
    // side; the `true` leaves a "##" suffix out of the measurement.
    return ImGui::Selectable(text, selected, 0, ImGui::CalcTextSize(text, nullptr, true));
}

// A crop side: returns whether the user moved it. A value typed into it and
// left unseen goes to `commit`.
bool crop_slider(const char* id, double& value, style::Commit commit) {
    ImGui::SetNextItemWidth(-1);
    // The upper limit of 0.95 keeps one side from cropping the whole texture. The caller uses the
    // returned flag to adjust the opposite side.
    return style::slider_exact(id, value, 0.0, 0.95, "%.3f", 0, 0.0, std::nullopt, std::move(commit)).changed;
}

// Edits the mapping parameters in place. The last render supplies the bounds for β_U and the
// values shown under it, so those describe the picture on screen and not yet an edit made in this
// frame.
void model_section(OstrelApp& app, bool dark) {
    Params& p = app.params;
    const LastRender& last = app.last_render;
    param_label("Interpolation factor",
                "Total arc length of each horizontal line: 0 = regression line (cone-like), 1 = original "
                "circumference (Eq. 2).",
                "α", "IF", dark);
    ImGui::SetNextItemWidth(-1);
    // The slider writes straight into the parameter; the commit passed last covers a value that
    // was typed but left unseen.
    style::slider_exact("##alpha", p.interpolation_factor, 0.0, 1.0, "%.3f", 0, 0.005, std::nullopt,
                        style::into(p.interpolation_factor));

    ImGui::Dummy(ImVec2(0, 4));
    param_label("Uniformity",
                "Local interpolation factor at the centre (Eq. 5). Low values give conical vertical lines; β_U = "
                "α_IF gives a uniform mapping.",
                "β", "U", dark);
    // The same number means different things in the two modes, so switching goes through
    // choose_relative and choose_absolute, which are given the last render, and not through a bare
    // flag.
    if (selectable("Relative", p.uniformity.is_normalized())) choose_relative(p, last);
    hover("The position between the admissible bounds of β_U: 0 at the lower, 1 at the upper bound (as older "
          "projects store it)");
    ImGui::SameLine();
    if (selectable("Absolute", !p.uniformity.is_normalized())) choose_absolute(p, last);
    hover("Set β_U itself, the parameter of the paper");
    ImGui::SameLine();
    ImGui::Checkbox("Restrict", &p.uniformity_restrict);
    hover("Keep A_IF(0) and A_IF(±1) within [0, 1] (in addition to the bounds of Appendix A)");
    ImGui::SetNextItemWidth(-1);
    if (p.uniformity.is_normalized()) {
        // A value typed as a position is no β_U: it goes nowhere once the
        // setting is absolute, and the other way round.
        style::slider_exact("##uniformity_position", p.uniformity.value, 0.0, 1.0, "%.3f", 0, 0.005, std::nullopt,
                            [&p](double v) {
                                if (p.uniformity.is_normalized()) p.uniformity.value = v;
                            });
    } else {
        // The absolute slider has no fixed range: its ends come from the last render.
        const auto [lo, hi] = beta_u_range(last);
        style::slider_exact("##beta_u", p.uniformity.value, lo, hi, "%.4f", 0, 0.0, std::nullopt, [&p](double v) {
            if (!p.uniformity.is_normalized()) p.uniformity.value = v;
        });
    }
    // Without a summary there are no bounds to print, so the line is left out.
    if (has_summary(last)) {
        const std::string rest = fmt::format(" = {:.4f}    admissible [{:.3f}, {:.3f}]", last.beta_u,
                                             last.beta_u_lower, last.beta_u_upper);
        style::label(style::sym("", "β", "U", rest.c_str(), note_grey(dark), 12.0f));
    }

    ImGui::Dummy(ImVec2(0, 4));
    param_label("Radius factor",
                "Radius of the horizontal arcs as a multiple of U/2π (Eq. 3). 1 = rolled up, large = straight "
                "lines. |λ| < 1 makes arcs overlap.",
                "λ", "RF", dark);
    const int sign = radius_sign(p.radius_factor);
    // Flips the sign only when the other direction is in force, so clicking the chosen entry again
    // changes nothing. With λ = 2.5, "Ends down" gives -2.5.
    if (selectable("Ends up", sign > 0) && sign < 0) p.radius_factor = -p.radius_factor;
    hover("λ > 0: centre point above, the outer parts bend upwards");
    ImGui::SameLine();
    if (selectable("Ends down", sign < 0) && sign > 0) p.radius_factor = -p.radius_factor;
    hover("λ < 0: centre point below, the outer parts bend downwards");
    // A logarithmic slider from 0.1 to 1000 has no place for negative values, so the size is
    // edited alone and the sign is put back when it is stored.
    double magnitude = std::abs(p.radius_factor);
    // ImGui draws a slider's visible label to its right, so room for "|λ|" and a gap is kept free.
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize("|λ|").x - 8.0f);
    if (style::slider_exact("|λ|", magnitude, 0.1, 1000.0, "%.2f", ImGuiSliderFlags_Logarithmic, 0.0, std::nullopt,
                            [&p](double v) { set_radius_magnitude(p, radius_sign(p.radius_factor), v); })
            .changed)
        set_radius_magnitude(p, sign, magnitude);
    for (std::size_t i = 0; i < kRadiusPresets.size(); ++i) {
        if (i > 0) ImGui::SameLine();
        const std::string text(kRadiusPresets[i].first);
        // Presets hold sizes without a direction; the current sign is kept, so at λ = -4 a preset
        // of 2 gives -2.
        if (ImGui::SmallButton(text.c_str())) p.radius_factor = radius_sign(p.radius_factor) * kRadiusPresets[i].second;
    }

    ImGui::Dummy(ImVec2(0, 4));
    ImFont* strong = style::strong_font();
    if (strong != nullptr) ImGui::PushFont(strong);
    ImGui::Checkbox("Enforce isotropy", &p.enforce_isotropy);
    if (strong != nullptr) ImGui::PopFont();
    hover("δ_EI = 1: scale the central axis so that motifs on it keep their proportions (Eq. 12).");
    ImGui::SameLine();
    style::label(style::sym("", "δ", "EI", "", accent(dark), 15.0f));
}

// Edits the texture's placement, its crop, the resolutions and the scale bar. Most values go into
// the parameters, but the scale bar belongs to the view settings, which "Reset parameters" leaves
// alone.
void image_section(OstrelApp& app, bool dark) {
    Params& p = app.params;
    ImGui::Checkbox("Show unrolled texture", &p.image_enabled);
    label("Rotation",
          "Horizontal rotation of the texture (fraction of the circumference). Also: drag the window in the Region "
          "strip below.");
    ImGui::SetNextItemWidth(-1);
    style::slider_exact("##rotation", p.rotation, 0.0, 1.0, "%.3f", 0, 0.001, std::nullopt, style::into(p.rotation));
    label("Vertical shift", "Shifts the texture vertically to compensate small mask misalignments.");
    ImGui::SetNextItemWidth(-1);
    style::slider_exact("##vertical_shift", p.vertical_shift, -0.5, 0.5, "%.3f", 0, 0.001, std::nullopt,
                        style::into(p.vertical_shift));

    Crop& c = p.crop;
    ImGui::TextUnformatted("Crop top");
    // Each side set, the opposite one is coupled to it.
    const auto side = [&c](double Crop::*set, double Crop::*opposite) {
        return [&c, set, opposite](double v) {
            c.*set = v;
            c.*opposite = coupled_crop(c.*set, c.*opposite);
        };
    };
    // A drag couples the opposite side here, a late typed value does so in the commit. Both use
    // coupled_crop with the side just set as first argument, so the two ways give the same result.
    if (crop_slider("##crop_top", c.top, side(&Crop::top, &Crop::bottom))) c.bottom = coupled_crop(c.top, c.bottom);
    ImGui::TextUnformatted("Crop bottom");
    if (crop_slider("##crop_bottom", c.bottom, side(&Crop::bottom, &Crop::top))) c.top = coupled_crop(c.bottom, c.top);
    ImGui::TextUnformatted("Crop left");
    if (crop_slider("##crop_left", c.left, side(&Crop::left, &Crop::right))) c.right = coupled_crop(c.left, c.right);
    ImGui::TextUnformatted("Crop right");
    if (crop_slider("##crop_right", c.right, side(&Crop::right, &Crop::left))) c.left = coupled_crop(c.right, c.left);

    label("Input resolution", "Fraction of the texture resolution used for the mapping lattice.");
    ImGui::SetNextItemWidth(-1);
    style::slider_exact("##input_scale", p.input_scale, 0.05, 1.0, "%.2f", 0, 0.01, std::nullopt,
                        style::into(p.input_scale));
    ImGui::TextUnformatted("Output size (long side)");
    const std::uint32_t lo = 200, hi = 12000;
    ImGui::SetNextItemWidth(-1);
    style::drag("##output_resolution", ImGuiDataType_U32, &p.output_resolution, 20.0f, &lo, &hi, "%u px",
                ImGuiSliderFlags_AlwaysClamp, style::into(p.output_resolution));
    // The lattice size is a result of rendering, so it appears once there is a render with a
    // summary.
    if (has_summary(app.last_render))
        small_note(fmt::format("Lattice {} × {}", app.last_render.lattice.first, app.last_render.lattice.second).c_str(),
                   dark);

    ImGui::Dummy(ImVec2(0, 4));
    ImGui::Checkbox("Scale bar", &app.view.show_scale);
    hover("Draws a scale bar for the vessel height entered below");
    // The vessel height is used by the scale bar, so it is locked while the bar is off.
    ImGui::BeginDisabled(!app.view.show_scale);
    ImGui::TextUnformatted("Vessel height");
    ImGui::SameLine();
    const double hlo = 0.1, hhi = 1000.0;
    ImGui::SetNextItemWidth(-1);
    style::drag("##height_cm", ImGuiDataType_Double, &app.view.height_cm, 0.2f, &hlo, &hhi, "%.1f cm",
                ImGuiSliderFlags_AlwaysClamp, style::into(app.view.height_cm));
    ImGui::EndDisabled();
}

void grid_section(OstrelApp& app) {
    GridParams& g = app.params.grid;
    ImGui::Checkbox("Show grid", &g.enabled);
    // Everything below depends on the grid being shown; the checkbox itself stays outside so that
    // it can be switched back on.
    ImGui::BeginDisabled(!g.enabled);
    ImGui::Checkbox("Uniform in arc length", &g.uniform);
    hover("Space horizontal lines by arc length instead of height");
    // The first pair limits both line counts, the second the thickness. They are 32-bit unsigned
    // because the slider reads them through untyped pointers, as the type ImGuiDataType_U32 says.
    const std::uint32_t lo = 3, hi = 99, tlo = 1, thi = 10;
    ImGui::TextUnformatted("Vertical lines");
    ImGui::SetNextItemWidth(-1);
    style::slider("##lines_vertical", ImGuiDataType_U32, &g.lines_vertical, &lo, &hi, "%u", 0,
                  style::into(g.lines_vertical));
    ImGui::TextUnformatted("Horizontal lines");
    ImGui::SetNextItemWidth(-1);
    style::slider("##lines_horizontal", ImGuiDataType_U32, &g.lines_horizontal, &lo, &hi, "%u", 0,
                  style::into(g.lines_horizontal));
    ImGui::TextUnformatted("Line thickness (px)");
    ImGui::SetNextItemWidth(-1);
    style::slider("##thickness", ImGuiDataType_U32, &g.thickness, &tlo, &thi, "%u", 0, style::into(g.thickness));
    ImGui::EndDisabled();
}

void distortion_section(OstrelApp& app) {
    ViewSettings& v = app.view;
    label("Show on the result", "Colour map of a distortion measure over the result");
    // Indexed in step with kOverlayNames, so the order must match and there must be no more than
    // five names. A new overlay needs a new entry here.
    static constexpr const char* kHovers[5] = {
        "K_H: local arc length ÷ original circumference (Eq. 11)",
        "K_V: mapped vertical distance ÷ original arc length (Eq. 13)",
        "Average of the horizontal and vertical colour maps", "K_R = K_H ÷ K_V (Eq. 14)",
        "K_A: deviation of mapped right angles (Eq. 16)"};
    if (selectable("None", !v.overlay)) choose_overlay(v, std::nullopt);
    for (std::size_t k = 0; k < kOverlayNames.size(); ++k) {
        const std::string name(kOverlayNames[k]);
        // A wrapping row: the next label goes on this line while it fits.
        const float next = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + ImGui::CalcTextSize(name.c_str()).x;
        if (next < ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x) ImGui::SameLine();
        if (selectable(name.c_str(), v.overlay == k)) choose_overlay(v, k);
        hover(kHovers[k]);
    }
    ImGui::Checkbox("Compute distortion maps", &v.distortion_enabled);
    hover("Also needed for the statistics below and for exporting the maps");
    // Locks the quality, the overlay settings and the table below when no maps are computed.
    ImGui::BeginDisabled(!v.distortion_enabled);
    label("Quality", "Lattice of 500 × quality points per side");
    ImGui::SetNextItemWidth(-1);
    style::slider_exact("##distortion_quality", app.params.distortion_quality, 0.05, 2.0, "%.2f", 0, 0.0,
                        std::nullopt, style::into(app.params.distortion_quality));
    ImGui::TextUnformatted("Overlay opacity");
    ImGui::SetNextItemWidth(-1);
    const float opacity_lo = 0.05f, opacity_hi = 1.0f;
    style::slider("##overlay_opacity", ImGuiDataType_Float, &v.overlay_opacity, &opacity_lo, &opacity_hi, "%.3f", 0,
                  style::into(v.overlay_opacity));
    ImGui::Checkbox("Legend", &v.show_legend);
    const LastRender& last = app.last_render;
    // Both sets of values must exist before the table is opened. EndTable belongs inside the
    // block, since it may only be called when BeginTable returned true.
    if (last.means && last.penalties &&
        ImGui::BeginTable("dist_stats", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
        ImFont* small = small_font();
        ImGui::TableNextRow();
        for (const char* h : {"Measure", "mean", "mean penalty"}) {
            ImGui::TableNextColumn();
            ImGui::PushFont(small);
            ImGui::TextUnformatted(h);
            ImGui::PopFont();
        }
        // The order must follow the indices of means and penalties, which are read by position
        // below.
        static constexpr const char* kNames[4] = {"Horizontal", "Vertical", "Anisotropic", "Angular"};
        for (std::size_t i = 0; i < 4; ++i) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::PushFont(small);
            ImGui::TextUnformatted(kNames[i]);
            ImGui::PopFont();
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(fmt::format("{:.4f}", (*last.means)[i]).c_str());
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(fmt::format("{:.5f}", (*last.penalties)[i]).c_str());
        }
        ImGui::EndTable();
    }
    ImGui::EndDisabled();
}

// Reports clicks through `start` and `cancel` and does not act on them; the inspector does so
// after its sections are drawn.
void optimisation_section(OstrelApp& app, bool dark, bool& start, bool& cancel) {
    OptimizationParams& o = app.params.optimization;
    small_note("Searches the ticked parameters for the smallest weighted sum of the four distortion measures.", dark);
    // The settings are locked during a run, but the lock ends before the buttons so that Cancel
    // can still be clicked.
    ImGui::BeginDisabled(app.optimising);
    ImGui::Checkbox("Interpolation factor", &o.interpolation_factor);
    ImGui::Checkbox("Uniformity", &o.uniformity);
    ImGui::Checkbox("Radius factor", &o.radius_factor);
    bold("Weights");
    static constexpr const char* kNames[4] = {"Horizontal", "Vertical", "Anisotropic", "Angular"};
    for (std::size_t i = 0; i < 4; ++i) {
        ImGui::TextUnformatted(kNames[i]);
        ImGui::SameLine(110.0f);
        ImGui::SetNextItemWidth(-1);
        // The index in the id keeps the four sliders apart; the visible names are separate texts.
        style::slider_exact(fmt::format("##weight{}", i).c_str(), o.weights[i], 0.0, 1.0, "%.2f", 0, 0.0,
                            std::nullopt, style::into(o.weights[i]));
    }
    ImGui::TextUnformatted("Max evaluations");
    const std::uint32_t lo = 10, hi = 5000;
    ImGui::SetNextItemWidth(-1);
    style::slider("##max_iterations", ImGuiDataType_U32, &o.max_iterations, &lo, &hi, "%u",
                  ImGuiSliderFlags_Logarithmic, style::into(o.max_iterations));
    ImGui::EndDisabled();
    ImGui::Dummy(ImVec2(0, 4));
    const float width = ImGui::GetContentRegionAvail().x;
    if (app.optimising) {
        spinner();
        ImGui::SameLine();
        // The cast matches the %llu format whatever the width of the counter's own type.
        ImGui::Text("Optimising… %llu evaluations", static_cast<unsigned long long>(app.optimisation_progress()));
        if (ImGui::Button("Cancel", ImVec2(width, 30.0f))) cancel = true;
    } else {
        // With nothing ticked there is nothing to vary, so the button is disabled and a note says
        // why.
        const bool any = o.interpolation_factor || o.uniformity || o.radius_factor;
        if (style::primary("Optimise", width, any)) start = true;
        if (!any) small_note("Tick at least one parameter to optimise.", dark);
    }
}

// Bounds of the plotted values, NaN and infinities left out.
struct Bounds {
    // Starts inverted, so the first finite value sets both ends: after 3 and then 1, lo is 1 and
    // hi is 3.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    void take(double v) {
        if (!std::isfinite(v)) return;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // True as long as no finite value has been taken.
    bool empty() const { return !(lo <= hi); }
};

// A plot of lines over common x values, drawn with the painter; no
// interaction.
struct Line {
    // Not owned; the vector must live until plot() returns.
    const std::vector<double>* y;
    ImU32 colour;
    float width;
    bool dashed;
};
void plot(const char* id, float height, const std::vector<double>& xs, const std::vector<Line>& lines,
          std::optional<double> horizontal, bool include_unit, bool dark) {
    // Works in two passes: the first finds the range of all finite values, the second maps the
    // points into the box and draws them. Background and border come before the range check, so a
    // plot without data still shows an empty box.
    ImGui::PushID(id);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 10.0f);
    ImGui::Dummy(ImVec2(width, height));
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const ImVec2 max(origin.x + width, origin.y + height);
    painter->AddRectFilled(origin, max, style::palette(dark).extreme.u32());
    painter->AddRect(origin, max, ImGui::GetColorU32(ImGuiCol_Border));
    Bounds bx, by;
    for (double x : xs) bx.take(x);
    for (const Line& l : lines) {
        // A line and the x values may differ in length; only the common part is used, here and
        // when drawing.
        const std::size_t n = std::min(xs.size(), l.y->size());
        for (std::size_t i = 0; i < n; ++i) by.take((*l.y)[i]);
    }
    if (horizontal) by.take(*horizontal);
    // Keeps 0 and 1 in view whatever the data, so the vertical scale does not shrink around a
    // nearly flat curve.
    if (include_unit) {
        by.take(0.0);
        by.take(1.0);
    }
    if (bx.empty() || by.empty()) {
        ImGui::PopID();
        return;
    }
    // A single value has no extent, and the mapping below divides by it; a range of 1 is used
    // instead.
    if (bx.hi == bx.lo) bx.hi = bx.lo + 1.0;
    if (by.hi == by.lo) by.hi = by.lo + 1.0;
    // Five per cent at either end: values from 0 to 1 are drawn on a scale from -0.05 to 1.05.
    const double margin = (by.hi - by.lo) * 0.05;
    by.lo -= margin;
    by.hi += margin;
    // Leaves 4 points free inside the border and turns y over, since screen y grows downwards. In
    // a box 110 high the lowest value lies 4 points above the bottom edge and the highest 4 below
    // the top.
    auto at = [&](double x, double y) {
        return ImVec2(origin.x + 4.0f + static_cast<float>((x - bx.lo) / (bx.hi - bx.lo)) * (width - 8.0f),
                      max.y - 4.0f - static_cast<float>((y - by.lo) / (by.hi - by.lo)) * (height - 8.0f));
    };
    painter->PushClipRect(origin, max, true);
    if (horizontal) painter->AddLine(at(bx.lo, *horizontal), at(bx.hi, *horizontal), kPlotGrey, 1.0f);
    for (const Line& l : lines) {
        const std::size_t n = std::min(xs.size(), l.y->size());
        // Points with a NaN or infinite coordinate are skipped, so their neighbours are joined
        // directly.
        std::vector<ImVec2> points;
        for (std::size_t i = 0; i < n; ++i)
            if (std::isfinite(xs[i]) && std::isfinite((*l.y)[i])) points.push_back(at(xs[i], (*l.y)[i]));
        if (points.size() < 2) continue;
        if (!l.dashed) {
            painter->AddPolyline(points.data(), static_cast<int>(points.size()), l.colour, 0, l.width);
            continue;
        }
        // Dashes of 10 points along the polyline, with gaps of the same length.
        float walked = 0.0f;
        for (std::size_t i = 1; i < points.size(); ++i) {
            const ImVec2 a = points[i - 1], b = points[i];
            const float len = std::hypot(b.x - a.x, b.y - a.y);
            float t = 0.0f;
            // Two equal points have length 0 and skip the loop, so the divisions by len never see
            // zero.
            while (t < len) {
                // Position in the 20 point pattern: below 10 is dash, above is gap. After a first
                // segment of 14 the next one starts at phase 14, leaves 6 more points blank and
                // then begins a dash.
                const float phase = std::fmod(walked + t, 20.0f);
                // Goes to the end of the segment or to the next change between dash and gap,
                // whichever comes first.
                const float step = std::min(len - t, (phase < 10.0f ? 10.0f : 20.0f) - phase);
                if (phase < 10.0f) {
                    const ImVec2 p0(a.x + (b.x - a.x) * t / len, a.y + (b.y - a.y) * t / len);
                    const ImVec2 p1(a.x + (b.x - a.x) * (t + step) / len, a.y + (b.y - a.y) * (t + step) / len);
                    painter->AddLine(p0, p1, l.colour, l.width);
                }
                // The minimum advance guarantees an end to the loop if rounding makes a step
                // vanish.
                t += std::max(step, 1e-3f);
            }
            walked += len;
        }
    }
    painter->PopClipRect();
    ImGui::PopID();
}

// Draws a dash in the line's colour with its name in small text; the colour is popped before the
// name, which keeps the normal text colour.
void legend_entry(const char* name, ImU32 colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted("—");
    ImGui::PopStyleColor();
    ImGui::SameLine(0, 4);
    ImGui::PushFont(small_font());
    ImGui::TextUnformatted(name);
    ImGui::PopFont();
}

void contour_section(OstrelApp& app, bool dark) {
    Params& p = app.params;
    label("Smoothness", "Smoothing of the contour spline");
    // The slider works on a converted copy, so each change has to be converted back. That happens
    // below for a visible change and in the commit for a late typed one.
    double s = smoothness_from_smoothing(p.smoothing);
    ImGui::SetNextItemWidth(-1);
    if (style::slider_exact("##smoothness", s, 0.0, 1.0, "%.3f", 0, 0.001, std::nullopt,
                            [&p](double v) { p.smoothing = smoothing_from_smoothness(v); })
            .changed)
        p.smoothing = smoothing_from_smoothness(s);
    ImGui::TextUnformatted("Artificial tilt");
    ImGui::SetNextItemWidth(-1);
    style::slider_exact("##tilt", p.tilt, 0.0, 1.0, "%.3f", 0, 0.0, std::nullopt, style::into(p.tilt));

    // The curves belong to the last render. Without data for either plot the section ends here,
    // after the two controls.
    const Plots& plots = app.last_render.plots;
    if (plots.arc_lengths.empty() && plots.if_positions.empty()) return;
    ImGui::Dummy(ImVec2(0, 4));
    ImGui::PushFont(small_font());
    ImGui::TextUnformatted("Radius over arc length");
    ImGui::PopFont();
    legend_entry("contour", accent(dark));
    ImGui::SameLine();
    legend_entry("regression line (dashed)", kPlotGrey);
    ImGui::SameLine();
    // Less than 60 points left on the row would cut the last entry off, so it moves to a new line.
    if (ImGui::GetContentRegionAvail().x < 60.0f) ImGui::NewLine();
    legend_entry("U / 2π", kPlotBlue);
    // The colours and the dashed flag must agree with the legend entries above, which are written
    // separately.
    plot("profile_plot", 150.0f, plots.arc_lengths,
         {{&plots.contour_radii, accent(dark), 2.0f, false},
          {&plots.regression_radii, kPlotGrey, 1.0f, true},
          {&plots.circumference_radii, kPlotBlue, 1.5f, false}},
         std::nullopt, false, dark);
    ImGui::PushFont(small_font());
    ImGui::TextUnformatted("Local interpolation factor A(x); grey: α");
    ImGui::PopFont();
    // The grey line is the current parameter, while the curve comes from the last render, so the
    // line can move before the curve does.
    plot("if_plot", 110.0f, plots.if_positions, {{&plots.if_values, accent(dark), 2.0f, false}},
         p.interpolation_factor, true, dark);
}

}  // namespace

ImFont* small_font() {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    // Falls back to the current font when the atlas holds fewer than three, so callers can push
    // the result without a check. The index relies on the order in which the fonts were loaded.
    return atlas->Fonts.Size >= 3 ? atlas->Fonts[1] : ImGui::GetFont();
}

void label(const char* text, const char* hover_text) {
    ImGui::TextUnformatted(text);
    // A null or empty hover text gives a label without a tooltip.
    if (hover_text != nullptr && *hover_text != '\0') hover(hover_text);
}

void small_note(const char* text, bool dark) {
    ImGui::PushFont(small_font());
    ImGui::PushStyleColor(ImGuiCol_Text, note_grey(dark));
    // Passed through "%s", so a per cent sign in the note is printed and not read as a format.
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void hover(const char* text) {
    // Refers to the item submitted last, so it must follow its widget directly. Disabled widgets
    // show their tooltip too.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

void bold(const char* text) {
    ImFont* strong = style::strong_font();
    // The strong font may be missing; the push and the pop test the same pointer so that they stay
    // paired.
    if (strong != nullptr) ImGui::PushFont(strong);
    ImGui::TextUnformatted(text);
    if (strong != nullptr) ImGui::PopFont();
}

void spinner() {
    // One text line high, so that it can stand beside text; result_canvas relies on this size to
    // centre it.
    const float size = ImGui::GetTextLineHeight();
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(size, size));
    const ImVec2 centre(pos.x + size / 2, pos.y + size / 2);
    const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
    ImDrawList* painter = ImGui::GetWindowDrawList();
    painter->PathArcTo(centre, size / 2 - 2, start, start + 4.5f, 20);
    painter->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2.0f);
}

// Paints text without moving the layout cursor. `anchor` says which part of the text lies on
// `pos`: (0, 0) is its top left and (0.5, 0) the middle of its top edge, so a text 40 wide then
// starts 20 points to the left.
void text_at(ImDrawList* painter, ImVec2 pos, ImVec2 anchor, float size, ImU32 colour, const std::string& text) {
    ImFont* font = ImGui::GetFont();
    const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.c_str());
    painter->AddText(font, size, ImVec2(pos.x - extent.x * anchor.x, pos.y - extent.y * anchor.y), colour,
                     text.c_str());
}

// Draws the sections from top to bottom and keeps the clicks on Optimise and Cancel in local flags
// until they are done. Copying the command is passed on to ui() through `copy_request`.
void inspector(OstrelApp& app, bool dark, bool& copy_request) {
    bool start = false;
    bool cancel = false;
    ImGui::Dummy(ImVec2(0, 6));
    const bool playing = app.playback.has_value();
    if (playing) {
        ImGui::PushStyleColor(ImGuiCol_Text, accent(dark));
        ImGui::TextWrapped("Playing the animation. Stop it in the Animation tab to edit.");
        ImGui::PopStyleColor();
    }
    // Editing is locked during playback and optimisation alike, though the two differ for the
    // optimisation section below.
    const bool enabled = !playing && !app.optimising;
    ImGui::BeginDisabled(!enabled);
    section("Model", true, [&] { model_section(app, dark); });
    section("Image", false, [&] { image_section(app, dark); });
    section("Grid", false, [&] { grid_section(app); });
    section("Distortion", false, [&] { distortion_section(app); });
    ImGui::EndDisabled();
    // Stands outside the disabled blocks because its Cancel button must work during a run. It
    // locks its own settings, and during playback it is left out altogether.
    if (!playing) section("Optimisation", false, [&] { optimisation_section(app, dark, start, cancel); });
    ImGui::BeginDisabled(!enabled);
    section("Contour & plots", false, [&] { contour_section(app, dark); });
    ImGui::Dummy(ImVec2(0, 8));
    // The view settings stay; the frame loop records the old parameters for undo.
    if (ImGui::Button("Reset parameters")) app.params = Params::defaults();
    hover("Back to the defaults (Ctrl+Z undoes this)");
    ImGui::EndDisabled();
    // Called after the sections and their disabled blocks are closed, so the optimising state does
    // not change between a BeginDisabled and its partner.
    if (start) app.start_optimisation();
    if (cancel) app.cancel_optimisation();
    ImGui::Dummy(ImVec2(0, 4));
    // Outside the lock: it changes no parameter and stays available during playback and
    // optimisation.
    if (ImGui::Button("Copy as CLI command")) copy_request = true;
    hover("Reproduce this result with `ostrel2 render`");
    ImGui::Dummy(ImVec2(0, 12));
}

// Lays out the stage below the top bar: the inspector on the right at full height, the strip at
// the lower left and the canvas in what remains. The panels come first, the canvas after them.
void ui(OstrelApp& app, bool dark) {
    const ImGuiIO& io = ImGui::GetIO();
    const float top = kTopBarHeight;
    const float width = io.DisplaySize.x;
    const float height = io.DisplaySize.y - top;
    // Leaves 100 points for the rest of the window where possible. The inner max keeps the upper
    // limit from falling below the lower one, which std::clamp does not allow: a window 400 wide
    // would give 300, so 320 is used.
    g_inspector_width = std::clamp(g_inspector_width, kInspectorMin, std::max(kInspectorMin, width - 100.0f));
    g_strip_height = std::clamp(g_strip_height, kStripMin, std::max(kStripMin, height - 100.0f));
    // A window 1280 wide with the inspector at 360 leaves 920. In one narrower than the inspector
    // this is 0 and not negative.
    const float left_width = std::max(0.0f, width - g_inspector_width);

    bool copy_request = false;
    begin_panel("inspector", left_width, top, g_inspector_width, height, dark);
    {
        const ImVec2 pos = ImGui::GetWindowPos();
        // The handle is on the panel's left edge, so a movement of -10 makes the panel 10 points
        // wider. This frame's layout is already fixed by left_width; the new width counts from the
        // next frame.
        g_inspector_width -= edge_handle("##inspector_edge", ImVec2(pos.x + 2, pos.y),
                                         ImVec2(pos.x + 2 + kHandle, pos.y + height), ImGuiMouseCursor_ResizeEW, true);
        // The contents scroll in a child of their own, so the handle at the panel's edge does not
        // scroll away with them.
        ImGui::BeginChild("inspector_scroll", ImVec2(0, 0), false);
        inspector(app, dark, copy_request);
        ImGui::EndChild();
    }
    end_panel();

    begin_panel("strip", 0.0f, top + height - g_strip_height, left_width, g_strip_height, dark);
    {
        const ImVec2 pos = ImGui::GetWindowPos();
        // On the strip's top edge, so dragging upwards, a negative movement, makes it taller.
        g_strip_height -= edge_handle("##strip_edge", ImVec2(pos.x, pos.y + 2),
                                      ImVec2(pos.x + left_width, pos.y + 2 + kHandle), ImGuiMouseCursor_ResizeNS, false);
        strip(app, dark);
    }
    end_panel();

    // Three style variables and one colour are pushed before the window begins, since Begin reads
    // them; the pops after End must match these counts.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, style::palette(dark).extreme.vec());
    ImGui::SetNextWindowPos(ImVec2(0, top));
    ImGui::SetNextWindowSize(ImVec2(left_width, std::max(0.0f, height - g_strip_height)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    // NoBringToFrontOnFocus keeps a click on the canvas from raising it over other windows, and
    // NoScrollWithMouse keeps the wheel from scrolling the window itself.
    ImGui::Begin("central", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse);
    result_canvas(app, dark);
    ImGui::End();
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();

    // Handled once all the windows are closed, so the command is built from the parameters as this
    // frame's edits left them.
    if (copy_request) {
        ImGui::SetClipboardText(app.cli_command().c_str());
        app.toast("CLI command copied to the clipboard.", false);
    }
}

}  // namespace ostrel::gui::unroll
