/*
 * Checks the buffer helpers that make, fill and touch large blocks, using the sizes in kSizes so
 * that small and split work are both run. count_other does the comparing for the tests of poison
 * and filled blocks; the other tests count wrong bytes themselves, so a failure gives one number
 * and not a line per byte.
 */
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel/core/buffer.hpp"

namespace {

namespace buffer = ostrel::buffer;
using ostrel::FillVector;

// Sizes around the places where the work is split: the serial limit (1 MiB),
// the pieces (256 KiB), the page step and the huge-page allocation (2 MiB).
constexpr std::size_t kSizes[] = {0, 1, 4095, 4097, (std::size_t{1} << 20) - 1, (std::size_t{1} << 20) + 4099,
                                  (std::size_t{3} << 20) + 7};

// Counts the elements that differ from `value`; an empty vector gives 0, so size 0 passes through
// the same checks.
template <class T>
std::size_t count_other(const FillVector<T>& v, const T& value) {
    std::size_t n = 0;
    for (const T& x : v) n += x == value ? 0 : 1;
    return n;
}

TEST(Buffer, PoisonSwitchFollowsTheEnvironment) {
    const char* value = std::getenv("OSTREL_POISON_NEW_BUFFERS");
    // An unset variable, an empty one and "0" all mean off; any other text means on.
    const bool on = value != nullptr && std::string_view(value) != "" && std::string_view(value) != "0";
    ASSERT_EQ(buffer::poisoned(), on);
    if (!on) return;
    // New blocks, small and huge-page ones, hold poison until written; pages
    // touched for a decoder keep it.
    for (const std::size_t n : kSizes) {
        SCOPED_TRACE(n);
        FillVector<std::uint8_t> bytes(n);
        EXPECT_EQ(count_other(bytes, buffer::poison_byte), 0u);
        EXPECT_EQ(count_other(buffer::touched<std::uint8_t>(n), buffer::poison_byte), 0u);
        // The same poison seen through a wider type: a 32-bit element reads four bytes of 0xA5 at
        // once.
        FillVector<std::uint32_t> words(n / 4);
        EXPECT_EQ(count_other(words, std::uint32_t{0xA5A5A5A5}), 0u);
    }
}

TEST(Buffer, FilledSetsEveryElement) {
    for (const std::size_t n : kSizes) {
        SCOPED_TRACE(n);
        EXPECT_EQ(count_other(buffer::filled<std::uint8_t>(n, 0), std::uint8_t{0}), 0u);
        EXPECT_EQ(count_other(buffer::filled<std::uint16_t>(n, 0xFFFF), std::uint16_t{0xFFFF}), 0u);
        // n / 2 elements of four bytes take about 2n bytes, so this block has a different size
        // from the ones above.
        EXPECT_EQ(count_other(buffer::filled<std::uint32_t>(n / 2, 7u), 7u), 0u);
        // Three different bytes per element show that the pattern is repeated as a whole and keeps
        // its phase where the work is split.
        const std::array<std::uint8_t, 3> rgb{1, 2, 3};
        const auto pixels = buffer::filled(n / 3, rgb);
        EXPECT_EQ(pixels.size(), n / 3);
        EXPECT_EQ(count_other(pixels, rgb), 0u);
    }
}

TEST(Buffer, FillStaysWithinItsBlock) {
    for (const std::size_t n : kSizes) {
        SCOPED_TRACE(n);
        // Guard bytes on both sides; the block starts off any alignment.
        std::vector<std::uint8_t> v(n + 16, 1);
        // Starting at offset 7 leaves 7 guard bytes before the filled range and 9 after it. They
        // hold 1 and the fill writes 9, so a write on the wrong side is counted below.
        buffer::fill(v.data() + 7, n, 9);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < v.size(); ++i) wrong += v[i] != (i >= 7 && i < 7 + n ? 9 : 1);
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(Buffer, TouchedBlocksCanBeWrittenWhole) {
    for (const std::size_t n : kSizes) {
        SCOPED_TRACE(n);
        FillVector<std::uint8_t> v = buffer::touched<std::uint8_t>(n);
        ASSERT_EQ(v.size(), n);
        // The index modulo 256 gives neighbouring bytes different values. Reading back in a second
        // loop, after the last write, would also reveal elements that share memory.
        for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < n; ++i) wrong += v[i] != static_cast<std::uint8_t>(i);
        EXPECT_EQ(wrong, 0u);
    }
}

// Covers equality, a different length and a different last element.
TEST(Buffer, ComparesWithAPlainVector) {
    const FillVector<std::uint8_t> v{1, 2, 3};
    EXPECT_TRUE(v == (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_FALSE(v == (std::vector<std::uint8_t>{1, 2}));
    EXPECT_FALSE(v == (std::vector<std::uint8_t>{1, 2, 4}));
}

}  // namespace
