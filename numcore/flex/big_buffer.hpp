#pragma once
// Internal to numcore/flex: the allocator of the solver's large fields.
//
// The transforms read and write one short run of sites in every slice, the
// slices tens of kilobytes apart: with 4 KiB pages each run is a page of its
// own and the address translations, not the data, set the pace. Fields of a
// megabyte or more are therefore aligned to 2 MiB and offered to the kernel
// for transparent huge pages (a hint: where it is refused, or off Linux,
// nothing but the speed changes). BigVector's values are zero-initialised
// like any std::vector's; BigArray's are not (see there).

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace numcore::flex::detail {

template <class T>
struct BigAllocator {
    using value_type = T;
    static constexpr std::size_t huge = std::size_t(2) << 20;

    BigAllocator() = default;
    template <class U>
    BigAllocator(const BigAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t count)
    {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < huge / 2) {
            return static_cast<T*>(::operator new(bytes));
        }
        const std::size_t rounded = (bytes + huge - 1) / huge * huge;
        void* p = std::aligned_alloc(huge, rounded);
        if (p == nullptr) {
            throw std::bad_alloc();
        }
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        madvise(p, rounded, MADV_HUGEPAGE);
#endif
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t count) noexcept
    {
        if (count * sizeof(T) < huge / 2) {
            ::operator delete(p);
        } else {
            std::free(p);
        }
    }
    template <class U>
    bool operator==(const BigAllocator<U>&) const noexcept
    {
        return true;
    }
};

template <class T>
using BigVector = std::vector<T, BigAllocator<T>>;

// A field of `size` values of a plain record of numbers, left unwritten: the
// pages are zeroed by the kernel on first touch anyway, and whoever writes
// the field first (a loop spread over threads) then also spreads those page
// faults over the threads, where a std::vector would first zero it all on
// the calling thread. Reading a value before writing it is an error.
template <class T>
class BigArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "BigArray holds plain records of numbers");

public:
    BigArray() = default;
    explicit BigArray(std::size_t size) : data_(size > 0 ? BigAllocator<T>().allocate(size) : nullptr), size_(size)
    {
    }
    BigArray(BigArray&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
    {
    }
    BigArray& operator=(BigArray&& other) noexcept
    {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    BigArray(const BigArray&) = delete;
    BigArray& operator=(const BigArray&) = delete;
    ~BigArray() { release(); }

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    void release()
    {
        if (data_ != nullptr) {
            BigAllocator<T>().deallocate(data_, size_);
        }
    }
    T* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace numcore::flex::detail
