#include "ostrel/spline/utf8.hpp"

#include <cstddef>

namespace ostrel {

std::string utf8_lossy(std::string_view bytes) {
    static constexpr const char* replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // Length of the sequence and the valid range of its second byte
        // (which excludes overlong forms, surrogates and code points above
        // U+10FFFF).
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c == 0xE0) len = 3, lo = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC) len = 3;
        else if (c == 0xED) len = 3, hi = 0x9F;
        else if (c >= 0xEE && c <= 0xEF) len = 3;
        else if (c == 0xF0) len = 4, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) len = 4;
        else if (c == 0xF4) len = 4, hi = 0x8F;
        if (len == 0) {
            out += replacement;
            ++i;
            continue;
        }
        // A maximal prefix of a valid sequence is replaced by one U+FFFD.
        std::size_t k = 1;
        while (k < len && i + k < n) {
            const unsigned char b = p[i + k];
            const unsigned char blo = (k == 1) ? lo : 0x80;
            const unsigned char bhi = (k == 1) ? hi : 0xBF;
            if (b < blo || b > bhi) break;
            ++k;
        }
        if (k == len) out.append(bytes.substr(i, len));
        else out += replacement;
        i += k;
    }
    return out;
}

}  // namespace ostrel
