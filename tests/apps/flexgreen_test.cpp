// flexgreen as a user runs it, and its table code.
#include <gtest/gtest.h>

#include <memory>

#include "apps/flexgreen/flexgreen.hpp"
#include "numcore/text/format.hpp"
#include "program_run.hpp"

namespace {

using apptest::ScratchDir;
using apptest::slurp;
using apptest::split_lines;

// The table tests below set what they compute from this model against the files the program
// writes, so it has to be made from the parameter set the program itself runs on.
const numcore::Model model = numcore::make_model(numcore::flexgreen_parameters);

// Every line gets its newline, the last one too, because the program's tables end in one and the
// result is compared with a file byte for byte.
std::string join_lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& l : lines) {
        text += l;
        text += '\n';
    }
    return text;
}

TEST(FlexgreenProgram, WritesBothTablesInTheirLayout)
{
    ScratchDir dir;
    const auto r = dir.run(FLEXGREEN_PATH);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");

    // The angles x * pi/4 for x = 0..7 at six significant digits: 3 * pi/4 prints as 2.35619.
    const char* momenta[] = {"0", "0.785398", "1.5708", "2.35619", "3.14159", "3.92699", "4.71239", "5.49779"};
    for (const auto& [name, header] : {std::pair{"Green.dat", "#\tkx\tky\tGreen_ek"},
                                       std::pair{"Green0.dat", "#\tkx\tky\tGreen0_ek"}}) {
        const std::string text = slurp(dir.work() / name);
        ASSERT_FALSE(text.empty()) << name;
        EXPECT_EQ(text.back(), '\n') << name;
        const auto lines = split_lines(text);
        // One header and 8 * 8 points. The size must be asserted before the loops, which index up
        // to 1 + 8 * 7 + 7 = 64.
        ASSERT_EQ(lines.size(), 65u) << name;
        EXPECT_EQ(lines[0], header);
        for (int x = 0; x < 8; ++x) {
            for (int y = 0; y < 8; ++y) {
                const std::string prefix = std::string(momenta[x]) + " " + momenta[y] + " (";
                const std::string& line = lines[1 + 8 * x + y];
                // Searching backwards from position 0 can only match at the start, so this is a
                // prefix test.
                EXPECT_EQ(line.rfind(prefix, 0), 0u) << name << ": " << line;
                EXPECT_EQ(line.back(), ')') << name << ": " << line;
                // Tabs belong to the header alone; the rows are separated by single spaces.
                EXPECT_EQ(line.find('\t'), std::string::npos) << name << ": " << line;
            }
        }
    }
    EXPECT_EQ(split_lines(slurp(dir.work() / "Green0.dat"))[1], "0 0 (-0.0191201,-0.0350395)");

    // The updated propagator is not the bare one: the value columns differ.
    const auto green = split_lines(slurp(dir.work() / "Green.dat"));
    const auto green0 = split_lines(slurp(dir.work() / "Green0.dat"));
    int differing = 0;
    for (std::size_t i = 1; i < green.size(); ++i) {
        differing += green[i] != green0[i];
    }
    EXPECT_GT(differing, 0);
}

TEST(FlexgreenProgram, IgnoresArgumentsAndRunsTheSameEveryTime)
{
    ScratchDir first, second;
    ASSERT_EQ(first.run(FLEXGREEN_PATH).status, 0);
    ASSERT_EQ(second.run(FLEXGREEN_PATH, {"--help", "Green.dat", "-x"}).status, 0);
    for (const char* name : {"Green.dat", "Green0.dat"}) {
        EXPECT_EQ(slurp(first.work() / name), slurp(second.work() / name)) << name;
    }
}

TEST(FlexgreenProgram, TruncatesLongerExistingTables)
{
    ScratchDir fresh, reused;
    ASSERT_EQ(fresh.run(FLEXGREEN_PATH).status, 0);
    for (const char* name : {"Green.dat", "Green0.dat"}) {
        // The filler is far longer than 65 table lines, so a program that overwrote without
        // truncating would leave a tail of '#' behind.
        std::ofstream(reused.work() / name) << std::string(100000, '#') << '\n';
    }
    ASSERT_EQ(reused.run(FLEXGREEN_PATH).status, 0);
    for (const char* name : {"Green.dat", "Green0.dat"}) {
        EXPECT_EQ(slurp(reused.work() / name), slurp(fresh.work() / name)) << name;
    }
}

