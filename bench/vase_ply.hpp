// The benchmarks' vase mesh: a vessel turned about Z with columns × rings
// coloured vertices and two triangles per quad, as binary little-endian PLY.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>

namespace ostrel_bench {

// Needs at least one column and two rings, since heights are divided by rings − 1. With 4 columns
// and 3 rings the header announces 12 vertices and 16 triangles.
inline std::string vase_ply_bytes(std::uint32_t columns, std::uint32_t rings) {
    std::string bytes = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(columns * rings) +
                        "\nproperty float x\nproperty float y\nproperty float z\n"
                        "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                        "element face " +
                        std::to_string(2 * columns * (rings - 1)) +
                        "\nproperty list uchar int vertex_indices\nend_header\n";
    // Appends the value's bytes in the machine's own order, which matches the header on a
    // little-endian machine. The argument's type sets the field's width, so the casts below must
    // follow the header's properties.
    auto put = [&bytes](const auto& value) {
        char raw[sizeof value];
        std::memcpy(raw, &value, sizeof value);
        bytes.append(raw, sizeof value);
    };
    for (std::uint32_t k = 0; k < rings; ++k) {
        const double h = static_cast<double>(k) / (rings - 1);
        // Stays at 0.1 or more, so no ring shrinks to a point.
        const double radius = 0.3 + 0.15 * std::sin(3.0 * h + 0.5) + 0.05 * std::cos(11.0 * h);
        for (std::uint32_t s = 0; s < columns; ++s) {
            const double a = 2.0 * std::numbers::pi * s / columns;
            put(static_cast<float>(radius * std::cos(a)));
            put(static_cast<float>(radius * std::sin(a)));
            put(static_cast<float>(h * 1.4));
            // Red stays within 20 to 220 and green within 40 to 240, so both fit a byte.
            put(static_cast<std::uint8_t>(120 + 100 * std::sin(5.0 * a)));
            put(static_cast<std::uint8_t>(40 + 200 * h));
            put(static_cast<std::uint8_t>(60));
        }
    }
    for (std::uint32_t k = 0; k + 1 < rings; ++k)
        for (std::uint32_t s = 0; s < columns; ++s) {
            const auto a = static_cast<std::int32_t>(k * columns + s);
            // The modulo joins the last column to the first: with 4 columns, k = 0 and s = 3 give
            // a = 3, b = 0, c = 7 and d = 4.
            const auto b = static_cast<std::int32_t>(k * columns + (s + 1) % columns);
            const std::int32_t c = a + static_cast<std::int32_t>(columns);
            const std::int32_t d = b + static_cast<std::int32_t>(columns);
            // Both triangles run counter-clockwise seen from outside, so their normals point away
            // from the axis.
            for (const std::array<std::int32_t, 3>& tri : {std::array{a, b, d}, std::array{a, d, c}}) {
                put(std::uint8_t{3});
                for (const std::int32_t i : tri) put(i);
            }
        }
    return bytes;
}

}  // namespace ostrel_bench
