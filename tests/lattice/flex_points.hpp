#pragma once
// The lattice tests' FLEX points: a model (lattice and hopping list) and the
// parameters of a solve on the square L x L grid or on L1 x L2.

#include <vector>

#include "numcore/flex/solver.hpp"
#include "numcore/lattice/lattice.hpp"

namespace lattice_test {

inline numcore::flex::Parameters point(int L, int N, double T, double U, double n)
{
    numcore::flex::Parameters p;
    p.side = L;
    p.frequencies = N;
    p.temperature = T;
    p.U = U;
    p.density = n;
    return p;
}

inline numcore::flex::Parameters point(int L1, int L2, int N, double T, double U, double n)
{
    numcore::flex::Parameters p = point(L1, N, T, U, n);
    p.side2 = L2;
    return p;
}

inline numcore::flex::BandModel model(numcore::lattice::Lattice l, std::vector<numcore::lattice::Hopping> list)
{
    numcore::flex::BandModel m;
    m.lattice = l;
    m.hoppings = numcore::lattice::make_hoppings(list);
    return m;
}

} // namespace lattice_test
