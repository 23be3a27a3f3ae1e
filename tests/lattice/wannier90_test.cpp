// The Wannier90 reader on files written here: a known band read back to the
// bit, and each kind of bad file refused with its file and line named.

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "numcore/lattice/lattice.hpp"
#include "numcore/lattice/point_group.hpp"
#include "numcore/lattice/wannier90.hpp"

namespace {

using namespace numcore::lattice;

// One hopping line of the file: R, the orbital pair m n, and the matrix element. Re and Im are
// kept as text, so a test decides the printed digits itself and can also write something that is
// no number, such as "-1.0x".
struct Line {
    int r1, r2, r3;
    int m, n;
    std::string re, im;
};

// Seventeen significant digits are enough for a double to come back unchanged from its decimal
// text, which the bit-for-bit test below relies on. The longest such text, with sign, point and a
// three-digit exponent, is 24 characters, so 40 bytes hold it.
std::string g17(double x)
{
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", x);
    return b;
}

// A file in the layout Wannier90 writes: weights 15 to a line, then one line
// per R. `per_line` other than 15 writes a malformed weight block.
std::string hr_text(const std::vector<std::string>& weights, const std::vector<Line>& lines,
                    const std::string& num_wann = "1", const std::string& nrpts = "", int per_line = 15)
{
    std::ostringstream out;
    out << " written by the lattice tests\n";
    out << "          " << num_wann << "\n";
    // An empty nrpts means the true number of weights. A test passes its own text to announce a
    // wrong count or a word.
    out << "          " << (nrpts.empty() ? std::to_string(weights.size()) : nrpts) << "\n";
    for (std::size_t i = 0; i < weights.size(); ++i) {
        out << "    " << weights[i];
        // The second condition ends a partly filled last line: 17 weights at 15 per line break
        // after the 15th and the 17th. A full last line still gets a single newline, and no
        // weights at all write no line.
        if ((i + 1) % std::size_t(per_line) == 0 || i + 1 == weights.size()) out << "\n";
    }
    for (const Line& l : lines) {
        out << "    " << l.r1 << "    " << l.r2 << "    " << l.r3 << "    " << l.m << "    " << l.n << "   " << l.re
            << "   " << l.im << "\n";
    }
    return out.str();
}

// A folder of the test's own (mkdtemp), removed with everything in it when
// the test ends: two runs of the tests at once never share a file.
class Scratch {
public:
    Scratch()
    {
        // mkdtemp overwrites the six X in place with the name it chose, so the pattern must be a
        // writable string and holds the folder's real path afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "numcore-wannier90-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a scratch folder: " + pattern);
        }
        path_ = pattern;
    }
    ~Scratch()
    {
        // The overload taking an error_code reports a failed removal there instead of throwing,
        // since an exception leaving a destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // Two objects holding one path would both remove it, the first while the other is still in
    // use.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string path(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Writes text to lattice_<name>_hr.dat in the scratch folder and returns the path. Calling it
// again with the same name replaces the earlier file.
std::string write_file(const Scratch& scratch, const std::string& name, const std::string& text)
{
    const std::string path = scratch.path("lattice_" + name + "_hr.dat");
    std::ofstream out(path);
    out << text;
    // Closing before the check flushes the buffer, so a write that fails only at that point also
    // shows in the stream's state.
    out.close();
    EXPECT_TRUE(out) << "could not write " << path;
    return path;
}

// Triangular lattice, first, second and third neighbours and an on-site
// energy; second neighbours carry weight 2 (their value written doubled), as
// Wannier90 does for vectors on the Wigner-Seitz boundary.
const std::vector<Hopping> triangular_half = {
    {0, 0, 0.3},   {1, 0, -1.0},  {0, 1, -1.0},   {1, 1, -1.0},  {1, -1, 0.15},
    {2, 1, 0.15},  {1, 2, 0.15},  {2, 0, -0.08},  {0, 2, -0.08}, {2, 2, -0.08}};

TEST(Wannier90, KnownBandReadBackBitForBit)
{
    const Scratch scratch;
    std::vector<std::string> weights;
    std::vector<Line> lines;
    for (const Hopping& h : triangular_half) {
        // Exact comparison works here because both sides come from the same literal 0.15.
        const bool second = (h.t == 0.15);
        const int w = second ? 2 : 1;
        for (int sign : {1, -1}) {
            // R = 0 is its own partner. Writing it for both signs would give the vector twice,
            // which the reader refuses.
            if (sign == -1 && h.r1 == 0 && h.r2 == 0) continue;
            weights.push_back(std::to_string(w));
            // The file holds t times its weight, so the reader has to divide: 0.15 with weight 2
            // is written as about 0.3. Doubling and halving are exact in binary, so no bit of t is
            // lost on the way.
            lines.push_back({sign * h.r1, sign * h.r2, 0, 1, 1, g17(h.t * w), "0.0"});
        }
    }
    // One on-site line plus nine vectors with two signs each.
    ASSERT_EQ(weights.size(), 19u); // two weight lines: 15 and 4
    const std::string path = write_file(scratch, "triangular", hr_text(weights, lines));
    const Hoppings read = read_wannier90_hr(path);
    const Hoppings direct = make_hoppings(triangular_half);
    ASSERT_EQ(read.terms.size(), direct.terms.size());
    for (std::size_t i = 0; i < read.terms.size(); ++i) {
        EXPECT_EQ(read.terms[i].r1, direct.terms[i].r1);
        EXPECT_EQ(read.terms[i].r2, direct.terms[i].r2);
        EXPECT_EQ(read.terms[i].t, direct.terms[i].t);
    }
    const std::vector<double> a = band_energies(read, 12, 12);
    const std::vector<double> b = band_energies(direct, 12, 12);
    // Comparing bytes is stricter than ==, which would let 0.0 pass for -0.0.
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(double)));
    // The three neighbour shells are each complete with six vectors of equal t, so the full
    // symmetry of the triangular lattice must survive the reading.
    EXPECT_EQ(band_point_group(triangular_lattice(), read).name, "C6v");
}

