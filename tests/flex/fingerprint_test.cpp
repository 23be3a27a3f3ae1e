// Fingerprints: the exact bytes of the solver's and the pairing solver's
// results at three small points, recorded once from the solver as it stood
// before its parts were taken apart (map, strategies, band, frequency
// representation) and asserted bit for bit since. They guard refactoring,
// not physics: the physics is checked against independent oracles in
// solver_test.cpp and tests/eliashberg. A deliberate change of the numerics
// must come with fingerprints recorded anew, and say so in its commit.
//
// Points: t' != 0 with a warm start to a lower temperature and T_c from the
// two; U near the antiferromagnetic instability, where the first iterations
// hold U at the Stoner limit (with linear mixing); Anderson mixing with depth 1.
// Scalars are compared as hex floats, arrays by the 64-bit FNV-1a hash of
// their bytes.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "numcore/eliashberg/eliashberg.hpp"
#include "numcore/flex/solver.hpp"

namespace {

using namespace numcore;

// FNV-1a: each byte is XORed in before the multiplication, and the product wraps modulo 2^64,
// which unsigned arithmetic defines. Swapping the two steps gives a different hash and would
// invalidate every recorded array line. With zero bytes the loop does not run and the starting
// constant comes back.
std::uint64_t fnv1a(const void* data, std::size_t bytes)
{
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::size_t i = 0; i < bytes; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ULL;
    }
    return h;
}

// Hashes the object representation, not the values: +0.0 and -0.0 give different hashes though
// they compare equal, and the result depends on the byte order of the machine. T must have no
// padding, since padding bytes would enter the hash with unspecified contents.
template <class T>
std::string hash_of(const std::vector<T>& v)
{
    char text[32];
    // The zero padding to 16 digits keeps the width fixed, as in 0d088e074c8732a9 below; with the
    // terminator that is 17 characters, well inside the buffer.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(fnv1a(v.data(), v.size() * sizeof(T))));
    return text;
}

// The %a format writes a double exactly, so two strings agree only if the values do, down to the
// sign of zero. For example 3.0 is 1.5 * 2 and prints as 0x1.8p+1. Trailing zero digits are
// dropped, so mantissas of different length are normal.
std::string hex(double v)
{
    char text[48];
    std::snprintf(text, sizeof text, "%a", v);
    return text;
}

// One line per quantity, "name value".
std::string fingerprint(const flex::Solution& s, const std::vector<eliashberg::ChannelResult>& pairing)
{
    // The order of the calls below is part of the format, because the tests compare the whole text
    // at once. Adding, renaming or moving a line means updating all three expected strings.
    std::string out;
    auto line = [&](const std::string& name, const std::string& value) { out += name + " " + value + "\n"; };
    line("iterations", std::to_string(s.iterations));
    line("stop", s.stop_reason);
    line("mu", hex(s.mu));
    line("density", hex(s.density));
    line("stoner", hex(s.stoner));
    line("effective_U", hex(s.effective_U));
    line("sigma", hash_of(s.sigma));
    line("g", hash_of(s.g));
    line("chi0", hash_of(s.chi0));
    line("chi_s", hash_of(s.chi_s));
    line("chi_c", hash_of(s.chi_c));
    // The per-iteration records are flattened into plain arrays of doubles before hashing:
    // residual and mu alternate in one, effective_U goes to the other. A change in the path of the
    // iteration therefore shows up even if the final fields agree, and a change in the held U can
    // be told from one in the residuals.
    std::vector<double> residuals;
    std::vector<double> held;
    for (const flex::IterationRecord& r : s.history) {
        residuals.push_back(r.residual);
        residuals.push_back(r.mu);
        held.push_back(r.effective_U);
    }
    line("history", hash_of(residuals));
    line("held_U", hash_of(held));
    // Channels are written in the order the pairing solver returned them, so the order is
    // fingerprinted as well.
    for (const eliashberg::ChannelResult& c : pairing) {
        const std::string name = eliashberg::channel_name(c.channel);
        line("lambda_" + name, hex(c.lambda));
        line("gap_" + name, hash_of(c.gap));
        line("applications_" + name, std::to_string(c.iterations));
    }
    return out;
}

// `applications` caps the eigen-search: at the held point the s and p
// searches would otherwise take 500 kernel applications each.
std::vector<eliashberg::ChannelResult> pairing_of(const flex::Solution& s, int applications = 500)
{
    eliashberg::Settings settings;
    settings.max_iterations = applications;
    return eliashberg::solve(s, eliashberg::all_channels, settings);
}

// Four doubles in a row come first, so swapped arguments would compile silently; the order is t',
// U, temperature, density. Fields not set here, such as the nearest-neighbour hopping, keep their
// defaults, and a changed default can therefore move the fingerprints.
flex::Parameters point(double t_prime, double U, double T, double n, int L, int N)
{
    flex::Parameters p;
    p.tp = t_prime;
    p.U = U;
    p.temperature = T;
    p.density = n;
    p.side = L;
    p.frequencies = N;
    return p;
}

