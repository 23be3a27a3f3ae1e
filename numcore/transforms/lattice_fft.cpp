#include "numcore/transforms/lattice_fft.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "numcore/fft/allocation.hpp"
#include "numcore/fft/fft.hpp"
#include "numcore/transforms/held_scratch.hpp"

namespace numcore {

namespace {

// The line transforms have no model to hand; this is the same (0, 1).
constexpr Complex unit_i{0.0, 1.0};

// Call-local scratch of line_fft for powers of two, sized for the longest
// line (M = 4096 values): 2M doubles of data, 2 + 2^floor((log2 2M - 1)/2)
// ints of work (bit reversal over 2M doubles dominates the table build) and a
// table of 2M/4 doubles. Shorter lines use the front of each area. Other
// lengths take scratch of the engine's sizes from the heap.
constexpr int line_doubles = 2 * largest_line;
constexpr int line_work = 66;
static_assert(largest_line == 4096, "line_work is sized for 8192 doubles");
constexpr int line_table = 2 * largest_line / 4;

// Heap table of lattice_fft: the L x 2L transform needs 2L/4 doubles; at
// least 20, more than the 4 of the programs' 8 x 8 lattice.
constexpr int smallest_lattice_table = 20;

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

bool is_power_of_two(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }

// The transform of `values` complex values through data, work and table;
// `fresh`: no table held, build it in this call.
void transform_line(std::span<Complex> line, int sign, int normalise, double* data, int* work, double* table,
                    bool fresh)
{
    const std::size_t values = line.size();
    const int doubles = static_cast<int>(2 * values);
    for (std::size_t j = 0; j < values; ++j) {
        data[2 * j] = line[j].re;
        data[2 * j + 1] = line[j].im;
    }
    if (fresh) {
        work[0] = 0;
    }
    complex_fft_1d(doubles, sign, data, work, table);
    if (normalise == 1) {
        // A quotient by M, correctly rounded; for a power of two the same bits
        // as the product with the exact 1/M (0.015625 for the 64-value line).
        const double m = static_cast<double>(values);
        for (int p = 0; p < doubles; ++p) {
            data[p] = data[p] / m;
        }
    }
    for (std::size_t j = 0; j < values; ++j) {
        line[j] = rebuild(unit_i, data[2 * j], data[2 * j + 1]);
    }
}

void check_line_length(std::size_t values)
{
    if (values < 2 || values > static_cast<std::size_t>(largest_line) ||
        !fft_length_supported(static_cast<int>(values))) {
        throw std::invalid_argument("line_fft: length " + std::to_string(values) +
                                    " is not a product of powers of 2, 3 and 5 from 2 to " +
                                    std::to_string(largest_line));
    }
}

// The slice to interleaved rows, the transform, and back.
void lattice_transform(const Model& model, std::span<Complex> slice, int sign, double** array, int* work,
                       double* table)
{
    const int side = model.extents.side;
    const auto at = [side](int x, int y) { return static_cast<std::size_t>(x) * side + y; };
    for (int x = 0; x < side; ++x) {
        for (int y = 0; y < side; ++y) {
            array[x][2 * y] = slice[at(x, y)].re;
            array[x][2 * y + 1] = slice[at(x, y)].im;
        }
    }
    complex_fft_2d(side, 2 * side, sign, array, work, table);
    for (int x = 0; x < side; ++x) {
        for (int y = 0; y < side; ++y) {
            slice[at(x, y)] = rebuild(model.imaginary_unit, array[x][2 * y], array[x][2 * y + 1]);
        }
    }
}

void check_slice(const Model& model, std::span<Complex> slice)
{
    if (slice.size() != site_count(model.extents)) {
        throw std::invalid_argument("lattice_fft: slice of " + std::to_string(slice.size()) +
                                    " values for a lattice of side " + std::to_string(model.extents.side));
    }
}

// Ints of work and doubles of table for the lattice transform: at least what
// the engine asks for; the power-of-two sizes as they always were.
int lattice_work_ints(const Model& model)
{
    const int side = model.extents.side;
    return std::max(2 + static_cast<int>(std::sqrt(model.parameters.site_count + 0.5)), fft_2d_work_ints(side, side));
}

int lattice_table_doubles(const Model& model)
{
    const int side = model.extents.side;
    return std::max({smallest_lattice_table, 2 * side / 4, fft_2d_table_doubles(side, side)});
}

} // namespace

void line_fft(std::span<Complex> line, int sign, int normalise)
{
    const std::size_t values = line.size();
    check_line_length(values);
    check_sign(sign);

    if (is_power_of_two(values)) {
        std::array<double, line_doubles> data;
        std::array<int, line_work> work{};
        std::array<double, line_table> table;
        transform_line(line, sign, normalise, data.data(), work.data(), table.data(), true);
        return;
    }
    const int count = static_cast<int>(values);
    std::vector<double> data(2 * values);
    std::vector<int> work(static_cast<std::size_t>(fft_1d_work_ints(count)));
    std::vector<double> table(static_cast<std::size_t>(fft_1d_table_doubles(count)));
    transform_line(line, sign, normalise, data.data(), work.data(), table.data(), true);
}


void lattice_fft(const Model& model, std::span<Complex> slice, int sign)
{
    check_slice(model, slice);
    check_sign(sign);

    const int side = model.extents.side;
    double** array = allocate_double_2d(side, 2 * side);
    int* work = allocate_int_1d(lattice_work_ints(model));
    double* table = allocate_double_1d(lattice_table_doubles(model));
    work[0] = 0;
    lattice_transform(model, slice, sign, array, work, table);
    release_double_1d(table);
    release_int_1d(work);
    release_double_2d(array);
}

void lattice_fft(const Model& model, LatticeSlice& slice, int sign)
{
    static_assert(sizeof(LatticeSlice) == sizeof(Complex) * lattice_side * lattice_side);
    lattice_fft(model, std::span<Complex>(&slice[0][0], lattice_side * lattice_side), sign);
}

void line_fft_64(Complex* line, int sign, int normalise)
{
    line_fft(std::span<Complex>(line, 64), sign, normalise);
}

void line_fft_16(Complex* line, int sign)
{
    line_fft(std::span<Complex>(line, 16), sign, 0);
}

} // namespace numcore

