// The size-scan example: its bosonic fields against the one-point functions,
// its step against the flexgreen pipeline's own pieces, and the program at
// small sizes and with unusable arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>
#include <string>

#include "apps/flexgreen/flexgreen.hpp"
#include "numcore/model/self_energy.hpp"
#include "numcore/model/susceptibility.hpp"
#include "numcore/transforms/field_transforms.hpp"
#include "program_run.hpp"
#include "scan.hpp"

namespace {

using numcore::Complex;
using numcore::Model;

// The sizes are compared first, which keeps memcmp within both arrays. Comparing bytes is stricter
// than ==: 0.0 and -0.0 count as different.
bool same_bits(const numcore::Field& a, const numcore::Field& b)
{
    return a.values.size() == b.values.size() &&
           std::memcmp(a.values.data(), b.values.data(), a.values.size() * sizeof(Complex)) == 0;
}

TEST(SizeScan, BosonicFieldsHaveTheBitsOfTheOnePointFunctions)
{
    // The last pair has fewer frequencies than lattice points per side, so mixing up the two
    // extents would show.
    for (const auto& [side, n] : {std::pair{4, 8}, std::pair{8, 16}, std::pair{16, 4}}) {
        const Model model = numcore::make_model(numcore::flexgreen_parameters, numcore::make_extents(side, n));
        const numcore::Extents& e = model.extents;
        numcore::Field bubble = numcore::make_boson_field(e), exchange = numcore::make_boson_field(e);
        // Both fields are filled in one call, while the expected values below come from a separate
        // function call per point. Equal bits mean that whatever the fill shares between points
        // must not change the rounding.
        size_scan::fill_bosonic_fields(model, numcore::view(bubble), numcore::view(exchange));

        numcore::Field want_bubble = numcore::make_boson_field(e), want_exchange = numcore::make_boson_field(e);
        for (int x = 0; x < side; ++x)
            for (int y = 0; y < side; ++y)
                for (int m = 0; m < e.bosons; ++m) {
                    const double qx = numcore::momentum(model, x), qy = numcore::momentum(model, y);
                    const Complex w = numcore::boson_frequency(model, m);
                    numcore::view(want_bubble)(x, y, m) = numcore::bare_bubble(model, qx, qy, w);
                    numcore::view(want_exchange)(x, y, m) = numcore::exchange_all_channels(model, qx, qy, w);
                }
        EXPECT_TRUE(same_bits(bubble, want_bubble)) << side << "x" << n;
        EXPECT_TRUE(same_bits(exchange, want_exchange)) << side << "x" << n;
    }
}

// The scan's step, recomposed from the one-point bubble and exchange functions
// and the program's pipeline pieces, started from the bare propagator instead
// of the shifted one: the same G, bit for bit.
TEST(SizeScan, StepIsTheProgramsPipelineStartedFromTheBarePropagator)
{
    for (const auto& [side, n] : {std::pair{4, 8}, std::pair{8, 16}}) {
        const Model model = numcore::make_model(numcore::flexgreen_parameters, numcore::make_extents(side, n));
        flexgreen::SizedFields fields = flexgreen::make_fields(model.extents);
        // The views refer to the storage in fields, so what is written through v is what fields
        // holds.
        const flexgreen::FieldViews v = flexgreen::views(fields);
        for (int x = 0; x < side; ++x)
            for (int y = 0; y < side; ++y)
                for (int m = 0; m < model.extents.bosons; ++m) {
                    const double qx = numcore::momentum(model, x), qy = numcore::momentum(model, y);
                    const Complex w = numcore::boson_frequency(model, m);
                    v.bubble_field(x, y, m) = numcore::bare_bubble(model, qx, qy, w);
                    v.exchange_field(x, y, m) = numcore::exchange_all_channels(model, qx, qy, w);
                }
        // Each field goes to real space in place and then from there to imaginary time in a second
        // field. The Dyson step reads only the time fields.
        for (const auto& [field, time] : {std::pair{v.bubble_field, v.bubble_time}, std::pair{v.exchange_field, v.exchange_time}}) {
            numcore::field_lattice_fft(model, field, -1);
            numcore::boson_field_time_freq(model, time, field, -1);
        }
        flexgreen::fill_bare_propagator(model, v);
        // Takes the place of the pipeline's shift: the step starts from an exact copy of the bare
        // propagator. v was made before this assignment and is used after it, so the storage of
        // green_field has to stay where it is; the two fields have the same size.
        fields.green_field = fields.green0_field;
        flexgreen::prepare_bare_propagator_time(model, v);
        // Comes last because it reads the bare propagator in both representations and both bosonic
        // time fields. The updated propagator ends up in green_field, which is read below.
        numcore::self_energy_dyson_step(model, v.green0_field, v.green0_time, v.green_field, v.green_time,
                                        v.bubble_time, v.exchange_time);

        const size_scan::ScanResult r = size_scan::scan_point(numcore::flexgreen_parameters, side, n);
        // The point k = (pi, pi/2) at the lowest frequency: for side 8 the indices are (4, 2),
        // that is 4 * pi/4 and 2 * pi/4. The side must be a multiple of 4 for this momentum to be
        // on the grid.
        const Complex want = v.green_field(side / 2, side / 4, 0);
        EXPECT_EQ(r.green, want) << side << "x" << n;
        EXPECT_EQ(r.bare_green, v.green0_field(side / 2, side / 4, 0));
        // The step moves the propagator: the comparison is not between two copies of G0.
        EXPECT_GT(std::abs(r.green.re - r.bare_green.re), 1e-3);
    }
}

TEST(SizeScan, LargestStaticSpinSusceptibilityAndItsMomentum)
{
    const size_scan::ScanResult r = size_scan::scan_point(numcore::flexgreen_parameters, 8, 16);
    // The default extents are the 8 x 8 lattice with 16 frequencies, the same size as the scanned
    // point.
    const Model model = numcore::make_model(numcore::flexgreen_parameters);
    double largest = 0.0;
    // A plain search over all momenta at zero frequency, using the one-point function instead of
    // the scan's own fields.
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y)
            largest = std::max(largest, numcore::spin_susceptibility(model, numcore::momentum(model, x),
                                                                     numcore::momentum(model, y), Complex{0.0, 0.0})
                                            .re);
    // The tolerance is relative, since the scan may reach the same number by operations that round
    // differently.
    EXPECT_NEAR(r.largest_static_spin, largest, 1e-12 * largest);
    // On 8 x 8 the maximum sits at q = (0, pi) and, up to rounding, at its mirror (pi, 0).
    EXPECT_EQ(r.spin_qx_over_pi, 0.0);
    // Index 4 of 8 is the angle pi, printed in units of pi as 1. As the mirror point ties up to
    // rounding, this fixes which of the two is reported, and a change in rounding could swap them.
    EXPECT_EQ(r.spin_qy_over_pi, 1.0);
}

