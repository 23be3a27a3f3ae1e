/*
 * Turns the text of a one-orbital hopping file into a hopping set in two stages. The first stage
 * walks the lines strictly in order through one Reader, whose line counter feeds the error
 * messages, and collects weight-divided hoppings in a map keyed by (R1, R2). The second stage
 * starts only once the whole stream is consumed, because its tolerance scales with the largest
 * hopping and each R must be compared with its -R. The symmetrised list then goes to
 * make_hoppings. Reading from a path only loads the text and hands it to the same stream parser.
 */
#include "numcore/lattice/wannier90.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "numcore/text/read_file.hpp"

namespace numcore::lattice {

namespace {

// Seventeen significant digits identify a double uniquely, so two values that differ only in the
// last bits still print differently in a message. The longest result, such as
// -1.7976931348623157e+308, has 24 characters and fits the buffer.
std::string number_text(double x)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", x);
    return buffer;
}

std::vector<std::string> tokens(const std::string& line)
{
    std::istringstream words(line);
    std::vector<std::string> out;
    for (std::string w; words >> w;) {
        out.push_back(w);
    }
    return out;
}

// The whole token must be consumed, so "3.0" and "12x" are refused, as are an empty token and a
// value that overflows long long. from_chars takes no leading plus sign, so "+1" is refused too.
bool parse_integer(const std::string& text, long long& value)
{
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

// The exponent letter is rewritten on a copy, so "1.5D-03" is parsed as 1.5e-03 while the caller
// can still quote the original token in its message.
bool parse_real(const std::string& text, double& value)
{
    // Fortran may write an exponent with D.
    std::string t = text;
    std::replace(t.begin(), t.end(), 'D', 'e');
    std::replace(t.begin(), t.end(), 'd', 'e');
    const char* begin = t.data();
    // from_chars does not accept a leading plus sign, so it is stepped over here.
    if (!t.empty() && t[0] == '+') {
        ++begin;
    }
    const char* end = t.data() + t.size();
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    // from_chars also reads "inf" and "nan", hence the finiteness test after a successful parse.
    return ec == std::errc() && ptr == end && std::isfinite(value);
}

// Holds references only, so the stream and the name must outlive it. line_number is the 1-based
// number of the last line taken, and any code that reads the stream directly must advance it too.
struct Reader {
    std::istream& in;
    const std::string& name;
    int line_number = 0;

    // The line is a parameter because the symmetry checks run after the file is consumed and
    // report the stored line of an entry, not the current one.
    [[noreturn]] void fail(int line, const std::string& what) const
    {
        throw std::invalid_argument(name + ":" + std::to_string(line) + ": " + what);
    }

    // The next line; fails naming what was expected when the file ends.
    std::string next(const std::string& expected)
    {
        std::string line;
        if (!std::getline(in, line)) {
            // getline fails both at the end of the file and on a device error; bad() tells them
            // apart, so a read failure is not reported as malformed content.
            if (in.bad()) {
                throw std::runtime_error(name + ": read error after line " + std::to_string(line_number));
            }
            throw std::invalid_argument(name + ": the file ends after line " + std::to_string(line_number) +
                                        " where " + expected + " should follow");
        }
        ++line_number;
        // Files with CRLF line ends leave a carriage return after getline.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        return line;
    }

    long long single_integer(const std::string& what)
    {
        const std::vector<std::string> t = tokens(next(what));
        long long value = 0;
        if (t.size() != 1 || !parse_integer(t[0], value)) {
            fail(line_number, "expected " + what + " alone on the line");
        }
        return value;
    }
};

std::string r_text(long long r1, long long r2, long long r3)
{
    return "R = (" + std::to_string(r1) + ", " + std::to_string(r2) + ", " + std::to_string(r3) + ")";
}

// t is already divided by the degeneracy weight; line is where the hopping stood, kept for
// messages about duplicates and broken symmetry.
struct Entry {
    std::complex<double> t;
    int line;
};

} // namespace

Hoppings parse_wannier90_hr(std::istream& in, const std::string& name, const Wannier90Options& options)
{
    // The negated comparison also catches NaN, for which every ordered comparison is false.
    if (!(options.tolerance >= 0.0) || !std::isfinite(options.tolerance)) {
        throw std::invalid_argument(name + ": tolerance " + number_text(options.tolerance) +
                                    " is not a non-negative finite number");
    }
    Reader r{in, name};
    r.next("the header line");
    const long long num_wann = r.single_integer("num_wann, the number of orbitals,");
    if (num_wann != 1) {
        r.fail(r.line_number, "num_wann = " + std::to_string(num_wann) +
                                  ": only a one-orbital model (num_wann = 1) can be read as a single band");
    }
    const long long nrpts = r.single_integer("nrpts, the number of lattice vectors,");
    if (nrpts < 1 || nrpts > 100000000) {
        r.fail(r.line_number, "nrpts = " + std::to_string(nrpts) + " is not a positive count");
    }

    // No reservation from the header's count: a wrong count fails at the
    // end of the file, not in the allocator.
    std::vector<long long> weight;
    while (static_cast<long long>(weight.size()) < nrpts) {
        // With nrpts = 17 the first pass expects 15 weights and the second min(15, 2) = 2.
        const long long expected = std::min<long long>(15, nrpts - static_cast<long long>(weight.size()));
        const std::vector<std::string> t =
            tokens(r.next(std::to_string(nrpts - static_cast<long long>(weight.size())) +
                          " more degeneracy weights (nrpts = " + std::to_string(nrpts) + ")"));
        if (static_cast<long long>(t.size()) != expected) {
            r.fail(r.line_number, "expected " + std::to_string(expected) + " degeneracy weights on this line (" +
                                      std::to_string(weight.size()) + " of nrpts = " + std::to_string(nrpts) +
                                      " read so far, 15 per line), found " + std::to_string(t.size()));
        }
        for (const std::string& word : t) {
            long long w = 0;
            // Refusing zero here keeps the later division by the weight defined.
            if (!parse_integer(word, w) || w < 1) {
                r.fail(r.line_number, "degeneracy weight \"" + word + "\" is not a positive integer");
            }
            weight.push_back(w);
        }
    }

    // The ordered map serves the duplicate check and the lookup of -R, and makes the resulting
    // list sorted by (R1, R2) whatever the order in the file.
    std::map<std::pair<int, int>, Entry> entries;
    for (long long i = 0; i < nrpts; ++i) {
        const std::vector<std::string> t =
            tokens(r.next("hopping line " + std::to_string(i + 1) + " of nrpts = " + std::to_string(nrpts)));
        if (t.size() != 7) {
            r.fail(r.line_number, "expected 7 numbers \"R1 R2 R3 m n Re Im\" (hopping line " +
                                      std::to_string(i + 1) + " of nrpts = " + std::to_string(nrpts) + "), found " +
                                      std::to_string(t.size()));
        }
        long long v[5];
        for (int j = 0; j < 5; ++j) {
            if (!parse_integer(t[std::size_t(j)], v[j])) {
                r.fail(r.line_number, "\"" + t[std::size_t(j)] + "\" is not an integer (R1 R2 R3 m n)");
            }
        }
        double re = 0.0;
        double im = 0.0;
        if (!parse_real(t[5], re) || !parse_real(t[6], im)) {
            r.fail(r.line_number, "\"" + t[5] + " " + t[6] + "\" is not a pair of finite numbers (Re Im)");
        }
        if (v[3] != 1 || v[4] != 1) {
            r.fail(r.line_number, "orbital indices m, n = " + std::to_string(v[3]) + ", " + std::to_string(v[4]) +
                                      " are not 1, 1 (num_wann = 1)");
        }
        if (v[2] != 0) {
            r.fail(r.line_number, r_text(v[0], v[1], v[2]) +
                                      ": R3 must be 0 (a two-dimensional model has no hopping between planes)");
        }
        if (std::llabs(v[0]) > largest_hopping_range || std::llabs(v[1]) > largest_hopping_range) {
            r.fail(r.line_number, r_text(v[0], v[1], v[2]) + " has components beyond +-" +
                                      std::to_string(largest_hopping_range));
        }
        // The range check has to precede these narrowing casts, or a large component could turn
        // into a different R.
        const auto key = std::make_pair(int(v[0]), int(v[1]));
        if (const auto it = entries.find(key); it != entries.end()) {
            r.fail(r.line_number, r_text(v[0], v[1], 0) + " is given twice (lines " +
                                      std::to_string(it->second.line) + " and " + std::to_string(r.line_number) +
                                      ")");
        }
        // Weights and hopping lines are matched by position: the i-th weight belongs to the i-th
        // hopping line. A line with Re = -1.0 and weight 2 gives t = -0.5.
        const double w = double(weight[std::size_t(i)]);
        entries.emplace(key, Entry{std::complex<double>(re / w, im / w), r.line_number});
    }
    // Reads the stream directly because Reader::next would treat the end of the file as an error,
    // while here it is the expected outcome.
    for (std::string rest; std::getline(in, rest);) {
        ++r.line_number;
        if (!tokens(rest).empty()) {
            r.fail(r.line_number, "text after the nrpts = " + std::to_string(nrpts) +
                                      " hopping lines the header announces");
        }
    }
    if (in.bad()) {
        throw std::runtime_error(name + ": read error after line " + std::to_string(r.line_number));
    }

    double largest = 0.0;
    for (const auto& [key, e] : entries) {
        largest = std::max(largest, std::abs(e.t));
    }
    // With a largest |t| of 0.5 and the default 1e-4 this is 5e-5. If all hoppings are zero it is
    // 0, and the strict comparisons below still accept them.
    const double tolerance = options.tolerance * largest;
    std::vector<Hopping> list;
    for (const auto& [key, e] : entries) {
        // R = (0, 0) finds itself. Its mirror difference is then 2 |Im t|, so its imaginary part
        // may reach only half the tolerance: at 5e-5, Im t = 3e-5 gives 6e-5 and fails.
        const auto partner = entries.find({-key.first, -key.second});
        if (partner == entries.end()) {
            r.fail(e.line, r_text(key.first, key.second, 0) + " has no partner -R: a Hermitian Hamiltonian holds "
                                                             "t(-R) = conj t(R)");
        }
        const std::complex<double> mirror = partner->second.t;
        if (std::abs(mirror - std::conj(e.t)) > tolerance) {
            r.fail(e.line, "t(R) = (" + number_text(e.t.real()) + ", " + number_text(e.t.imag()) + ") at " +
                               r_text(key.first, key.second, 0) + " and t(-R) = (" + number_text(mirror.real()) +
                               ", " + number_text(mirror.imag()) + ") at line " + std::to_string(partner->second.line) +
                               " break hermiticity t(-R) = conj t(R) beyond the tolerance " +
                               number_text(tolerance));
        }
        // Not implied by the check above: 0.5 + 0.1i at R with 0.5 - 0.1i at -R is perfectly
        // Hermitian and is stopped only here.
        if (std::fabs(e.t.imag()) > tolerance) {
            r.fail(e.line, "Im t(R) = " + number_text(e.t.imag()) + " at " + r_text(key.first, key.second, 0) +
                               " exceeds the tolerance " + number_text(tolerance) +
                               ": it adds an odd part to eps(k), breaking eps(k) = eps(-k)");
        }
        // Each pair is visited from both sides, and since floating-point addition commutes, R and
        // -R receive the identical double.
        list.push_back(Hopping{key.first, key.second, (e.t.real() + mirror.real()) / 2.0});
    }
    return make_hoppings(list, name);
}

// The path also serves as the name, so content errors start with the path and line number.
Hoppings read_wannier90_hr(const std::string& path, const Wannier90Options& options)
{
    std::istringstream in(read_regular_file(path, largest_wannier90_file));
    return parse_wannier90_hr(in, path, options);
}

} // namespace numcore::lattice
