// Checks the table printed by examples/own_model against a long-double
// Lindhard sum written here from the formulas, without the library.
//
// The example's model: eps(k) = 2t (cos kx + cos ky) + e0 - mu on the 8 x 8
// grid, beta = 2, t = 1, e0 = 0, mu = 0.5, U = 3. Static bubble
//   chi0(q) = (1/64) sum_k -[f(eps(k+q)) - f(eps(k))] / [eps(k+q) - eps(k)],
// pairs with eps(k+q) = eps(k) left out. Which pairs those are is decided
// exactly: every cosine on the grid is a + b sqrt(2)/2 with integers a, b, so
// two band energies are equal exactly when both integer sums are.
//
//   lindhard_oracle <file with the example's output>
// Exit status 0 when every printed chi_s, the marks and the printed minimum of
// 1 - U chi0 agree; 1 otherwise, with the disagreements on standard error.

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int side = 8;
constexpr long double beta = 2.0L;
constexpr long double hopping = 1.0L;
constexpr long double offset = 0.0L;
constexpr long double mu = 0.5L;
constexpr long double interaction = 3.0L;
constexpr long double pi = 3.141592653589793238462643383279502884L;

// Printed with six decimals: half a unit of the last digit, plus a margin for
// the example's w = i 1e-6 and its double arithmetic (both below 1e-9 here).
constexpr long double printed_tolerance = 0.5e-6L + 1e-9L;

// cos(pi n / 4) = a + b sqrt(2)/2.
struct Exact {
    int a, b;
};
Exact exact_cos(int n)
{
    static const Exact table[side] = {{1, 0}, {0, 1}, {0, 0}, {0, -1}, {-1, 0}, {0, -1}, {0, 0}, {0, 1}};
    return table[((n % side) + side) % side];
}

bool same_energy(int x1, int y1, int x2, int y2)
{
    const Exact c1x = exact_cos(x1), c1y = exact_cos(y1), c2x = exact_cos(x2), c2y = exact_cos(y2);
    return c1x.a + c1y.a == c2x.a + c2y.a && c1x.b + c1y.b == c2x.b + c2y.b;
}

long double energy(int x, int y)
{
    return 2.0L * hopping * (cosl(pi * x / 4.0L) + cosl(pi * y / 4.0L)) + offset - mu;
}

long double fermi(long double e) { return 1.0L / (expl(beta * e) + 1.0L); }

long double static_bubble(int qx, int qy)
{
    long double sum = 0.0L;
    for (int x = 0; x < side; ++x) {
        for (int y = 0; y < side; ++y) {
            if (same_energy(x + qx, y + qy, x, y)) {
                continue;
            }
            const long double e1 = energy(x + qx, y + qy);
            const long double e0 = energy(x, y);
            sum += -(fermi(e1) - fermi(e0)) / (e1 - e0);
        }
    }
    return sum / (side * side);
}

struct Cell {
    long double value;
    bool marked;
};

// Table rows: a row label q_x/pi and eight values, each optionally marked '*'.
bool parse_row(const std::string& line, long double& label, std::vector<Cell>& cells)
{
    std::istringstream in(line);
    std::vector<std::string> tokens;
    for (std::string token; in >> token;) {
        tokens.push_back(token);
    }
    if (tokens.size() != side + 1) {
        return false;
    }
    std::vector<Cell> parsed;
    for (std::string& token : tokens) {
        const bool marked = token.back() == '*';
        if (marked) {
            token.pop_back();
        }
        std::size_t used = 0;
        long double value = 0.0L;
        try {
            value = std::stold(token, &used);
        } catch (...) {
            return false;
        }
        if (used != token.size()) {
            return false;
        }
        parsed.push_back({value, marked});
    }
    label = parsed.front().value;
    cells.assign(parsed.begin() + 1, parsed.end());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: lindhard_oracle <example output>\n");
        return 1;
    }
    std::ifstream file(argv[1]);
    if (!file) {
        std::fprintf(stderr, "lindhard_oracle: cannot read \"%s\"\n", argv[1]);
        return 1;
    }

    std::vector<std::vector<Cell>> rows;
    std::vector<long double> labels;
    long double printed_minimum = NAN;
    const std::string minimum_key = "1 - U chi0 = ";
    for (std::string line; std::getline(file, line);) {
        long double label = 0.0L;
        std::vector<Cell> cells;
        if (parse_row(line, label, cells)) {
            labels.push_back(label);
            rows.push_back(cells);
        } else if (const auto at = line.find(minimum_key);
                   at != std::string::npos && line.find("closest") != std::string::npos) {
            printed_minimum = std::stold(line.substr(at + minimum_key.size()));
        }
    }

    int failures = 0;
    const auto fail = [&](const std::string& what) {
        std::fprintf(stderr, "%s\n", what.c_str());
        ++failures;
    };
    if (rows.size() != side) {
        fail("expected " + std::to_string(side) + " table rows, found " + std::to_string(rows.size()));
        return 1;
    }

    long double stoner[side][side];
    long double smallest = INFINITY;
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j) {
            stoner[i][j] = 1.0L - interaction * static_bubble(i, j);
            smallest = fminl(smallest, stoner[i][j]);
        }
    }
    // The marks are only well defined if the smallest value stands clear of the rest.
    long double runner_up = INFINITY;
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j) {
            if (stoner[i][j] - smallest > 1e-9L) {
                runner_up = fminl(runner_up, stoner[i][j]);
            }
        }
    }
    if (runner_up - smallest < 1e-3L) {
        fail("the oracle's minimum of 1 - U chi0 is not separated from the next value");
    }

    long double worst = 0.0L;
    int marked = 0;
    for (int i = 0; i < side; ++i) {
        char where[64];
        std::snprintf(where, sizeof where, "row %d", i);
        if (fabsl(labels[i] - 0.25L * i) > 1e-12L) {
            fail(std::string(where) + ": label is not qx/pi = " + std::to_string(0.25 * i));
        }
        for (int j = 0; j < side; ++j) {
            std::snprintf(where, sizeof where, "q/pi = (%g, %g)", 0.25 * i, 0.25 * j);
            const long double chi0 = (1.0L - stoner[i][j]) / interaction;
            const long double chi_s = chi0 / stoner[i][j];
            const long double deviation = fabsl(rows[i][j].value - chi_s);
            worst = fmaxl(worst, deviation);
            if (deviation > printed_tolerance) {
                char text[160];
                std::snprintf(text, sizeof text, "%s: printed chi_s %.6Lf, Lindhard sum %.9Lf",
                              where, rows[i][j].value, chi_s);
                fail(text);
            }
            const bool expect_mark = stoner[i][j] - smallest <= 1e-9L;
            if (rows[i][j].marked != expect_mark) {
                fail(std::string(where) + (expect_mark ? ": not marked, but 1 - U chi0 is smallest there"
                                                       : ": marked, but 1 - U chi0 is not smallest there"));
            }
            marked += expect_mark ? 1 : 0;
        }
    }
    if (!(fabsl(printed_minimum - smallest) <= printed_tolerance)) {
        char text[120];
        std::snprintf(text, sizeof text, "printed minimum of 1 - U chi0 %.6Lf, Lindhard sum %.9Lf",
                      printed_minimum, smallest);
        fail(text);
    }

    std::printf("%d values of chi_s within %.1Le of the long-double Lindhard sum (worst %.2Le); "
                "1 - U chi0 = %.9Lf smallest at the %d marked q\n",
                side * side, printed_tolerance, worst, smallest, marked);
    return failures == 0 ? 0 : 1;
}
