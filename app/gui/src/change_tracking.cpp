/*
 * Tracks whether the project has unsaved changes and routes saving, opening and image loading. The
 * savable state is written as one compact JSON text, the fingerprint, and the project is dirty
 * when that text differs from saved_fingerprint. A cache keeps the text of each part and rewrites
 * just the parts whose bits changed, so repeated checks stay cheap. Loading an image prepares
 * everything that may run out of memory first, then changes the state, and carries a clean state
 * over as clean by storing the fingerprint expected after the load.
 */
#include "ostrel/gui/change_tracking.hpp"

#include <array>
#include <bit>
#include <concepts>
#include <cstdlib>
#include <new>
#include <set>
#include <string>
#include <type_traits>

#include <fmt/format.h>

#include "ostrel/app/io.hpp"
#include "ostrel/core/json.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/gui/file_dialog.hpp"
#include "ostrel/gui/project.hpp"

namespace ostrel::gui {

namespace {

constexpr std::size_t kRoleSampleStride = 97;
// Up to this many sampled colours still pass for a mask; one more settles for an unrolling.
constexpr std::size_t kMaskColours = 4;

// The extension as lower-case text, empty when there is none. A name that
// starts with its only dot (".ostrel") has no extension.
std::string extension_of(const Path& path) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name == "..") return {};
    return text::ascii_lower(name.substr(dot + 1));
}

// Bit-for-bit equality of the savable state. Each record is taken apart by
// a structured binding naming every field, so that a field added to one of
// them stops the build here until it is compared too.
bool same(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
// Comparing bits makes a NaN equal to itself, where == would force a rewrite on every call, and
// tells 0.0 from -0.0, where == would keep the old text.
bool same(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }
// Both arguments must have the same type, and the constraint keeps records out, so a record
// without its own overload fails to compile.
template <class T>
    requires(std::integral<T> || std::is_enum_v<T>)
bool same(T a, T b) {
    return a == b;
}

bool same(const Uniformity& a, const Uniformity& b) {
    const auto& [av, ax] = a;
    const auto& [bv, bx] = b;
    return same(av, bv) && same(ax, bx);
}

bool same(const Crop& a, const Crop& b) {
    const auto& [at, ab, al, ar] = a;
    const auto& [bt, bb, bl, br] = b;
    return same(at, bt) && same(ab, bb) && same(al, bl) && same(ar, br);
}

bool same(const GridParams& a, const GridParams& b) {
    const auto& [ae, av, ah, at, au] = a;
    const auto& [be, bv, bh, bt, bu] = b;
    return same(ae, be) && same(av, bv) && same(ah, bh) && same(at, bt) && same(au, bu);
}

// The array goes element by element, so each value is compared by the overload for its type.
bool same(const OptimizationParams& a, const OptimizationParams& b) {
    const auto& [am, aw, ai, au, ar, as] = a;
    const auto& [bm, bw, bi, bu, br, bs] = b;
    for (std::size_t k = 0; k < aw.size(); ++k)
        if (!same(aw[k], bw[k])) return false;
    return same(am, bm) && same(ai, bi) && same(au, bu) && same(ar, br) && same(as, bs);
}

// This is not a template, so an overload for a nested record has to be declared above it.
bool same(const Params& a, const Params& b) {
    const auto& [a_if, a_un, a_ur, a_rf, a_ei, a_ro, a_vs, a_cr, a_is, a_or, a_sm, a_ti, a_gr, a_ie, a_dq, a_op] = a;
    const auto& [b_if, b_un, b_ur, b_rf, b_ei, b_ro, b_vs, b_cr, b_is, b_or, b_sm, b_ti, b_gr, b_ie, b_dq, b_op] = b;
    return same(a_if, b_if) && same(a_un, b_un) && same(a_ur, b_ur) && same(a_rf, b_rf) && same(a_ei, b_ei) &&
           same(a_ro, b_ro) && same(a_vs, b_vs) && same(a_cr, b_cr) && same(a_is, b_is) && same(a_or, b_or) &&
           same(a_sm, b_sm) && same(a_ti, b_ti) && same(a_gr, b_gr) && same(a_ie, b_ie) && same(a_dq, b_dq) &&
           same(a_op, b_op);
}

bool same(const MaskPrep& a, const MaskPrep& b) {
    const auto& [al, ac, ar, af] = a;
    const auto& [bl, bc, br, bf] = b;
    return same(al, bl) && same(ac, bc) && same(ar, br) && same(af, bf);
}

// The second field is compared with its own ==, not through these overloads.
bool same(const ViewSettings& a, const ViewSettings& b) {
    const auto& [ad, ao, aq, al, as, ah] = a;
    const auto& [bd, bo, bq, bl, bs, bh] = b;
    return same(ad, bd) && ao == bo && same(aq, bq) && same(al, bl) && same(as, bs) && same(ah, bh);
}

bool same(const Keyframe& a, const Keyframe& b) {
    const auto& [ap, ad] = a;
    const auto& [bp, bd] = b;
    return same(ap, bp) && same(ad, bd);
}

std::string compact(json::Value&& value) { return json::write(std::move(value), json::Form::Compact); }

// Built on the first call and kept for the whole run, so the returned reference stays valid. An
// extension listed here that load_file does not route by name is read as an image.
const std::vector<file_dialog::Filter>& open_filters() {
    static const std::vector<file_dialog::Filter> filters{
        {"Ostrel2 project, image or 3D model",
         {"ostrel", "json", "ply", "png", "jpg", "jpeg", "tif", "tiff", "bmp", "webp"}}};
    return filters;
}

}  // namespace

