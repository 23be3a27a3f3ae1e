// The shared table of bad values (refusals.txt) through the flex program:
// each case refused with exit status 2, one line on stderr that names the
// option it came from, the key, and the reason the Python module gives too
// (test_refusals.py reads the same table). The library's own rules beside
// it: sizes that would wrap the memory count, and the lattice vectors.
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "numcore/validate/validate.hpp"
#include "tests/apps/program_run.hpp"

namespace {

struct Row {
    std::string name;
    std::vector<std::string> options; // section.key=value
    std::string key;
    std::string reason;
};

std::vector<std::string> split(const std::string& text, const std::string& sep, std::size_t most)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (parts.size() + 1 < most) {
        const std::size_t at = text.find(sep, from);
        if (at == std::string::npos) {
            break;
        }
        parts.push_back(text.substr(from, at - from));
        from = at + sep.size();
    }
    parts.push_back(text.substr(from));
    return parts;
}

std::vector<Row> table()
{
    std::ifstream in(REFUSALS_PATH);
    std::vector<Row> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const auto f = split(line, " | ", 7);
        if (f.size() != 7) {
            ADD_FAILURE() << "refusals.txt: a line without seven fields: " << line;
            continue;
        }
        rows.push_back({f[0], split(f[1], ";", 100), f[3], f[6]});
    }
    return rows;
}

// T is left out when a case gives beta (the table's T=None on Python's side).
std::string base_input(const std::vector<std::string>& options)
{
    bool beta = false;
    for (const std::string& o : options) {
        beta = beta || o.rfind("grid.beta=", 0) == 0;
    }
    return std::string("[model]\nU = 2.0\nn = 0.9\n[grid]\nL = 8\n") + (beta ? "" : "T = 0.1\n") +
           "[output]\nfile = \"flex.h5\"\npictures = false\n";
}

TEST(RefusalTable, FlexRefusesEveryRowWithTheSharedReason)
{
    const std::vector<Row> rows = table();
    ASSERT_GE(rows.size(), 20u) << "refusals.txt not read from " << REFUSALS_PATH;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        apptest::ScratchDir dir;
        std::ofstream(dir.work() / "run.toml") << base_input(row.options);
        std::vector<std::string> args = {"run.toml"};
        for (const std::string& o : row.options) {
            args.push_back("--set");
            args.push_back(o);
        }
        const auto r = dir.run(FLEX_PATH, args);
        EXPECT_EQ(r.status, 2);
        const auto lines = apptest::split_lines(r.err);
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_EQ(lines[0].rfind("flex: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find("key " + row.key + ": "), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(row.reason), std::string::npos) << lines[0];
        // the option that brought the value is named, or the file's [grid] for the memory
        EXPECT_TRUE(lines[0].find("--set ") != std::string::npos || lines[0].find("run.toml:") != std::string::npos)
            << lines[0];
    }
}

// A Wannier90 band is held to the same reach: the example's t'' at R = (2, 0)
// needs sides above 4; on 6 x 6 the same file runs.
TEST(RefusalTable, Wannier90BandReachingHalfTheGridIsRefused)
{
    apptest::ScratchDir dir;
    std::ifstream from(CUPRATE_HR_PATH, std::ios::binary);
    std::ofstream(dir.work() / "cuprate_hr.dat", std::ios::binary) << from.rdbuf();
    std::ofstream(dir.work() / "run.toml")
        << "[model]\nlattice = \"square\"\nwannier90_hr = \"cuprate_hr.dat\"\nU = 2.0\nn = 0.9\n[grid]\nL = 4\nT = 0.2\n"
           "[solver]\nmax_iterations = 2\n[output]\nfile = \"flex.h5\"\npictures = false\n";
    const auto r = dir.run(FLEX_PATH, {"run.toml", "--quiet"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "flex: run.toml:3: key model.wannier90_hr: the hoppings reach |R1| = 2, |R2| = 2, half the 4 x 4 "
                     "grid or beyond, where they would be aliased onto shorter vectors: it needs L1 >= 5 and L2 >= 5\n");
    const auto ok = dir.run(FLEX_PATH, {"run.toml", "--quiet", "--set", "grid.L=6"});
    EXPECT_EQ(ok.status, 3) << ok.err; // runs: two iterations, not converged
}

// The memory count refuses sizes instead of wrapping, and never returns 0.
TEST(ValidateMemory, SizesOutOfRangeAreRefusedNotWrapped)
{
    const numcore::flex::Settings s;
    struct Case {
        long long l1, l2, n;
        const char* key;
    };
    for (const Case c : {Case{1000000000, 1000000000, 1000000000, "grid.L"}, Case{0, 0, 0, "grid.L"},
                         Case{8, 8, 0, "grid.N"}, Case{8, 8, std::numeric_limits<long long>::max(), "grid.N"},
                         Case{-8, 8, 16, "grid.L"}, Case{8, 2048, 16, "grid.L"}}) {
        try {
            (void)numcore::validate::memory_bytes(c.l1, c.l2, c.n, false, s);
            ADD_FAILURE() << c.l1 << " x " << c.l2 << ", N = " << c.n << " was not refused";
        } catch (const numcore::validate::Refusal& r) {
            EXPECT_EQ(r.key(), c.key);
        }
    }
    // The largest sizes allowed: the count in long double, the fields of the
    // solver (Anderson's 2 x 5 Sigma fields besides Sigma, G, 2 time
    // fields and chi0 while iterating) agree with the count to the byte.
    const long double values = 1024.0L * 1024.0L * 16384.0L;
    const long double loop = (2 + 10) * values * 16 + 2 * (1024.0L * 1024.0L * 32769.0L) * 8 + values * 8;
    EXPECT_EQ((long double)numcore::validate::memory_bytes(1024, 1024, 16384, false, s), loop);
}

// Lattice vectors: parallel and zero ones named so, orthogonal ones of any
// admissible length accepted, lengths outside [1e-100, 1e100] named as such.
TEST(ValidateLattice, VectorsJudgedWithoutRegardToTheirScale)
{
    using numcore::lattice::make_lattice;
    struct Case {
        numcore::lattice::Vector2 a1, a2;
        const char* fragment; // "" for accepted
    };
    for (const Case& c : {Case{{1e90, 0.0}, {0.0, 1e90}, ""}, Case{{1e-90, 0.0}, {0.0, 3e-90}, ""},
                          Case{{1e90, 1.0}, {1.0, 1e90}, ""}, Case{{1.0, 0.0}, {-0.5, 0.8660254037844386}, ""},
                          Case{{1e200, 0.0}, {0.0, 1e200}, "have lengths"},
                          Case{{1e-200, 0.0}, {0.0, 1.0}, "have lengths"}, Case{{0.0, 0.0}, {0.0, 1.0}, "is zero"},
                          Case{{1e90, 0.0}, {-3e89, 0.0}, "are parallel"}, Case{{1.0, 1.0}, {2.0, 2.0}, "are parallel"}}) {
        SCOPED_TRACE(std::to_string(c.a1.x) + " " + std::to_string(c.a2.y));
        try {
            (void)make_lattice(c.a1, c.a2);
            EXPECT_STREQ(c.fragment, "");
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(c.fragment), "");
            EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
        }
    }
}

} // namespace
