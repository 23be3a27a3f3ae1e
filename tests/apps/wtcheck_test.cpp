// wtcheck as a user runs it, and its table code.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "apps/wtcheck/wtcheck.hpp"
#include "program_run.hpp"

namespace {

using apptest::ScratchDir;
using apptest::slurp;
using apptest::split_lines;

// Line of lattice point [x][y] at frequency index n.
std::size_t line_index(int x, int y, int n) { return static_cast<std::size_t>(17 * (8 * x + y) + n); }

TEST(WtcheckProgram, WritesSixtyFourBlocksOfSixteenLines)
{
    ScratchDir dir;
    const auto r = dir.run(WTCHECK_PATH);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");

    const std::string text = slurp(dir.work() / "testwt.dat");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.substr(text.size() - 3), ")\n\n") << "last line is the empty line after x = y = 7";
    const auto lines = split_lines(text);
    // 64 blocks of 16 data lines plus one empty line make 64 * 17 = 1088. A mismatch stops the
    // test here, because the indexing below is unchecked.
    ASSERT_EQ(lines.size(), 1088u);

    // At k = (0, 0) the band energy is 8 and w = 0.1, so 2 Re G = -16 / (64 + 0.01) = -0.249961.
    // For n = 1, w = 2 pi + 0.1 gives -16 / (64 + 40.745) = -0.152752.
    EXPECT_EQ(lines[0], "0\t0\t(0,0)\t(-0.249961,0)");
    EXPECT_EQ(lines[1], "0\t0\t(0,6.28319)\t(-0.152752,0)");

    // 2 n pi to six significant digits with trailing zeros dropped, so n = 11 reads 69.115. The
    // 0.1 in the propagator's denominator is not part of this column.
    const char* frequencies[] = {"(0,0)",       "(0,6.28319)", "(0,12.5664)", "(0,18.8496)",
                                 "(0,25.1327)", "(0,31.4159)", "(0,37.6991)", "(0,43.9823)",
                                 "(0,50.2655)", "(0,56.5487)", "(0,62.8319)", "(0,69.115)",
                                 "(0,75.3982)", "(0,81.6814)", "(0,87.9646)", "(0,94.2478)"};
    for (int x = 0; x < 8; ++x) {
        for (int y = 0; y < 8; ++y) {
            for (int n = 0; n < 16; ++n) {
                const std::string& line = lines[line_index(x, y, n)];
                EXPECT_EQ(line.find(' '), std::string::npos) << line;
                std::vector<std::string> columns;
                std::size_t start = 0, tab;
                while ((tab = line.find('\t', start)) != std::string::npos) {
                    columns.push_back(line.substr(start, tab - start));
                    start = tab + 1;
                }
                // The loop ends at the last tab, so the text after it is added here.
                columns.push_back(line.substr(start));
                ASSERT_EQ(columns.size(), 4u) << line;
                EXPECT_EQ(columns[2], frequencies[n]) << line;
                // G + conj(G) is real: its imaginary part is written 0.
                EXPECT_EQ(columns[3].substr(columns[3].size() - 3), ",0)") << line;
            }
            EXPECT_EQ(lines[line_index(x, y, 16)], "") << "after block " << x << "," << y;
        }
    }
    // k = (0, pi), zero frequency: the band energy is exactly 0, G = -10 i, 2 Re G = 0.
    EXPECT_EQ(lines[line_index(0, 4, 0)], "0\t3.14159\t(0,0)\t(0,0)");
    // k = (pi/2, pi/2): a band-energy residue of about 4.9e-16 leaves 2 Re G of order 1e-13.
    const std::string& residue = lines[line_index(2, 2, 0)];
    // rfind at position 0 can match only at the start, which makes this a prefix test. With w =
    // 0.1 the residue gives 2 Re G = -2 * 4.9e-16 / 0.01 = -9.8e-14; the next check wants that
    // exponent in three digits.
    EXPECT_EQ(residue.rfind("1.5708\t1.5708\t(0,0)\t(-9.", 0), 0u) << residue;
    EXPECT_EQ(residue.substr(residue.size() - 8), "e-014,0)") << residue;
}

TEST(WtcheckProgram, TruncatesALongerExistingTableAndIgnoresArguments)
{
    ScratchDir fresh, reused;
    ASSERT_EQ(fresh.run(WTCHECK_PATH).status, 0);
    // The filler is far longer than the table, so any of it left behind would show in the
    // comparison. The temporary stream closes at the end of this statement, before the program
    // runs.
    std::ofstream(reused.work() / "testwt.dat") << std::string(200000, '#') << '\n';
    ASSERT_EQ(reused.run(WTCHECK_PATH, {"ignored", "--also-ignored"}).status, 0);
    EXPECT_EQ(slurp(reused.work() / "testwt.dat"), slurp(fresh.work() / "testwt.dat"));
}

TEST(WtcheckProgram, AnUnwritableTableIsReported)
{
    ScratchDir dir;
    apptest::fs::create_directory(dir.work() / "testwt.dat");
    auto r = dir.run(WTCHECK_PATH);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "wtcheck: cannot write \"testwt.dat\": Is a directory\n");

    // Opening /dev/full succeeds and writing to it fails, so this covers errors that surface only
    // after the open. Not every system has the device.
    if (apptest::fs::exists("/dev/full")) {
        ScratchDir full;
        apptest::fs::create_symlink("/dev/full", full.work() / "testwt.dat");
        r = full.run(WTCHECK_PATH);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "wtcheck: cannot write \"testwt.dat\": No space left on device\n");
    }
}

TEST(WtcheckTable, ValueIsTwiceTheRealPartOfTheBroadenedPropagator)
{
    const numcore::Model model = numcore::make_model(numcore::wtcheck_parameters);
    const auto field = std::make_unique<numcore::FermionField>();
    wtcheck::fill_propagator(model, *field);
    const long double pi = 3.141592653589793L;
    for (int x = 0; x < 8; ++x) {
        for (int y = 0; y < 8; ++y) {
            // Independent closed form: G = 1 / (i (2 n pi + 0.1) - 4 (cos kx + cos ky)); the
            // tolerance covers the double band-energy residue at cos(pi/2) (up to about 3e-13 in G).
            const long double e = 4.0L * (std::cos(x * pi / 4.0L) + std::cos(y * pi / 4.0L));
            for (int n = 0; n < 16; ++n) {
                const long double w = 2.0L * n * pi + 0.1L;
                // 1 / (i w - e) = (-e - i w) / (e^2 + w^2). Since w is at least 0.1, the
                // denominator stays positive even where e = 0.
                const long double re = -e / (e * e + w * w), im = -w / (e * e + w * w);
                const numcore::Complex g = (*field)[x][y][n];
                EXPECT_NEAR(g.re, re, 1e-12) << x << y << n;
                EXPECT_NEAR(g.im, im, 1e-12) << x << y << n;
            }
        }
    }
    const auto lines = wtcheck::table_lines(model, *field);
    ASSERT_EQ(lines.size(), 1088u);
    (*field)[7][7][15] = numcore::Complex{0.25, 3.0};
    // The changed entry must appear in the table, so the values come from the field and not from
    // the model: 2 * 0.25 = 0.5, and 3.0 cancels against its conjugate. This is the last data
    // line, 17 * 63 + 15 = 1086.
    EXPECT_EQ(wtcheck::table_lines(model, *field)[line_index(7, 7, 15)], "5.49779\t5.49779\t(0,94.2478)\t(0.5,0)");
}

} // namespace
