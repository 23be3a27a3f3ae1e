#pragma once
// Internal to numcore/eliashberg: the pairing kernel applied by FFT.
//
//   (K Delta)(k) = -(T/N_k) sum_k' V(k - k') F(k'),   F = |G|^2 Delta,
//
// as -FT[V(r, tau) F(r, tau)], the product taken on the imaginary-time grid:
//   * F(r, tau): F falls like 1/w^2 (like Delta_inf/w^2 where the constant U
//     gives Delta a constant high-frequency limit). A(k) / w_n^2 with
//     A(k) = w_{N-1}^2 F(k, i w_{N-1}) is taken out before the truncated sum
//     and its exact image A(r) (beta/4 - tau/2) added back, so what the sum
//     misses falls like 1/w^4;
//   * V(r, tau): [V - a U^2 chi0] falls like 1/nu^4 (a = 1 singlet, -1
//     triplet) and goes through the truncated bosonic sum; a U^2 chi0(r, tau)
//     is added on the time grid from chi0(r, tau) = G(r, tau) G(-r, beta - tau);
//   * the constant U of V_s is a delta in (r, tau): it acts on F(r = 0, tau = 0)
//     alone, which the time grid holds exactly (slot 0, tail included).
// Delta is real and even in frequency (n >= 0 stored, N x L*L), so the output
// is real: the imaginary part of the back transform is rounding and is dropped,
// which is the even-frequency projection.
// Odd-momentum (triplet, p_x) fields have purely imaginary F(r, tau), which
// the real-valued time transforms (made for fields even under k -> -k) cannot
// carry: sin(kx) F goes through them instead, and a recursion along x
// recovers -i F(r, tau) from its central difference (exact, no division).
// A representation whose frequency transform takes even fields only
// (Representation::transforms_odd_fields) gets the odd product V F~ back
// the same way: its central difference, even, is transformed and divided by
// i sin(k_a), a the direction of the larger sine.

#include <memory>
#include <span>
#include <vector>

#include "numcore/flex/representation.hpp"
#include "numcore/flex/solver.hpp"

namespace numcore::eliashberg::detail {

// Fields in the representation's storage (numcore/flex/representation.hpp);
// the kernel names no frequency slot itself.
struct PairingKernel {
    int side1 = 0;                    // L1 of the band's L1 x L2 lattice
    int side2 = 0;                    // L2 (= side1 on the square grid the C4v channels need)
    double U = 0.0;
    int threads = 0;
    // Odd-momentum fields of any symmetry (set for groups other than the
    // square's C4v): sin(k1) F and sin(k2) F both go through the even
    // transform and -i F(r, tau) is recovered from the two central
    // differences and F(-r) = -F(r); otherwise the p_x recursion along x alone.
    bool odd_any_symmetry = false;
    std::shared_ptr<const flex::Representation> rep; // the solution's, on `threads` threads
    std::vector<double> abs_g;        // |G(k, i w)|, a fermionic field
    std::vector<double> v_singlet_rt; // V_s(r, tau) without its constant U, a time field; empty if not built
    std::vector<double> v_triplet_rt; // V_t(r, tau), likewise
};

// The band and the representation are the solution's own (a solution without
// a representation is on the uniform grid of solution.grid). Throws
// std::invalid_argument when the solution's arrays do not match them.
PairingKernel make_pairing_kernel(const flex::Solution& solution, bool singlet, bool triplet, int threads);

// Work arrays of apply_pairing_kernel, kept between calls: fresh arrays of
// this size cost more in page faults and zeroing than the transforms.
struct KernelScratch {
    std::vector<double> f;
    std::vector<Complex> f_kw;
    std::vector<double> f_rt;
    std::vector<double> weight;
    std::vector<double> f_rt2;
    std::vector<Complex> q_kw;
};

// out = K delta for the singlet (even momentum) or triplet (odd momentum)
// interaction; delta and out are fermionic fields and must not alias.
void apply_pairing_kernel(const PairingKernel& kernel, bool singlet, std::span<const double> delta,
                          std::span<double> out, KernelScratch& scratch);
// The same with scratch of its own.
void apply_pairing_kernel(const PairingKernel& kernel, bool singlet, std::span<const double> delta,
                          std::span<double> out);

} // namespace numcore::eliashberg::detail