TEST(Fingerprint, NextNearestHoppingWarmStartAndCrossing)
{
    const flex::Parameters hot = point(-0.25, 3.0, 0.08, 0.85, 8, 32);
    const flex::Solution a = flex::solve(hot, flex::Settings{}, nullptr, nullptr);
    const auto pa = pairing_of(a);
    flex::Parameters cold = hot;
    // Halving the temperature while doubling the frequencies keeps N * T at 2.56, so the largest
    // Matsubara frequency (2N - 1) pi T hardly moves: 5.04 pi before, 5.08 pi after.
    cold.temperature = 0.04;
    cold.frequencies = 64;
    // The start is built from the finished hot solution but for the parameters of the cold run,
    // whose frequency count differs. It has to outlive the next call, which takes its address.
    const flex::State start = flex::warm_start(a, cold);
    const flex::Solution b = flex::solve(cold, flex::Settings{}, &start, nullptr);
    const auto pb = pairing_of(b);
    const double temperatures[] = {hot.temperature, cold.temperature};
    // Entry 0 is the d_x2y2 channel, the first one in the recorded text. Its eigenvalue is about
    // 0.379 at T = 0.08 and 0.490 at T = 0.04, so it stays below 1 at both, and the last line
    // records the unbracketed result, temperature 0 and "open".
    const double lambdas[] = {pa[0].lambda, pb[0].lambda};
    const eliashberg::Crossing tc = eliashberg::find_crossing(temperatures, lambdas);
    const std::string got = fingerprint(a, pa) + fingerprint(b, pb) + "tc " + hex(tc.temperature) + " " +
                            (tc.bracketed ? "bracketed" : "open") + "\n";
    // The hot run comes first; the second "iterations" line starts the cold one, which settles in
    // 15 steps instead of 29. The densities are not exactly 0.85: the hot one ends in a dropped
    // zero digit, three units in the last place below the double 0.85, and the cold one is two
    // above. Rounding them would break the match.
    const char* const expected =
        "iterations 29\n"
        "stop converged\n"
        "mu -0x1.c92c1a346cb71p-1\n"
        "density 0x1.b33333333333p-1\n"
        "stoner 0x1.b770e5612d896p-1\n"
        "effective_U 0x1.8p+1\n"
        "sigma 3b41bae4221c966b\n"
        "g 512303507a69dcbc\n"
        "chi0 9f79f630431c6505\n"
        "chi_s a66d595029869f11\n"
        "chi_c 3b5e00e5f03ab832\n"
        "history 399a6ed66398bf01\n"
        "held_U 5eec59252787ba1c\n"
        "lambda_d_x2y2 0x1.847f5d94a7ba4p-2\n"
        "gap_d_x2y2 beec2d365dc64dc9\n"
        "applications_d_x2y2 8\n"
        "lambda_d_xy 0x1.b3695c1426785p-6\n"
        "gap_d_xy 3c507575977eee9c\n"
        "applications_d_xy 15\n"
        "lambda_s_ext 0x1.5a751a2ccf5b6p-4\n"
        "gap_s_ext 18e17c11849cc978\n"
        "applications_s_ext 16\n"
        "lambda_s 0x1.5a98fce5e7a5cp-4\n"
        "gap_s e274b80fa8583d20\n"
        "applications_s 16\n"
        "lambda_p 0x1.6c61e903c2c2p-5\n"
        "gap_p f5547d3f59f3aaab\n"
        "applications_p 12\n"
        "iterations 15\n"
        "stop converged\n"
        "mu -0x1.a843f22bf3b9fp-1\n"
        "density 0x1.b333333333335p-1\n"
        "stoner 0x1.a6b33e87addd5p-1\n"
        "effective_U 0x1.8p+1\n"
        "sigma 14da1c83b923abc6\n"
        "g 914e0e9ee6f7bf5c\n"
        "chi0 88ff76c7dbcf5ef3\n"
        "chi_s a308f6937cc0c436\n"
        "chi_c db0763cb9b6d84cb\n"
        "history 193f7fa5b3ad2cf8\n"
        "held_U 1e56978a39abcd7d\n"
        "lambda_d_x2y2 0x1.f61162e8c2f2ap-2\n"
        "gap_d_x2y2 a573d332113abafe\n"
        "applications_d_x2y2 8\n"
        "lambda_d_xy 0x1.e109a967c5773p-6\n"
        "gap_d_xy dfbe9b86a94de0f3\n"
        "applications_d_xy 16\n"
        "lambda_s_ext 0x1.1d42621fc9969p-3\n"
        "gap_s_ext 0d088e074c8732a9\n"
        "applications_s_ext 15\n"
        "lambda_s 0x1.1d533efcaa53ap-3\n"
        "gap_s 1d1ad34bd1880b85\n"
        "applications_s 15\n"
        "lambda_p 0x1.8b6953fd1757fp-5\n"
        "gap_p b5cdc698993e7f8a\n"
        "applications_p 12\n"
        "tc 0x0p+0 open\n";
    // On a mismatch the full new text is printed, ready to be compared line by line or recorded.
    EXPECT_EQ(got, expected) << got;
}

