#pragma once
// Large result buffers that parallel tasks fill.
//
// The first write to a fresh page is dear (the kernel maps and zeroes it):
// several milliseconds a MiB on one thread with small pages. FillVector
// leaves that first write to whoever fills the buffer, so that a parallel
// fill also faults the pages in parallel; a buffer that one thread fills
// whole (a decoder) has its pages touched on the pool first (touch_pages).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace ostrel {

namespace buffer {

// The byte that fills new blocks when poisoning is on.
inline constexpr std::uint8_t poison_byte = 0xA5;

// Whether new FillVector blocks are filled with poison_byte: set by the
// environment variable OSTREL_POISON_NEW_BUFFERS to anything but "" or "0",
// read once. Fresh pages are zero, so a buffer that wrongly counts on zeros
// passes every test of large images; poisoned, it shows.
bool poisoned();

// Sets `bytes` bytes at `p` to `value`, a large block in parallel on the pool.
void fill(void* p, std::size_t bytes, std::uint8_t value);

// Writes to every page of the block in parallel on the pool, so that the
// page faults are taken there rather than by the one thread that goes on to
// fill the block. The block's contents are unspecified afterwards, as they
// were before (poisoned blocks keep their poison).
void touch_pages(void* p, std::size_t bytes);

namespace detail {

// Calls body(context, begin, end) for consecutive pieces of [0, count) of
// at least `grain` elements, in parallel on the pool.
void for_each_piece(std::size_t count, std::size_t grain, void (*body)(void*, std::size_t, std::size_t),
                    void* context);

}  // namespace detail

}  // namespace buffer

// Allocator whose value-less construct() default-initialises: resizing a
// vector of trivial elements leaves the memory untouched, so that the pages
// are first touched by the parallel tasks that fill them instead of by one
// serial zeroing pass. Large blocks are aligned to and advised as huge pages:
// page faults otherwise dominate the cost of filling a large lattice or canvas.
// New blocks are poisoned when buffer::poisoned() says so.
template <class T, class A = std::allocator<T>>
class DefaultInitAllocator : public A {
    using traits = std::allocator_traits<A>;
    static constexpr std::size_t huge_page = std::size_t{2} << 20;

public:
    using value_type = T;

    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
        const std::size_t bytes = n * sizeof(T);
        T* p = nullptr;
        if (bytes < huge_page) {
            p = traits::allocate(static_cast<A&>(*this), n);
        } else {
            const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
            if (rounded < bytes) throw std::bad_array_new_length();
            void* block = std::aligned_alloc(huge_page, rounded);
            if (block == nullptr) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
            ::madvise(block, rounded, MADV_HUGEPAGE);
#endif
            p = static_cast<T*>(block);
        }
        if (buffer::poisoned()) buffer::fill(p, bytes, buffer::poison_byte);
        return p;
    }

    void deallocate(T* p, std::size_t n) noexcept {
        if (n * sizeof(T) < huge_page) traits::deallocate(static_cast<A&>(*this), p, n);
        else std::free(p);
    }

    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U, typename traits::template rebind_alloc<U>>;
    };

    using A::A;
    DefaultInitAllocator() = default;
    template <class U, class B>
    DefaultInitAllocator(const DefaultInitAllocator<U, B>& other) noexcept : A(static_cast<const B&>(other)) {}

    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        traits::construct(static_cast<A&>(*this), p, std::forward<Args>(args)...);
    }
};

// A vector whose resize() does not zero trivially constructible elements.
template <class T>
using FillVector = std::vector<T, DefaultInitAllocator<T>>;

// Element by element, as between two vectors of one kind.
template <class T>
bool operator==(const FillVector<T>& a, const std::vector<T>& b) {
    return std::ranges::equal(a, b);
}

namespace buffer {

// touch_pages over a vector's elements.
template <class T>
void touch_pages(FillVector<T>& v) {
    touch_pages(v.data(), v.size() * sizeof(T));
}

// `count` elements left unset, with their pages touched on the pool: for a
// buffer that one thread then writes whole.
template <class T>
    requires std::is_trivial_v<T>
FillVector<T> touched(std::size_t count) {
    FillVector<T> v;
    v.resize(count);
    touch_pages(v);
    return v;
}

// `count` copies of `value`, written in parallel on the pool: for a buffer
// that needs a start value.
template <class T>
    requires std::is_trivial_v<T>
FillVector<T> filled(std::size_t count, const T& value) {
    FillVector<T> v;
    v.resize(count);
    T* const data = v.data();
    auto body = [data, &value](std::size_t begin, std::size_t end) { std::fill(data + begin, data + end, value); };
    detail::for_each_piece(
        count, std::max<std::size_t>(1, (std::size_t{256} << 10) / sizeof(T)),
        [](void* context, std::size_t begin, std::size_t end) { (*static_cast<decltype(body)*>(context))(begin, end); },
        &body);
    return v;
}

}  // namespace buffer

}  // namespace ostrel