TEST(FlexgreenProgram, AnUnwritableTableIsReportedAndTheOtherStillWritten)
{
    ScratchDir fresh, blocked;
    ASSERT_EQ(fresh.run(FLEXGREEN_PATH).status, 0);
    // A directory in the table's place makes opening it for writing fail whatever the user's
    // rights, which permission bits would not do for root.
    apptest::fs::create_directory(blocked.work() / "Green.dat");
    const auto r = blocked.run(FLEXGREEN_PATH);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "flexgreen: cannot write \"Green.dat\": Is a directory\n");
    EXPECT_EQ(slurp(blocked.work() / "Green0.dat"), slurp(fresh.work() / "Green0.dat"));
}

TEST(FlexgreenProgram, AFailedWriteIsReported)
{
    if (!apptest::fs::exists("/dev/full")) {
        GTEST_SKIP() << "/dev/full is not available on this system";
    }
    ScratchDir dir;
    // Opening /dev/full succeeds and only the writes fail with ENOSPC, so the error shows up only
    // if the program checks its output after writing or flushing. Here the second table fails, in
    // the test above the first.
    apptest::fs::create_symlink("/dev/full", dir.work() / "Green0.dat");
    const auto r = dir.run(FLEXGREEN_PATH);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "flexgreen: cannot write \"Green0.dat\": No space left on device\n");
    EXPECT_EQ(split_lines(slurp(dir.work() / "Green.dat")).size(), 65u);
}

TEST(FlexgreenTables, BareFillIsTheBarePropagatorAtEveryPoint)
{
    const auto fields = std::make_unique<flexgreen::Fields>();
    flexgreen::fill_bare_propagator(model, *fields);
    for (int x = 0; x < 8; ++x) {
        for (int y = 0; y < 8; ++y) {
            for (int n = 0; n < 16; ++n) {
                const numcore::Complex g = numcore::bare_green(
                    model, x * model.momentum_step, y * model.momentum_step, numcore::fermion_frequency(model, n));
                // Exact equality, with no tolerance: the fill has to give the very values of the
                // one-point function, in both arrays.
                ASSERT_EQ(fields->green0_field[x][y][n], g);
                ASSERT_EQ(fields->green0_copy[x][y][n], g);
            }
        }
    }
}

TEST(FlexgreenTables, Green0TableIsTheFillAloneWhateverTheRunComputed)
{
    // "Green0.dat" must show the bare propagator: its bytes equal a table
    // written from a fresh fill, with no other step of the run in between.
    const auto fields = std::make_unique<flexgreen::Fields>();
    flexgreen::fill_bare_propagator(model, *fields);
    ScratchDir dir;
    ASSERT_EQ(dir.run(FLEXGREEN_PATH).status, 0);
    EXPECT_EQ(slurp(dir.work() / "Green0.dat"),
              join_lines(flexgreen::green_table_lines(model, flexgreen::green0_header, fields->green0_field)));
}

TEST(FlexgreenTables, ValueColumnIsFrequencyIndexThree)
{
    numcore::FermionField field{};
    field[2][5][3] = numcore::Complex{1.5, -2.0};
    // A decoy at index 0: a table reading the lowest frequency would print (9,9) instead of
    // (1.5,-2).
    field[2][5][0] = numcore::Complex{9.0, 9.0};
    const auto lines = flexgreen::green_table_lines(model, "h", field);
    // Point (2, 5) has the angles 2 * pi/4 and 5 * pi/4.
    EXPECT_EQ(lines[1 + 8 * 2 + 5], "1.5708 3.92699 (1.5,-2)");
    EXPECT_EQ(lines[1], "0 0 (0,0)");
}

} // namespace
