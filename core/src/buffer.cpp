#include "ostrel/core/buffer.hpp"

#include <cstring>
#include <string_view>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace ostrel::buffer {

namespace {

// Pages are at least this large; touching one byte in each such step
// reaches every page.
constexpr std::size_t page_step = 4096;

// Blocks below this are filled or touched by the calling thread: the pool's
// start-up would cost more than it saves.
constexpr std::size_t serial_bytes = std::size_t{1} << 20;

}  // namespace

bool poisoned() {
    static const bool on = [] {
        const char* value = std::getenv("OSTREL_POISON_NEW_BUFFERS");
        return value != nullptr && std::string_view(value) != "" && std::string_view(value) != "0";
    }();
    return on;
}

void detail::for_each_piece(std::size_t count, std::size_t grain, void (*body)(void*, std::size_t, std::size_t),
                            void* context) {
    if (count == 0) return;
    if (count <= grain) {
        body(context, 0, count);
        return;
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, grain),
                      [&](const tbb::blocked_range<std::size_t>& r) { body(context, r.begin(), r.end()); });
}

void fill(void* p, std::size_t bytes, std::uint8_t value) {
    auto* const base = static_cast<unsigned char*>(p);
    if (bytes < serial_bytes) {
        std::memset(base, value, bytes);
        return;
    }
    auto body = [base, value](std::size_t begin, std::size_t end) { std::memset(base + begin, value, end - begin); };
    detail::for_each_piece(
        bytes, std::size_t{256} << 10,
        [](void* context, std::size_t begin, std::size_t end) { (*static_cast<decltype(body)*>(context))(begin, end); },
        &body);
}

void touch_pages(void* p, std::size_t bytes) {
    if (poisoned()) return;  // the poison's fill touched every page already
    auto* const base = static_cast<volatile unsigned char*>(p);
    auto body = [base](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; i += page_step) base[i] = 0;
    };
    if (bytes == 0) return;
    base[bytes - 1] = 0;  // the last page, when the block does not start on a page
    if (bytes < serial_bytes) {
        body(0, bytes);
        return;
    }
    // Pieces are whole multiples of the step, so that every piece's first
    // byte lies on the step's grid and no page is skipped or touched twice.
    const std::size_t steps = (bytes + page_step - 1) / page_step;
    auto stepped = [&](std::size_t first, std::size_t last) { body(first * page_step, std::min(bytes, last * page_step)); };
    detail::for_each_piece(
        steps, 64,
        [](void* context, std::size_t first, std::size_t last) {
            (*static_cast<decltype(stepped)*>(context))(first, last);
        },
        &stepped);
}

}  // namespace ostrel::buffer