TEST(Wannier90, SixDecimalsWithNoiseWithinTheTolerance)
{
    const Scratch scratch;
    // The square t = 0.45, t' = -0.1 band as printed with six decimals, with
    // imaginary parts and a hermiticity mismatch of a few 1e-6, the noise of a
    // real computation.
    const std::vector<std::string> weights(9, "1");
    const std::vector<Line> lines = {
        {-1, -1, 0, 1, 1, "0.100000", "0.000002"},  {-1, 0, 0, 1, 1, "-0.450001", "-0.000003"},
        {-1, 1, 0, 1, 1, "0.100000", "0.000000"},   {0, -1, 0, 1, 1, "-0.450000", "0.000001"},
        {0, 0, 0, 1, 1, "0.000000", "0.000000"},    {0, 1, 0, 1, 1, "-0.450000", "-0.000001"},
        {1, -1, 0, 1, 1, "0.100000", "-0.000000"},  {1, 0, 0, 1, 1, "-0.449999", "0.000003"},
        {1, 1, 0, 1, 1, "0.100000", "-0.000002"}};
    const Hoppings h = read_wannier90_hr(write_file(scratch, "square_noisy", hr_text(weights, lines)));
    // The reader keeps the mean of t(R) and t(-R). The expected value is written as the same sum
    // and division, because its last bit may differ from that of the literal -0.45.
    EXPECT_EQ(hopping_value(h, 1, 0), (-0.449999 + -0.450001) / 2.0);
    EXPECT_EQ(hopping_value(h, -1, 0), hopping_value(h, 1, 0));
    EXPECT_EQ(hopping_value(h, 1, 1), 0.1);
    const std::vector<double> eps = band_energies(h, 8, 8);
    const std::vector<double> ref = band_energies(square_hoppings(0.45, -0.1), 8, 8);
    // The noise is opposite on R and -R, so it cancels in the mean and leaves rounding error, far
    // below the 1e-6 put into the file.
    for (std::size_t s = 0; s < eps.size(); ++s) EXPECT_NEAR(eps[s], ref[s], 1e-15);
    // The same noise refused by a strict tolerance, naming the line.
    try {
        // The imaginary parts and the mismatch between t(1, 0) and t(-1, 0) reach a few 1e-6, well
        // above 1e-7.
        read_wannier90_hr(write_file(scratch, "square_noisy", hr_text(weights, lines)), Wannier90Options{1e-7});
        ADD_FAILURE() << "accepted with tolerance 1e-7";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("square_noisy_hr.dat:"), std::string::npos) << e.what();
    }
}

