#pragma once
// In-place, unnormalised complex FFTs over interleaved doubles (value k is
// data[2k] + i*data[2k+1]; the lengths n, n2 passed to the transforms count
// doubles). Every length of N = n/2 = 2^a 3^b 5^c complex values is taken,
// up to 2^26 values; any other length is refused with std::invalid_argument
// naming it. Powers of two run through the radix-4/radix-2 code below, whose
// bits and tables are what they always were; every other length through
// self-sorting radix-4, 2, 3 and 5 stages with their own table.
//
// Sign: sign >= 0 (zero included) gives X[k] = sum_j x[j] exp(+2 pi i jk/N),
// sign < 0 gives exp(-2 pi i jk/N). Nothing is scaled: a transform with
// sign -1 followed by one with sign +1 returns N times the input.
//
// Caller-owned state, passed to every call. The simplest correct use: size
// `work` and `table` with the helpers below for the length, set work[0] = 0
// once, and keep both for every later call of that length (a call with a
// different length rebuilds the table when it has to; it never reads a table
// built for a length it cannot use).
//
// Powers of two (N = 2^a; for 2D both n1 and N2 powers of two):
//   work[0]  size nw (doubles) of the twiddle table that `table` holds, 0 for
//            none; a call over n doubles rebuilds the table when n > 4*work[0],
//            and a table held for a larger length serves unchanged (a smaller
//            table is always a bit-exact prefix of a larger one);
//   work[1]  set to 1 whenever the table is built;
//   work[2..] bit-reversal index area, scratch for each call.
//   table    nw doubles: exp(i pi rev(q)/nw), q = 0 .. nw/2 - 1, in
//            bit-reversed order over nw/2 entries.
// Other lengths 2^a 3^b 5^c:
//   work[0..3]  the key of the table held: -1, 1, and the lengths it was built
//            for (n and 0 for 1D, n1 and n2 for 2D); any other key, work[0] = 0
//            included, makes the call build the table and write the key. The
//            -1 also makes a later power-of-two call rebuild its own table.
//   table    the twiddles of every stage (2(N-1) doubles for a length N;
//            for 2D those of the rows, N2, then of the columns, n1),
//            followed by scratch the transform overwrites: 2N doubles for 1D;
//            for 2D the larger of 2*N2 doubles and 16*n1 doubles (columns are
//            transformed four at a time in a gathered block).
// No routine allocates; calls sharing `work` or `table` must not overlap.

namespace numcore {

// Implementations of complex_fft_1d and complex_fft_2d. All give the same
// bits: the vector paths do the scalar path's IEEE operations, lane by lane,
// in the same order; only the order of independent butterflies and of the
// exchanges of the bit reversal differs. (A NaN result is NaN on every path,
// but which NaN operand a sum passes on is the compiler's choice.)
//   scalar  plain double arithmetic, the reference;
//   sse2    one complex value per 128-bit register (every x86-64 CPU);
//   avx2    two complex values per 256-bit register, where the CPU has AVX2.
enum class FftPath { scalar, sse2, avx2 };

// ---- buffer sizes, counted in complex values ------------------------------------------

// True when n = 2^a 3^b 5^c complex values, 1 <= n <= 2^26: the lengths the
// transforms take.
bool fft_length_supported(int n);
// Ints of `work` and doubles of `table` for complex_fft_1d over n complex
// values (2n doubles); 0 for an unsupported n.
int fft_1d_work_ints(int n);
int fft_1d_table_doubles(int n);
// The same for complex_fft_2d over n1 rows of n2 complex values (2*n2 doubles).
int fft_2d_work_ints(int n1, int n2);
int fft_2d_table_doubles(int n1, int n2);

// ---- the power-of-two engine's parts -----------------------------------------------------

// Twiddle table of nw doubles; nw <= 2 only sets work[0] and work[1].
void make_twiddle_table(int nw, int* work, double* table);

// In-place bit-reversal permutation of the n/2 complex values of data;
// `index` is the reversal index area (work + 2).
void bit_reverse(int n, int* index, double* data);
// The same permutation, conjugating every value.
void bit_reverse_conjugate(int n, int* index, double* data);

// One-dimensional transform of n doubles (n/2 complex values). For a power of
// two `table` must hold n/4 doubles and `work` 2 + 2^floor((log2 n - 1)/2)
// ints; fft_1d_table_doubles and fft_1d_work_ints give the sizes for every
// length. Returns the path that ran (see FftPath).
FftPath complex_fft_1d(int n, int sign, double* data, int* work, double* table);

// Radix-4 stages (with a last radix-2 stage when log2 n is even) of the
// positive-exponent transform, on data already in bit-reversed order.
void butterfly_stages(int n, double* data, const double* table);
// The same stages; the last one stores every value conjugated.
void butterfly_stages_conjugate(int n, double* data, const double* table);
// One radix-4 stage of span 2 doubles, and of span s doubles (s = 8, 32, ...).
void first_radix4_stage(int n, double* data, const double* table);
void middle_radix4_stage(int n, int s, double* data, const double* table);

// Two-dimensional transform of n1 rows of n2 doubles, reached only through
// `rows` (which the call never changes; rows may lie anywhere). For powers of
// two the table covers nmax = max(2*n1, n2) doubles: `table` holds nmax/4
// doubles; fft_2d_table_doubles and fft_2d_work_ints give the sizes for every
// shape. Returns the path that ran.
FftPath complex_fft_2d(int n1, int n2, int sign, double** rows, int* work, double* table);

void bit_reverse_each_row(int n1, int n2, int* index, double** rows);
void bit_reverse_row_order(int n1, int n2, int* index, double** rows);
void transform_rows_plus(int n1, int n2, double** rows, const double* table);
void transform_rows_minus(int n1, int n2, double** rows, const double* table);
void transform_columns_plus(int n1, int n2, double** rows, const double* table);
void transform_columns_minus(int n1, int n2, double** rows, const double* table);

// The path complex_fft_1d and complex_fft_2d take: the widest one the CPU
// offers, unless the environment variable NUMCORE_FFT_PATH names one
// ("scalar", "sse2" or "avx2"). Chosen once, at the first call, and never
// changed afterwards. An unknown name, or a path the CPU lacks, ends the
// process with a message on standard error and exit status 1.
FftPath active_fft_path();
bool fft_path_available(FftPath path);
const char* fft_path_name(FftPath path);

// The two transforms on an explicit path, which must be available; each
// returns `path`.
FftPath complex_fft_1d_on(FftPath path, int n, int sign, double* data, int* work, double* table);
FftPath complex_fft_2d_on(FftPath path, int n1, int n2, int sign, double** rows, int* work, double* table);

} // namespace numcore
