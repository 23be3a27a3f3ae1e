// The avx2 path: two complex values per 256-bit register. Only the functions
// of this file are compiled for AVX2 (a target attribute on each, never a
// global -m flag), and they run only when the CPU reports AVX2
// (fft_path.cpp). The attribute names "avx2" alone: fused multiply-add is a
// separate unit that stays off, as does -ffp-contract.

#include <immintrin.h>

#include <utility>

#include "numcore/fft/butterfly.hpp"
#include "numcore/fft/fft.hpp"
#include "numcore/fft/mixed_plan.hpp"
#include "numcore/fft/paths.hpp"
#include "numcore/fft/reversal.hpp"

#define NUMCORE_FFT_TARGET __attribute__((target("avx2")))
#define NUMCORE_FFT_WIDE

namespace numcore::detail::avx2 {
#include "numcore/fft/vector_engine.hpp"
using Lane1 = Narrow;
#include "numcore/fft/mixed_engine.hpp"
} // namespace numcore::detail::avx2