TEST(Wannier90, BadFilesNamedWithTheirLine)
{
    const Scratch scratch;
    const std::vector<std::string> w3(3, "1");
    const std::vector<Line> ok = {
        {-1, 0, 0, 1, 1, "-1.0", "0.0"}, {0, 0, 0, 1, 1, "0.5", "0.0"}, {1, 0, 0, 1, 1, "-1.0", "0.0"}};
    auto replace = [&](int i, Line l) {
        std::vector<Line> out = ok;
        out[std::size_t(i)] = l;
        return out;
    };
    std::vector<Line> many;
    for (int r = -8; r <= 7; ++r) many.push_back({r, 0, 0, 1, 1, "0.0", "0.0"});
    std::vector<Line> symmetric_many = many;
    // R1 from -8 to 7 leaves -8 without a partner. Adding 8 makes 17 paired vectors, two more than
    // one weight line holds, so the list serves both the short weight line and the valid file at
    // the end.
    symmetric_many.push_back({8, 0, 0, 1, 1, "0.0", "0.0"});
    std::vector<std::string> w17(17, "1");

    struct Bad {
        const char* name;
        std::string text;
        std::string message; // after "<path>:"
    };
    const std::vector<Bad> bad = {
        {"two_orbitals", hr_text(w3, ok, "2"), "2: num_wann = 2: only a one-orbital model"},
        {"no_rpoints", hr_text({}, {}, "1", "0"), "3: nrpts = 0 is not a positive count"},
        {"count_text", hr_text(w3, ok, "1", "three"), "3: expected nrpts, the number of lattice vectors, alone"},
        {"weights_short", hr_text(w17, symmetric_many, "1", "17", 14),
         "4: expected 15 degeneracy weights on this line (0 of nrpts = 17 read so far, 15 per line), found 14"},
        {"weight_zero", hr_text({"1", "0", "1"}, ok), "4: degeneracy weight \"0\" is not a positive integer"},
        {"weight_fraction", hr_text({"1", "1.5", "1"}, ok),
         "4: degeneracy weight \"1.5\" is not a positive integer"},
        {"third_dimension", hr_text(w3, replace(2, {1, 0, 1, 1, 1, "-1.0", "0.0"})),
         "7: R = (1, 0, 1): R3 must be 0"},
        {"orbital_index", hr_text(w3, replace(1, {0, 0, 0, 1, 2, "0.5", "0.0"})),
         "6: orbital indices m, n = 1, 2 are not 1, 1"},
        {"twice", hr_text(w3, replace(2, {-1, 0, 0, 1, 1, "-1.0", "0.0"})),
         "7: R = (-1, 0, 0) is given twice (lines 5 and 7)"},
        {"no_partner", hr_text(w3, replace(2, {2, 0, 0, 1, 1, "-1.0", "0.0"})),
         "5: R = (-1, 0, 0) has no partner -R"},
        {"not_hermitian", hr_text(w3, replace(2, {1, 0, 0, 1, 1, "-0.9", "0.0"})),
         "5: t(R) = (-1, 0) at R = (-1, 0, 0) and t(-R) = (-0.90000000000000002, 0) at line 7 break hermiticity"},
        {"complex", hr_text(w3, {{-1, 0, 0, 1, 1, "-1.0", "-0.2"}, {0, 0, 0, 1, 1, "0.5", "0.0"},
                                 {1, 0, 0, 1, 1, "-1.0", "0.2"}}),
         "5: Im t(R) = -0.20000000000000001 at R = (-1, 0, 0) exceeds the tolerance 0.000101"},
        {"complex_onsite", hr_text(w3, replace(1, {0, 0, 0, 1, 1, "0.5", "0.25"})),
         "6: t(R) = (0.5, 0.25) at R = (0, 0, 0) and t(-R) = (0.5, 0.25) at line 6 break hermiticity"},
        {"too_few_lines", hr_text(w3, {ok[0], ok[1]}),
         " the file ends after line 6 where hopping line 3 of nrpts = 3 should follow"},
        {"too_many_lines", hr_text(w3, {ok[0], ok[1], ok[2], ok[2]}),
         "8: text after the nrpts = 3 hopping lines the header announces"},
        {"short_line", hr_text(w3, ok).replace(hr_text(w3, ok).rfind("   0.0"), 6, ""),
         "7: expected 7 numbers \"R1 R2 R3 m n Re Im\" (hopping line 3 of nrpts = 3), found 6"},
        {"not_a_number", hr_text(w3, replace(0, {-1, 0, 0, 1, 1, "-1.0x", "0.0"})),
         "5: \"-1.0x 0.0\" is not a pair of finite numbers (Re Im)"},
    };
    for (const Bad& b : bad) {
        const std::string path = write_file(scratch, b.name, b.text);
        try {
            read_wannier90_hr(path);
            ADD_FAILURE() << b.name << " accepted";
        } catch (const std::invalid_argument& e) {
            const std::string expected = path + ":" + b.message;
            // rfind with position 0 can match at the start alone, so this asks whether the message
            // begins with the expected text; more may follow it.
            EXPECT_EQ(std::string(e.what()).rfind(expected, 0), 0u) << b.name << "\n  got:      " << e.what()
                                                                    << "\n  expected: " << expected;
        }
    }
    // Seventeen weights take two lines: 15 and 2.
    EXPECT_NO_THROW(read_wannier90_hr(write_file(scratch, "seventeen", hr_text(w17, symmetric_many))));
    // A file that cannot be opened is a runtime_error, while bad content is an invalid_argument.
    // Neither type derives from the other, so a handler for one does not catch the other.
    try {
        read_wannier90_hr(scratch.path("lattice_missing_hr.dat"));
        ADD_FAILURE() << "a missing file was read";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("lattice_missing_hr.dat: cannot open"), std::string::npos) << e.what();
    }
}