// lower_ext must be lower-case and without the dot, or nothing matches: "scan.OSTREL" matches
// "ostrel" but not ".ostrel".
bool has_extension(const Path& path, std::string_view lower_ext) { return extension_of(path) == lower_ext; }

// A name containing "mask" decides at once. Otherwise the colours of every 97th pixel are counted,
// alpha ignored: 1000 pixels give 11 samples, 0 to 970. A fifth distinct colour means an
// unrolling. With fewer, or with no pixels, the image becomes the mask unless there is one
// already. FileRole::Photograph is never guessed; a caller has to ask for it.
FileRole guess_role(const Path& path, std::span<const std::uint8_t> rgba, bool has_mask) {
    const std::string name = text::ascii_lower(text::utf8_lossy(path.filename().string()));
    if (name.find("mask") != std::string::npos) return FileRole::Mask;
    std::set<std::array<std::uint8_t, 3>> colours;
    const std::size_t pixels = rgba.size() / 4;
    for (std::size_t i = 0; i < pixels; i += kRoleSampleStride) {
        const std::uint8_t* p = rgba.data() + i * 4;
        colours.insert({p[0], p[1], p[2]});
        if (colours.size() > kMaskColours) return FileRole::Unrolling;
    }
    return has_mask ? FileRole::Unrolling : FileRole::Mask;
}

