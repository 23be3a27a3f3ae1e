#pragma once
// Internal to the FFT engine: the per-path implementations behind
// complex_fft_1d and complex_fft_2d (see FftPath in fft.hpp).

namespace numcore::detail {

void scalar_fft_1d(int n, int sign, double* data, int* work, double* table);
void scalar_fft_2d(int n1, int n2, int sign, double** rows, int* work, double* table);
// Lengths 2^a 3^b 5^c that are not powers of two (mixed_plan.hpp).
void scalar_mixed_fft_1d(int n, int sign, double* data, int* work, double* table);
void scalar_mixed_fft_2d(int n1, int n2, int sign, double** rows, int* work, double* table);

namespace sse2 {
void fft_1d(int n, int sign, double* data, int* work, double* table);
void fft_2d(int n1, int n2, int sign, double** rows, int* work, double* table);
void mixed_fft_1d(int n, int sign, double* data, int* work, double* table);
void mixed_fft_2d(int n1, int n2, int sign, double** rows, int* work, double* table);
} // namespace sse2

namespace avx2 {
void fft_1d(int n, int sign, double* data, int* work, double* table);
void fft_2d(int n1, int n2, int sign, double** rows, int* work, double* table);
void mixed_fft_1d(int n, int sign, double* data, int* work, double* table);
void mixed_fft_2d(int n1, int n2, int sign, double** rows, int* work, double* table);
} // namespace avx2

} // namespace numcore::detail