namespace numcore::detail {

LineScratch make_line_scratch(std::size_t values)
{
    check_line_length(values);
    const int count = static_cast<int>(values);
    return LineScratch{values, std::vector<double>(2 * values),
                       std::vector<int>(static_cast<std::size_t>(fft_1d_work_ints(count)), 0),
                       std::vector<double>(static_cast<std::size_t>(fft_1d_table_doubles(count)))};
}

void line_fft(std::span<Complex> line, int sign, int normalise, LineScratch& scratch)
{
    if (line.size() != scratch.values) {
        throw std::invalid_argument("line_fft: a line of " + std::to_string(line.size()) +
                                    " values through scratch for " + std::to_string(scratch.values));
    }
    check_sign(sign);
    transform_line(line, sign, normalise, scratch.data.data(), scratch.work.data(), scratch.table.data(), false);
}

LatticeScratch::LatticeScratch(const Model& model)
    : side(model.extents.side),
      rows(allocate_double_2d(side, 2 * side)),
      work(static_cast<std::size_t>(lattice_work_ints(model)), 0),
      table(static_cast<std::size_t>(lattice_table_doubles(model)))
{
}

LatticeScratch::~LatticeScratch() { release_double_2d(rows); }

void lattice_fft(const Model& model, std::span<Complex> slice, int sign, LatticeScratch& scratch)
{
    check_slice(model, slice);
    if (scratch.side != model.extents.side) {
        throw std::invalid_argument("lattice_fft: scratch of side " + std::to_string(scratch.side) +
                                    " for a lattice of side " + std::to_string(model.extents.side));
    }
    check_sign(sign);
    lattice_transform(model, slice, sign, scratch.rows, scratch.work.data(), scratch.table.data());
}

} // namespace numcore::detail
