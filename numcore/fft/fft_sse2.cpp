// The sse2 path: one complex value per 128-bit register. SSE2 belongs to
// every x86-64 CPU, so this code needs no build flag and no dispatch.

#include <emmintrin.h>

#include <utility>

#include "numcore/fft/butterfly.hpp"
#include "numcore/fft/fft.hpp"
#include "numcore/fft/mixed_plan.hpp"
#include "numcore/fft/paths.hpp"
#include "numcore/fft/reversal.hpp"

#define NUMCORE_FFT_TARGET

namespace numcore::detail::sse2 {
#include "numcore/fft/vector_engine.hpp"
using Lane1 = Narrow;
#include "numcore/fft/mixed_engine.hpp"
} // namespace numcore::detail::sse2
