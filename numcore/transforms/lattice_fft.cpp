#include "numcore/transforms/lattice_fft.hpp"

#include <array>
#include <cmath>
#include <cstdio>

#include "numcore/fft/allocation.hpp"
#include "numcore/fft/fft.hpp"

namespace numcore {

namespace {

// The line transforms have no model to hand; this is the same (0, 1).
constexpr Complex unit_i{0.0, 1.0};

// Call-local scratch of the line transforms. Only the minimums matter: 2N
// doubles of data, 2 + 2^floor((log2 2N - 1)/2) ints of work (bit reversal
// over 2N doubles dominates the table build) and a table of 2N/4 doubles.
constexpr int line64_doubles = 128;
constexpr int line64_work = 10;
constexpr int line64_table = 32;
constexpr int line16_doubles = 32;
constexpr int line16_work = 6;
constexpr int line16_table = 8;

// Heap table of lattice_fft: 20 doubles, more than the 4 the 8 x 16 transform needs.
constexpr int lattice_table_doubles = 20;

void check_sign(int sign)
{
    if (sign != 1 && sign != -1) {
        // A whole line, flushed at once, as a line on a terminal would be.
        std::fputs("flag error\n", stdout);
        std::fflush(stdout);
    }
}

// Back from interleaved doubles: re + i*im in complex arithmetic, so the real
// part is re + 0.0*im and the imaginary part 0.0 + im (never a negative zero).
Complex rebuild(Complex unit, double re, double im)
{
    return Complex{re, 0.0} + unit * im;
}

template <int Values, int Doubles, int Work, int Table>
void line_fft(Complex* line, int sign, bool scale)
{
    static_assert(Doubles >= 2 * Values);
    check_sign(sign);

    std::array<double, Doubles> data;
    data.fill(0.0);
    std::array<int, Work> work{};
    std::array<double, Table> table{};

    for (int j = 0; j < Values; ++j) {
        data[2 * j] = line[j].re;
        data[2 * j + 1] = line[j].im;
    }
    work[0] = 0; // no table held: build it in this call
    complex_fft_1d(2 * Values, sign, data.data(), work.data(), table.data());
    if (scale) {
        for (int p = 0; p < 2 * Values; ++p) {
            data[p] = data[p] * 0.015625;
        }
    }
    for (int j = 0; j < Values; ++j) {
        line[j] = rebuild(unit_i, data[2 * j], data[2 * j + 1]);
    }
}

} // namespace

void lattice_fft(const Model& model, LatticeSlice& slice, int sign)
{
    check_sign(sign);

    double** array = allocate_double_2d(lattice_side, 2 * lattice_side);
    int* work = allocate_int_1d(2 + static_cast<int>(std::sqrt(model.parameters.site_count + 0.5)));
    double* table = allocate_double_1d(lattice_table_doubles);
    work[0] = 0;

    for (int x = 0; x < lattice_side; ++x) {
        for (int y = 0; y < lattice_side; ++y) {
            array[x][2 * y] = slice[x][y].re;
            array[x][2 * y + 1] = slice[x][y].im;
        }
    }
    complex_fft_2d(lattice_side, 2 * lattice_side, sign, array, work, table);
    for (int x = 0; x < lattice_side; ++x) {
        for (int y = 0; y < lattice_side; ++y) {
            slice[x][y] = rebuild(model.imaginary_unit, array[x][2 * y], array[x][2 * y + 1]);
        }
    }

    release_double_1d(table);
    release_int_1d(work);
    release_double_2d(array);
}

void line_fft_64(Complex* line, int sign, int normalise)
{
    line_fft<64, line64_doubles, line64_work, line64_table>(line, sign, normalise == 1);
}

void line_fft_16(Complex* line, int sign)
{
    line_fft<16, line16_doubles, line16_work, line16_table>(line, sign, false);
}

} // namespace numcore
