#pragma once
// Large result buffers that parallel tasks fill.

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace ostrel {

// Allocator whose value-less construct() default-initialises: resizing a
// vector of trivial elements leaves the memory untouched, so that the pages
// are first touched by the parallel tasks that fill them instead of by one
// serial zeroing pass. Large blocks are aligned to and advised as huge pages:
// page faults otherwise dominate the cost of filling a large lattice or canvas.
template <class T, class A = std::allocator<T>>
class DefaultInitAllocator : public A {
    using traits = std::allocator_traits<A>;
    static constexpr std::size_t huge_page = std::size_t{2} << 20;

public:
    using value_type = T;

    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
        const std::size_t bytes = n * sizeof(T);
        if (bytes < huge_page) return traits::allocate(static_cast<A&>(*this), n);
        const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
        if (rounded < bytes) throw std::bad_array_new_length();
        void* p = std::aligned_alloc(huge_page, rounded);
        if (p == nullptr) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        ::madvise(p, rounded, MADV_HUGEPAGE);
#endif
        return static_cast<T*>(p);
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

}  // namespace ostrel