// Paths that are not regular files, and files past the size limit, refused
// before their content is read, saying what the path is: a FIFO with no
// writer must not block, /dev/zero and a sparse 1 GB file must not be read.
TEST(Wannier90, OnlyRegularFilesOfBoundedSizeRead)
{
    const Scratch scratch;
    const std::string fifo = scratch.path("fifo_hr.dat");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string folder = scratch.path("folder_hr.dat");
    std::filesystem::create_directory(folder);
    const std::string sparse = scratch.path("sparse_hr.dat");
    {
        const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        // ftruncate extends the empty file to 2^30 = 1073741824 bytes without writing data, so the
        // test needs hardly any disk space.
        ASSERT_EQ(::ftruncate(fd, off_t(1) << 30), 0);
        ::close(fd);
    }
    const std::string just_over = scratch.path("over_hr.dat");
    {
        const int fd = ::open(just_over.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        // One byte past the limit, 67108864 + 1, pins the boundary: a limit even slightly looser
        // would let this file through.
        ASSERT_EQ(::ftruncate(fd, off_t(largest_wannier90_file) + 1), 0);
        ::close(fd);
    }
    struct Case {
        std::string path;
        std::string message;
    };
    // These messages carry no line number after the path, since the refusal comes before any line
    // is read.
    const std::vector<Case> cases = {
        {fifo, fifo + ": is not a regular file (a FIFO)"},
        {folder, folder + ": is a folder"},
        {"/dev/zero", "/dev/zero: is not a regular file (a device)"},
        {sparse, sparse + ": is larger than 64 MiB (1073741824 bytes)"},
        {just_over, just_over + ": is larger than 64 MiB (67108865 bytes)"},
    };
    for (const Case& c : cases) {
        // An invalid_argument would not be caught here and would fail the test, so a complaint
        // about the content cannot pass for a refusal of the path.
        try {
            read_wannier90_hr(c.path);
            ADD_FAILURE() << c.path << " read";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

} // namespace