TEST(Fingerprint, ThroughTheStonerHold)
{
    flex::Settings settings;
    // Eight steps do not reach convergence, so the recorded stop reason is the iteration limit and
    // the fields are those of an unfinished iteration. They are still reproducible, which is what
    // the comparison needs.
    settings.max_iterations = 8;
    settings.mixing = flex::Mixing::linear; // the other mixer
    const flex::Solution s = flex::solve(point(0.0, 6.0, 0.1, 1.0, 8, 16), settings, nullptr, nullptr);
    // Fatal on purpose: without the hold this test would no longer cover its subject, so comparing
    // the rest is pointless. The final effective_U below is 0x1.8p+2 = 6, so the run covers both
    // the held start and the release to the full U.
    ASSERT_LT(s.history.front().effective_U, 6.0); // the point does go through the hold
    const std::string got = fingerprint(s, pairing_of(s, 40));
    // The s and p searches show 40 applications, meaning they ran into the cap; their eigenvalues
    // and gaps are snapshots at that point and change with the cap.
    const char* const expected =
        "iterations 8\n"
        "stop iteration limit\n"
        "mu 0x0p+0\n"
        "density 0x1.ffffffffffffbp-1\n"
        "stoner 0x1.29bfe98c43effp-1\n"
        "effective_U 0x1.8p+2\n"
        "sigma 1ad6ee01ad990019\n"
        "g 34c623faab55bc8e\n"
        "chi0 05a123116cc49535\n"
        "chi_s 558090d91b43f25f\n"
        "chi_c 52eab369c4647c38\n"
        "history 9d5121bbc266b1a2\n"
        "held_U bdcdc412561434de\n"
        "lambda_d_x2y2 0x1.7631ddd417b36p-6\n"
        "gap_d_x2y2 eb0304f5cb7adb50\n"
        "applications_d_x2y2 7\n"
        "lambda_d_xy 0x1.77ea8eef47761p-11\n"
        "gap_d_xy 5ed29bd56979f448\n"
        "applications_d_xy 14\n"
        "lambda_s_ext 0x1.33d28843a6476p-6\n"
        "gap_s_ext f8a4f1b887bb599d\n"
        "applications_s_ext 11\n"
        "lambda_s 0x1.59f3f2881e24ep-3\n"
        "gap_s d674e7b8defcfbb3\n"
        "applications_s 40\n"
        "lambda_p 0x1.9c5e106631b5fp-10\n"
        "gap_p 1074f78e53d5a5a2\n"
        "applications_p 40\n";
    EXPECT_EQ(got, expected) << got;
}

TEST(Fingerprint, AndersonDepthOne)
{
    flex::Settings settings;
    // Only the depth is set; the mixing itself stays at its default, so this test covers Anderson
    // mixing for as long as that is the default.
    settings.anderson_depth = 1;
    const flex::Solution s = flex::solve(point(0.0, 2.5, 0.1, 0.9, 6, 32), settings, nullptr, nullptr);
    const std::string got = fingerprint(s, pairing_of(s));
    const char* const expected =
        "iterations 41\n"
        "stop converged\n"
        "mu -0x1.25b94fce83888p-2\n"
        "density 0x1.cccccccccccccp-1\n"
        "stoner 0x1.db7e679135eaep-1\n"
        "effective_U 0x1.4p+1\n"
        "sigma c1e368bdcb56edd5\n"
        "g 6aca32c4d70cf02c\n"
        "chi0 589b333b2ae6b24e\n"
        "chi_s a671f13c3e27be42\n"
        "chi_c 203c08a5b8009d97\n"
        "history 9c81282ec27df78a\n"
        "held_U 544da14a9b2db54c\n"
        "lambda_d_x2y2 0x1.682c7841c952fp-2\n"
        "gap_d_x2y2 7f38336bab4f5e80\n"
        "applications_d_x2y2 11\n"
        "lambda_d_xy 0x1.bf41bf1e71413p-6\n"
        "gap_d_xy e3eb6ec62869fd7a\n"
        "applications_d_xy 20\n"
        "lambda_s_ext 0x1.57b92ddb77881p-4\n"
        "gap_s_ext a2b74a7a1773e3e4\n"
        "applications_s_ext 17\n"
        "lambda_s 0x1.57ce538325e69p-4\n"
        "gap_s 44d0b7adf0bf9dde\n"
        "applications_s 20\n"
        "lambda_p 0x1.864d4ffa3b4e2p-4\n"
        "gap_p b822d7f72ef04d08\n"
        "applications_p 12\n";
    EXPECT_EQ(got, expected) << got;
}

} // namespace
