#pragma once
// Shared pieces of the physics tests: both programs' models and exact
// comparisons of complex results.

#include <array>
#include <bit>
#include <cstdint>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "numcore/model/complex.hpp"
#include "numcore/model/model.hpp"

namespace numcore {
// Full precision in failure messages: the tests below are about last bits.
inline void PrintTo(const Complex& z, std::ostream* os)
{
    const auto old = os->precision(17);
    *os << "(" << z.re << ", " << z.im << ")";
    os->precision(old);
}
} // namespace numcore

namespace numcore_test {

struct NamedModel {
    std::string name;
    numcore::ModelParameters parameters;
};

inline const std::array<NamedModel, 2> both_models{{
    {"wtcheck", numcore::wtcheck_parameters},
    {"flexgreen", numcore::flexgreen_parameters},
}};

// Test names and messages show the program's name, not the record's bytes.
inline void PrintTo(const NamedModel& model, std::ostream* os) { *os << model.name; }

inline std::string model_name(const ::testing::TestParamInfo<NamedModel>& info)
{
    return info.param.name;
}

// Same bit pattern in both parts, the sign of a zero included.
inline bool same_bits(numcore::Complex a, numcore::Complex b)
{
    return std::bit_cast<std::uint64_t>(a.re) == std::bit_cast<std::uint64_t>(b.re) &&
           std::bit_cast<std::uint64_t>(a.im) == std::bit_cast<std::uint64_t>(b.im);
}

} // namespace numcore_test