#ifdef SIZE_SCAN_PATH

// Each occurrence of an option adds to its list: both spellings scan the same sizes.
TEST(SizeScanProgram, SmallScanPrintsAHeaderAndOneLinePerSize)
{
    // The repeated options are interleaved in the second spelling, so each list has to collect its
    // own values in order.
    const std::vector<std::vector<std::string>> spellings{{"--sides", "4,8", "--counts", "8,16"},
                                                          {"--sides", "4", "--counts", "8", "--sides", "8",
                                                           "--counts", "16"}};
    // Computed in this process for the last size of the scan, (8, 16), and compared with the last
    // printed line.
    const size_scan::ScanResult point = size_scan::scan_point(numcore::flexgreen_parameters, 8, 16);
    for (const auto& args : spellings) {
        apptest::ScratchDir dir;
        const apptest::RunResult r = dir.run(SIZE_SCAN_PATH, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const auto lines = apptest::split_lines(r.out);
        // The header and 2 * 2 sizes; asserted because the lines are indexed below.
        ASSERT_EQ(lines.size(), 5u) << r.out;
        EXPECT_EQ(lines[0], size_scan::header_line());
        // Lines in the order (4, 8), (4, 16), (8, 8), (8, 16).
        for (std::size_t i = 1; i < 5; ++i) {
            const std::string want_start = i < 3 ? "    4 " : "    8 ";
            EXPECT_EQ(lines[i].substr(0, want_start.size()), want_start) << lines[i];
        }
        // Everything but the timing column matches a run in this process.
        const std::string want = size_scan::result_line(point);
        // Cutting both lines at their last closing parenthesis drops the timing, which differs
        // from run to run.
        EXPECT_EQ(lines[4].substr(0, lines[4].rfind(')')), want.substr(0, want.rfind(')')));
    }
}

TEST(SizeScanProgram, HelpNamesTheOptionsAndTheLimits)
{
    apptest::ScratchDir dir;
    const apptest::RunResult r = dir.run(SIZE_SCAN_PATH, {"--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Asking for help is a success: the text goes to standard output and nothing to standard
    // error.
    EXPECT_EQ(r.err, "");
    for (const char* words : {"--sides", "--counts", "L from 4", "N from 2 to 1024", "--sides 4 --sides 8 is --sides 4,8",
                              "chi_s"}) {
        EXPECT_NE(r.out.find(words), std::string::npos) << words << " not in\n" << r.out;
    }
}

TEST(SizeScanProgram, UnusableArgumentsAreRefusedBeforeAnyStep)
{
    // named must occur in the message. absent is optional, and its default lets a row leave it
    // out.
    struct Case {
        std::vector<std::string> args;
        std::string named;
        std::string absent = {}; // text the message must not hold
    };
    // The rows cover sizes outside the limits, entries that do not parse, an option without its
    // value, a stray argument and an unknown option. In "16,2048" the first count is usable, yet
    // the whole scan must be refused. A lone "abc" must not be quoted a second time as part of a
    // list, hence its absent text.
    for (const Case& c : {Case{{"--sides", "12"}, "lattice side 12 is not a power of two"},
                          Case{{"--counts", "16,2048"}, "fermionic frequency count 2048"},
                          Case{{"--sides", "2"}, "lattice side 2 is below 4, the smallest grid holding k = (pi, pi/2)"},
                          Case{{"--counts", "8,x"}, "\"x\" in \"8,x\" is not a whole number"},
                          Case{{"--counts", "abc"}, "\"abc\" is not a whole number", " in \""},
                          Case{{"--sides", "8,,16"}, "empty entry in \"8,,16\""},
                          Case{{"--counts", "8", "--sides"}, "--sides"},
                          Case{{"--sides", "4", "8"}, "not expected: 8"},
                          Case{{"--verbose"}, "--verbose"}}) {
        apptest::ScratchDir dir;
        const apptest::RunResult r = dir.run(SIZE_SCAN_PATH, c.args);
        EXPECT_EQ(r.status, 2) << c.named;
        // Empty output shows that not even the header was printed before the refusal.
        EXPECT_EQ(r.out, "") << c.named;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        // An empty string is found at position 0 of any message, so rows without absent text must
        // skip this check.
        if (!c.absent.empty()) {
            EXPECT_EQ(r.err.find(c.absent), std::string::npos) << r.err;
        }
        // One line, starting with the program's name.
        EXPECT_EQ(apptest::split_lines(r.err).size(), 1u) << r.err;
        EXPECT_EQ(r.err.rfind("size_scan: ", 0), 0u) << r.err;
    }
}

#else

// Without the program's path the tests above are not compiled; this one keeps their absence
// visible as a skipped test in the results.
TEST(SizeScanProgram, NotBuilt)
{
    GTEST_SKIP() << "size_scan was not built: CLI11 was not found at configure time (Debian: libcli11-dev)";
}

#endif

} // namespace
