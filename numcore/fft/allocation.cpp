#include "numcore/fft/allocation.hpp"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace numcore {
namespace {

// Every heap request goes through here: running out of memory ends the run,
// so no caller ever has to test for a null handle. Blocks already obtained by
// the same allocation are deliberately not given back; the process is ending.
template <class T>
T* request(std::size_t count)
{
    void* block = std::malloc(count * sizeof(T));
    if (block == nullptr) {
        std::fputs("Allocation Failure!\n", stderr);
        std::exit(1);
    }
    return static_cast<T*>(block);
}

// Element counts are products of int extents; they are formed in size_t so a
// product beyond int range is simply a large (failing) request.
std::size_t product(int a, int b)
{
    return static_cast<std::size_t>(a) * static_cast<std::size_t>(b);
}

template <class T>
T** allocate_2d(int n1, int n2)
{
    T** rows = request<T*>(static_cast<std::size_t>(n1));
    T* block = request<T>(product(n1, n2));
    rows[0] = block;
    for (int i = 1; i < n1; ++i) {
        rows[i] = rows[i - 1] + n2;
    }
    return rows;
}

template <class T>
T*** allocate_3d(int n1, int n2, int n3)
{
    T*** top = request<T**>(static_cast<std::size_t>(n1));
    T** middle = request<T*>(product(n1, n2));
    top[0] = middle;
    for (int i = 1; i < n1; ++i) {
        top[i] = top[i - 1] + n2;
    }
    T* block = request<T>(product(n1, n2) * static_cast<std::size_t>(n3));
    middle[0] = block;
    const std::size_t middle_count = product(n1, n2);
    for (std::size_t r = 1; r < middle_count; ++r) {
        middle[r] = middle[r - 1] + n3;
    }
    return top;
}

template <class T>
void release_2d(T** rows)
{
    std::free(rows[0]);
    std::free(rows);
}

template <class T>
void release_3d(T*** top)
{
    std::free(top[0][0]);
    std::free(top[0]);
    std::free(top);
}

} // namespace

int* allocate_int_1d(int n) { return request<int>(static_cast<std::size_t>(n)); }
double* allocate_double_1d(int n) { return request<double>(static_cast<std::size_t>(n)); }
int** allocate_int_2d(int n1, int n2) { return allocate_2d<int>(n1, n2); }
double** allocate_double_2d(int n1, int n2) { return allocate_2d<double>(n1, n2); }
int*** allocate_int_3d(int n1, int n2, int n3) { return allocate_3d<int>(n1, n2, n3); }
double*** allocate_double_3d(int n1, int n2, int n3) { return allocate_3d<double>(n1, n2, n3); }

void release_int_1d(int* a) { std::free(a); }
void release_double_1d(double* a) { std::free(a); }
void release_int_2d(int** a) { release_2d(a); }
void release_double_2d(double** a) { release_2d(a); }
void release_int_3d(int*** a) { release_3d(a); }
void release_double_3d(double*** a) { release_3d(a); }

} // namespace numcore
