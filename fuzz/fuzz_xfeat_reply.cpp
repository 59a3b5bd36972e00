// The external matcher's worker output. Whatever the reply reader accepts is
// located on two small views, and every located pair must name two
// different views and keypoints that exist. Whatever the worker writes, the
// text an error message shows of it (whole, or cut into a first and a last
// part) must be valid UTF-8, hold no control character but tab and line
// feed, and stay within its bound.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hand_view.hpp"
#include "matcher/xfeat_worker.hpp"
#include "ostrel/core/text.hpp"

namespace {

using ostrel::matcher::ArcPatch;
using ostrel::matcher::SurfaceView;

struct Views {
    ostrel_test::HandView first{64, 56, 30, 14.0, 14.0};
    ostrel_test::HandView second{64, 56, 30, 12.0, 16.0};
    std::vector<SurfaceView> views;
    std::vector<ArcPatch> patches;

    Views() {
        first.row0 = 10.0;
        second.row0 = 14.0;
        views = {first.view(), second.view()};
        for (const SurfaceView& v : views) patches.push_back(ArcPatch::build(v, 80.0, 1400));
    }
};

const Views& views() {
    static const Views v;
    return v;
}

// The shown text's promises: valid UTF-8, no code point that is shown
// escaped, and at most the two kept ends, each byte of them escaped at
// worst as six, with the marker between.
void check_shown(const std::string& shown) {
    if (ostrel::text::utf8_lossy(shown) != shown) __builtin_trap();
    if (shown.size() > 2 * ostrel::matcher::kShownEdge * 6 + 64) __builtin_trap();
    for (std::size_t at = 0; at < shown.size();) {
        const auto b = static_cast<unsigned char>(shown[at]);
        std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = b < 0x80 ? b : b < 0xE0 ? (b & 0x1F) : b < 0xF0 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(shown[at + k]) & 0x3F);
        const bool escaped = (c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c <= 0x9F) ||
                             (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
        if (escaped) __builtin_trap();
        at += len;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace m = ostrel::matcher;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    check_shown(m::shown_worker_text(text, {}, 0));
    check_shown(m::shown_worker_text(text, {}, 0, false));
    const std::size_t half = size / 2;
    const std::string_view head = text.substr(0, std::min(half, m::kShownEdge));
    const std::string_view tail = text.substr(half).substr(0, m::kShownEdge);
    check_shown(m::shown_worker_text(head, tail, size));

    const auto reply = m::WorkerResponse::read(text);
    if (!reply) return 0;
    const Views& v = views();
    const m::MatchOutput out = m::locate_reply(*reply, v.views, v.patches);
    if (out.keypoints.size() != v.views.size()) __builtin_trap();
    for (const auto& [pair, links] : out.pairs) {
        const auto [i, j] = pair;
        if (i >= v.views.size() || j >= v.views.size() || i == j) __builtin_trap();
        for (const auto& [a, b] : links)
            if (a >= out.keypoints[i].size() || b >= out.keypoints[j].size()) __builtin_trap();
    }
    return 0;
}