// Returns a reference to the cached text, which the next rewrite replaces, so a caller that keeps
// it must copy it. When nothing changed, neither the text nor revision is touched.
const std::string& FingerprintCache::update(const Params& p, const MaskPrep& m, const ViewSettings& v,
                                            const Animation& animation, std::uint64_t edits,
                                            std::uint64_t generation) {
    const auto& keys = animation.keyframes;
    const bool same_params = valid && same(params, p);
    const bool same_prep = valid && same(mask_prep, m);
    const bool same_view = valid && same(view, v);
    // Keyframes whose texts still hold: those at the same index with the
    // same bits.
    const std::size_t checked = valid ? std::min(keys.size(), keyframes.size()) : 0;
    // A different number of keyframes is a change in itself, even if the common ones agree.
    bool same_keys = valid && keys.size() == keyframes.size();
    for (std::size_t i = 0; same_keys && i < checked; ++i) same_keys = same(keyframes[i], keys[i]);
    if (same_params && same_prep && same_view && same_keys && same(fps, animation.fps) && input_edits == edits &&
        mask_generation == generation)
        return text;
    try {
        // Cleared before the first part is replaced, since a throw halfway leaves parts from two
        // states. The next call then finds nothing reusable and writes every part again.
        valid = false;
        if (!same_params) {
            params_text = compact(p.to_json());
            params = p;
        }
        if (!same_prep) {
            mask_prep_text = compact(m.to_json());
            mask_prep = m;
        }
        if (!same_view) {
            view_text = compact(v.to_json());
            view = v;
        }
        // Shrinking drops the texts past the end; new slots lie at or beyond checked and so get
        // written below. If the second of three keyframes changed, just that text is rewritten,
        // but inserting one at the front shifts the rest, and each slot whose bits now differ is
        // written again.
        keyframes.resize(keys.size());
        keyframe_texts.resize(keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (i < checked && same(keyframes[i], keys[i])) continue;
            keyframe_texts[i] = compact(keys[i].to_json());
            keyframes[i] = keys[i];
        }
        fps = animation.fps;
        input_edits = edits;
        mask_generation = generation;

        // The compact text of [params, mask_prep, view, {"fps", "keyframes"},
        // input_edits, mask_generation].
        const std::string fps_text = text::json_number(fps);
        const std::string edits_text = std::to_string(input_edits);
        const std::string generation_text = std::to_string(mask_generation);
        // The fixed punctuation and key names take 30 characters, within the 40 allowed, and one
        // more per keyframe covers the commas between them. A change to the layout below should
        // keep this sum in step, or the string may reallocate.
        std::size_t size = params_text.size() + mask_prep_text.size() + view_text.size() + fps_text.size() +
                           edits_text.size() + generation_text.size() + 40 + keyframe_texts.size();
        for (const std::string& k : keyframe_texts) size += k.size();
        std::string out;
        out.reserve(size);
        out += '[';
        out += params_text;
        out += ',';
        out += mask_prep_text;
        out += ',';
        out += view_text;
        out += ",{\"fps\":";
        out += fps_text;
        out += ",\"keyframes\":[";
        for (std::size_t i = 0; i < keyframe_texts.size(); ++i) {
            if (i > 0) out += ',';
            out += keyframe_texts[i];
        }
        out += "]},";
        out += edits_text;
        out += ',';
        out += generation_text;
        out += ']';
        text = std::move(out);
    } catch (...) {
        valid = false;
        throw;
    }
    valid = true;
    // Counts rewrites, not distinct states: changing a value and then changing it back, with a
    // call after each, raises it twice.
    ++revision;
    return text;
}

// While playback is set, the parameters in playback->saved are used instead of the live ones, so
// changes to params during playback do not make the project dirty. load_image_unguarded makes the
// same choice and has to stay in step with this.
const std::string& OstrelApp::written_fingerprint() const {
    return fingerprint_cache_.update(playback ? playback->saved : params, mask_prep, view, animation, input_edits,
                                     workflow_.state.mask_generation);
}

const std::string& OstrelApp::fingerprint() const {
    // The empty text stands for a fingerprint that cannot be written: it
    // differs from every written one, so the state counts as changed.
    static const std::string unwritten;
    // A failed write leaves the cache invalid, so the next call tries again from the start.
    try {
        return written_fingerprint();
    } catch (const std::exception&) {
        return unwritten;
    }
}

// Without something worth saving the answer is false and no fingerprint is written. A mask without
// its texture does not count, and a model counts just while source_kind is Mesh.
bool OstrelApp::is_dirty() const {
    const bool savable = (raw_mask && texture) || !workflow_.state.photos.empty() ||
                         (source_kind == SourceKind::Mesh && model_state.has_value());
    if (!savable) return false;
    return fingerprint() != saved_fingerprint;
}

// A project opened under another extension, such as .json, goes to the dialog rather than being
// overwritten in place.
void OstrelApp::save() {
    if (project_path && has_extension(*project_path, "ostrel")) {
        save_project(Path(*project_path));
        return;
    }
    save_dialog();
}

void OstrelApp::save_dialog() {
    // The old name is offered with the new extension: "scan.json" becomes "scan.ostrel", and with
    // no project the name is "project.ostrel".
    const std::string stem = project_path ? text::utf8_lossy(project_path->stem().string()) : std::string();
    const std::string name = (stem.empty() ? std::string("project") : stem) + ".ostrel";
    auto chosen = file_dialog::save_one("", {{"Ostrel2 project", {"ostrel"}}}, name);
    // Two layers to check: an error is shown, while a result holding no path ends quietly without
    // saving.
    if (!chosen) {
        toast(chosen.error(), true);
        return;
    }
    if (*chosen) save_project(**chosen);
}

void OstrelApp::open_dialog() {
    auto chosen = file_dialog::open_one("", open_filters());
    if (!chosen) {
        toast(chosen.error(), true);
        return;
    }
    if (*chosen) load_file(**chosen);
}

// The extension chooses between model, project and image; anything unknown is tried as an image.
// The role matters for images alone. Only running out of memory is caught here, for projects and
// images; other exceptions reach the caller.
void OstrelApp::load_file(const Path& path, std::optional<FileRole> role) {
    const std::string ext = extension_of(path);
    if (ext == "ply") {
        load_model(path);
        return;
    }
    if (ext == "ostrel" || ext == "json") {
        try {
            request(Pending{Pending::Kind::Open, path});
        } catch (const std::bad_alloc&) {
            toast("Cannot open project: not enough memory", true);
        }
        return;
    }
    try {
        load_image_unguarded(path, role);
    } catch (const std::bad_alloc&) {
        // The form of the image's other errors: the path, then the reason.
        toast(text::utf8_lossy(path.string()) + ": not enough memory", true);
    }
}

void OstrelApp::load_image_unguarded(const Path& path, std::optional<FileRole> role) {
    // Taken before anything changes, because it decides below whether the loaded state may count
    // as saved.
    const bool was_dirty = is_dirty();
    if (role == FileRole::Photograph) {
        // The multi-view workflow reads the photograph once, on its loader;
        // here it is only looked at, so that a missing file is named at once.
        if (auto why = io::not_a_regular_file(path)) {
            toast(text::utf8_lossy(path.string()) + ": " + *why, true);
            return;
        }
        open_photos({path});
        return;
    }
    // The format is told by the bytes, not by the name.
    auto image = project::read_image(path);
    if (!image) {
        // Only the outermost message: "cannot decode image", or the
        // system's text for a file that cannot be read.
        toast(text::utf8_lossy(path.string()) + ": " + image.error().message, true);
        return;
    }
    const bool guessed = !role.has_value();
    // Has to run before the image is moved from, as the guess reads its pixels.
    const FileRole chosen = role.value_or(guess_role(path, image->data, raw_mask.has_value()));
    const bool as_mask = chosen == FileRole::Mask;

    // Everything that needs memory before the state changes: the shared
    // unrolling, the path, the notice and the fingerprint of the loaded
    // state (the load counts one edit).
    std::shared_ptr<const Texture> unrolling;
    if (!as_mask) unrolling = std::make_shared<const Texture>(std::move(*image));
    std::optional<Path> loaded_path = path;
    std::optional<std::string> notice;
    if (guessed)
        notice = fmt::format("{} loaded as {}.", text::utf8_lossy(path.filename().string()),
                             as_mask ? "the mask" : "the cylindrical unrolling");
    std::optional<std::string> saved;
    // The cache's text is copied, since later updates replace it. With input_edits at 4 it is
    // written for 5, and it matches after the load only if the setter below adds exactly one edit
    // and leaves the other inputs as they were.
    if (!was_dirty)
        saved = fingerprint_cache_.update(playback ? playback->saved : params, mask_prep, view, animation,
                                          input_edits + 1, workflow_.state.mask_generation);

    if (as_mask) set_raw_mask(std::move(*image), std::move(loaded_path));
    else set_texture(std::move(unrolling), std::move(loaded_path));
    // From now on a model still held no longer makes the project savable in is_dirty.
    source_kind = SourceKind::ImageFiles;
    if (notice) toast(std::move(*notice), false);
    // A state that was already dirty keeps its old saved_fingerprint, so loading an image does not
    // hide earlier changes.
    if (saved) saved_fingerprint = std::move(*saved);
}

}  // namespace ostrel::gui
