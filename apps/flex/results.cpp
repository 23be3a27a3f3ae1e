/*
 * Writes the results of a temperature sweep to an HDF5 file and reads such a file back so that a
 * run can go on from it. ResultsWriter::commit alternates between two working copies: it brings
 * one up to date from the file with the latest groups, flushes it, and renames a second hard link
 * of it over the output. read_restart is the counterpart: it compares the stored settings with the
 * input, then checks each finished temperature and the running state before returning them. Many
 * of its comparisons are exact, so writer and reader share helpers such as basis_beta, band_text,
 * channel_list and field_shape, which must change together.
 */
#include "apps/flex/results.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>

#include "apps/flex/h5file.hpp"
#include "apps/flex/output.hpp"
#include "numcore/dlr/dlr_representation.hpp"
#include "numcore/validate/validate.hpp"

namespace flexapp {

namespace {

namespace fs = std::filesystem;
namespace el = numcore::eliashberg;
using numcore::flex::IterationRecord;
using numcore::flex::Solution;

// Marks a pairing eigenvalue or crossing temperature that has no value. It compares unequal even
// to itself, so sweep_crossing tests for it with isnan.
constexpr double not_computed = std::numeric_limits<double>::quiet_NaN();

// Fields at temperature T: slices x L1 x L2, the slices being the uniform
// grid's N frequencies or the DLR's r nodes at T (its /T group's basis).
std::vector<hsize_t> field_shape(const RunConfig& c, double temperature)
{
    // The shape depends on the temperature, because a DLR basis may have a different node count at
    // each one. Readers and writers of a field must therefore pass the temperature of its own
    // group, not that of the sweep's first point.
    return {hsize_t(field_slices(c, temperature)), hsize_t(c.model.side),
            hsize_t(numcore::flex::second_side(c.model))};
}

std::size_t grid_sites(const RunConfig& c)
{
    // Both sides are widened before the product, so that it is not formed in int.
    return std::size_t(c.model.side) * std::size_t(numcore::flex::second_side(c.model));
}

// What each slice of a field is, beside the fields (both representations):
// the Matsubara indices of the fermionic and bosonic slices and the time
// nodes, so that a reader takes a slice by its frequency; on the DLR also the
// settings the nodes follow from (Lambda = beta omega_max, eps) and its real
// frequencies, enough to evaluate the fields at any Matsubara frequency.
struct BasisNodes {
    std::string kind;            // "matsubara" | "dlr"
    double beta = 0.0;
    long long frequencies = 0;   // N (uniform grid)
    double lambda = 0.0, eps = 0.0, omega_max = 0.0; // DLR
    std::vector<double> omega;   // DLR: real frequencies, beta = 1 units
    std::vector<double> tau;     // time nodes / beta
    std::vector<long long> fermion_n, boson_m;
};

BasisNodes uniform_nodes(int frequencies, double beta)
{
    // For N frequencies the time axis has 2N + 1 points with both ends included: N = 4 gives 0,
    // 0.125, ..., 1. The fermionic and bosonic indices both run from 0 to N - 1, so the static
    // bosonic slice (m = 0) comes first here.
    BasisNodes b;
    b.kind = "matsubara";
    b.beta = beta;
    b.frequencies = frequencies;
    for (int n = 0; n < frequencies; ++n) {
        b.fermion_n.push_back(n);
        b.boson_m.push_back(n);
    }
    for (int l = 0; l <= 2 * frequencies; ++l) {
        b.tau.push_back(double(l) / (2.0 * frequencies));
    }
    return b;
}

BasisNodes dlr_nodes(const numcore::dlr::Basis& basis, double beta, double omega_max)
{
    BasisNodes b;
    b.kind = "dlr";
    b.beta = beta;
    b.lambda = basis.lambda;
    b.eps = basis.eps;
    b.omega_max = omega_max;
    b.omega = basis.omega;
    b.tau = basis.tau;
    // assign converts element by element to long long, the one index type that write_basis and the
    // restart check work with.
    b.fermion_n.assign(basis.fermion_n.begin(), basis.fermion_n.end());
    b.boson_m.assign(basis.boson_m.begin(), basis.boson_m.end());
    return b;
}

// The nodes a run of this input uses at temperature T, made as the solve makes them.
// The basis's beta as a solve at T has it: the grid holds 1/T, and the DLR's
// nodes are made from the grid's temperature 1/beta again (which need not
// round back to T).
double basis_beta(const std::string& kind, double temperature)
{
    const double grid_beta = 1.0 / temperature;
    // The double reciprocal is deliberate and must not be simplified to grid_beta: it can differ
    // from 1/T in the last bit, and check_basis compares the stored beta with this value exactly.
    return kind == "dlr" ? 1.0 / (1.0 / grid_beta) : grid_beta;
}

BasisNodes nodes_at(const RunConfig& c, double temperature)
{
    const double beta = basis_beta(c.basis, temperature);
    if (c.basis != "dlr") {
        return uniform_nodes(c.model.frequencies, beta);
    }
    // Lambda is formed as beta times omega_max, for example 100 * 10 = 1000 at T = 0.01.
    // check_basis repeats the same product and demands equality, so both places must use the same
    // beta and the same order of operations.
    return dlr_nodes(numcore::dlr::make_basis(beta * c.dlr_omega_max, c.dlr_eps), beta, c.dlr_omega_max);
}

// The nodes a solution was solved on.
BasisNodes nodes_of(const RunConfig& c, const Solution& s)
{
    // The nodes carried by the solution come first, since its fields were computed on them. Only
    // when it carries no DLR nodes are they rebuilt, from the input's settings at the solution's
    // temperature, or taken from its uniform grid.
    if (s.representation) {
        if (const numcore::dlr::FlexNodes* f = numcore::dlr::nodes_of(*s.representation)) {
            return dlr_nodes(f->basis, f->beta, f->omega_max);
        }
    }
    if (c.basis == "dlr") {
        return nodes_at(c, s.parameters.temperature);
    }
    return uniform_nodes(s.grid.frequencies, s.grid.beta);
}

void write_basis(const h5::Handle& g, const BasisNodes& n)
{
    // The kind decides which settings follow: Lambda, eps, omega_max and the real frequencies for
    // the DLR, N alone for the uniform grid. check_basis branches on the same word and reads just
    // those, so a new setting has to be added on both sides.
    h5::Handle b = h5::create_group(g, "basis");
    h5::write_attribute(b, "kind", n.kind);
    h5::write_attribute(b, "beta", n.beta);
    if (n.kind == "dlr") {
        h5::write_attribute(b, "Lambda", n.lambda);
        h5::write_attribute(b, "eps", n.eps);
        h5::write_attribute(b, "omega_max", n.omega_max);
        h5::write_doubles(b, "omega", n.omega, {hsize_t(n.omega.size())});
    } else {
        h5::write_attribute(b, "N", n.frequencies);
    }
    h5::write_doubles(b, "tau", n.tau, {hsize_t(n.tau.size())});
    h5::write_integers(b, "fermion_n", n.fermion_n, {hsize_t(n.fermion_n.size())});
    h5::write_integers(b, "boson_m", n.boson_m, {hsize_t(n.boson_m.size())});
    b.close();
}

std::string channel_list(const RunConfig& c)
{
    // Stays empty when the pairing stage is off, whatever channels are configured. Otherwise the
    // names are joined in input order, as in "a,b". read_restart compares this text, so the same
    // channels in another order count as a different run.
    std::string list;
    if (c.eliashberg) {
        for (const auto& ch : c.channels) {
            if (!list.empty()) {
                list += ',';
            }
            list += ch;
        }
    }
    return list;
}

// The band's lattice and hoppings (the square's for the t, tp shorthand).
numcore::flex::BandModel band_model(const RunConfig& c)
{
    // An explicit band wins over t and tp. The shorthand keeps the default lattice and tolerance
    // of BandModel and sets only the hoppings.
    if (c.model.band) {
        return *c.model.band;
    }
    numcore::flex::BandModel m;
    m.hoppings = numcore::lattice::square_hoppings(c.model.t, c.model.tp);
    return m;
}

// The band exactly, as text: "a1 x y; a2 x y; R1 R2 t; ..." (17 digits).
std::string band_text(const RunConfig& c)
{
    const numcore::flex::BandModel m = band_model(c);
    // Each number takes at most 24 characters in this format, so four of them and the labels fit
    // in 160 bytes. Seventeen digits tell any two different doubles apart, which lets read_restart
    // compare bands as text. The order of the hopping terms is part of that text.
    char buf[160];
    std::snprintf(buf, sizeof buf, "a1 %.17g %.17g; a2 %.17g %.17g", m.lattice.a1.x, m.lattice.a1.y, m.lattice.a2.x,
                  m.lattice.a2.y);
    std::string out = buf;
    for (const auto& h : m.hoppings.terms) {
        std::snprintf(buf, sizeof buf, "; %d %d %.17g", h.r1, h.r2, h.t);
        out += buf;
    }
    return out;
}

// Momentum of a site of the L1 x L2 grid, each component folded into (-pi, pi].
std::vector<double> site_momentum(int site, int side1, int side2)
{
    std::vector<double> q(2);
    // Sites are numbered row by row: site = i1 * side2 + i2. read_restart inverts this numbering
    // to find the site of a stored momentum.
    const int index[2] = {site / side2, site % side2};
    const int side[2] = {side1, side2};
    for (int a = 0; a < 2; ++a) {
        // The strict comparison keeps the zone boundary at +pi. On a side of 8, index 4 stays 4
        // and gives pi, while index 5 becomes -3 and gives -3 pi / 4.
        const int folded = 2 * index[a] > side[a] ? index[a] - side[a] : index[a];
        q[std::size_t(a)] = 2.0 * std::numbers::pi * folded / side[a];
    }
    return q;
}

// The columns of a history table, written and read from this one list.
struct HistoryColumn {
    // One entry ties a column's name to the code that takes its value out of a record and puts it
    // back. Every value travels as a double, the iteration number too, and is cast back to int on
    // reading. The accessors are lambdas without captures, so they convert to plain function
    // pointers and the table can be constexpr.
    const char* name;
    bool integer;
    double (*get)(const IterationRecord&);
    void (*set)(IterationRecord&, double);
};
constexpr HistoryColumn history_columns[] = {
    {"iteration", true, [](const IterationRecord& r) { return double(r.iteration); },
     [](IterationRecord& r, double v) { r.iteration = static_cast<int>(v); }},
    {"residual", false, [](const IterationRecord& r) { return r.residual; }, [](IterationRecord& r, double v) { r.residual = v; }},
    {"mu", false, [](const IterationRecord& r) { return r.mu; }, [](IterationRecord& r, double v) { r.mu = v; }},
    {"density", false, [](const IterationRecord& r) { return r.density; }, [](IterationRecord& r, double v) { r.density = v; }},
    {"stoner", false, [](const IterationRecord& r) { return r.stoner; }, [](IterationRecord& r, double v) { r.stoner = v; }},
    {"effective_U", false, [](const IterationRecord& r) { return r.effective_U; },
     [](IterationRecord& r, double v) { r.effective_U = v; }},
    {"seconds", false, [](const IterationRecord& r) { return r.seconds; }, [](IterationRecord& r, double v) { r.seconds = v; }},
};

std::vector<h5::Column> empty_history_columns()
{
    // Keeps the order of history_columns, because write_history and read_history use one index for
    // both lists. The result is the table to fill when writing and the expected layout when
    // reading.
    std::vector<h5::Column> cols;
    for (const auto& c : history_columns) {
        cols.push_back({c.name, c.integer, {}});
    }
    return cols;
}

void write_history(const h5::Handle& parent, const std::vector<IterationRecord>& history)
{
    // Turns records into columns: each record adds one value to every column, so all columns end
    // with the same length. An empty history still writes the table, with no rows, and
    // read_history can then read it.
    std::vector<h5::Column> cols = empty_history_columns();
    for (const auto& r : history) {
        for (std::size_t k = 0; k < cols.size(); ++k) {
            cols[k].values.push_back(history_columns[k].get(r));
        }
    }
    h5::write_table(parent, "history", cols);
}

std::vector<IterationRecord> read_history(const h5::Handle& parent)
{
    const auto cols = h5::read_table(parent, "history", empty_history_columns());
    // The first column sets the number of records, and the loop below relies on the others being
    // as long.
    std::vector<IterationRecord> history(cols[0].values.size());
    for (std::size_t i = 0; i < history.size(); ++i) {
        for (std::size_t k = 0; k < cols.size(); ++k) {
            history_columns[k].set(history[i], cols[k].values[i]);
        }
    }
    return history;
}

// A column of a table read back, by name.
const std::vector<double>& column(const std::vector<h5::Column>& cols, const std::string& name)
{
    // The reference points into cols and lives only as long as that vector does. An unknown name
    // throws a runtime_error, which read_restart turns into an InputError naming the file.
    for (const auto& c : cols) {
        if (c.name == name) {
            return c.values;
        }
    }
    throw std::runtime_error("the table has no column " + name);
}

void write_root(const h5::Handle& file, const RunConfig& c, const std::string& version)
{
    // Written at every commit, so a copy that was just created gets its root attributes along with
    // the rest. read_restart looks at this program mark first and refuses any file without it.
    h5::write_attribute(file, "program", std::string("flex"));
    h5::write_attribute(file, "version", version);
    h5::write_attribute(file, "input", c.input_text);
    h5::write_attribute(file, "input_file", c.input_name);
    std::string overrides;
    for (const auto& o : c.overrides) {
        if (!overrides.empty()) {
            overrides += '\n';
        }
        overrides += o;
    }
    h5::write_attribute(file, "overrides", overrides);
    h5::write_attribute(file, "t", c.model.t);
    h5::write_attribute(file, "tp", c.model.tp);
    h5::write_attribute(file, "U", c.model.U);
    // Just one of n and mu is stored, and read_restart learns from which one is present what the
    // run held fixed. When no density is given, mu must be set, since it is dereferenced without a
    // test.
    if (c.model.density) {
        h5::write_attribute(file, "n", *c.model.density);
    } else {
        h5::write_attribute(file, "mu", *c.model.mu);
    }
    // L is the side of a square grid (files of square grids read as always);
    // L1, L2 are written for every grid, the fields being N x L1 x L2.
    const int side2 = numcore::flex::second_side(c.model);
    if (side2 == c.model.side) {
        h5::write_attribute(file, "L", static_cast<long long>(c.model.side));
    }
    h5::write_attribute(file, "L1", static_cast<long long>(c.model.side));
    h5::write_attribute(file, "L2", static_cast<long long>(side2));
    // N only for the uniform grid: the DLR's node count varies with T (each
    // group's basis states it).
    if (c.basis != "dlr") {
        // read_restart takes a root N as the sign of a uniform grid and its absence as the sign of
        // a DLR file, so writing it for both would make DLR files look like the wrong basis.
        h5::write_attribute(file, "N", static_cast<long long>(c.model.frequencies));
    }
    h5::write_attribute(file, "temperatures", std::span<const double>(c.temperatures));
    h5::write_attribute(file, "channels", channel_list(c));
    // The band: lattice vectors, hoppings (rows R1, R2, t) and the point group found from them.
    const numcore::flex::BandModel m = band_model(c);
    const double a1[] = {m.lattice.a1.x, m.lattice.a1.y};
    const double a2[] = {m.lattice.a2.x, m.lattice.a2.y};
    h5::write_attribute(file, "lattice_a1", std::span<const double>(a1));
    h5::write_attribute(file, "lattice_a2", std::span<const double>(a2));
    std::vector<double> rows;
    for (const auto& h : m.hoppings.terms) {
        // The attribute is one flat list of triples, so its length is three times the number of
        // terms. A hopping of 0.5 to the cell (1, 0) adds 1, 0, 0.5.
        rows.insert(rows.end(), {double(h.r1), double(h.r2), h.t});
    }
    h5::write_attribute(file, "hoppings", std::span<const double>(rows));
    h5::write_attribute(file, "band", band_text(c));
    h5::write_attribute(file, "point_group", c.band_group);
    // The tolerance the group was found with (a Wannier90 file's hoppings
    // carry its rounding), so that a reader finds the same group.
    h5::write_attribute(file, "symmetry_tolerance", m.tolerance);
}

void write_pairing(const h5::Handle& g, const RunConfig& c, double temperature,
                   const std::vector<el::ChannelResult>& pairing)
{
    // No results means no group at all. For a converged temperature read_restart treats a group
    // without "eliashberg" as one whose pairing stage is still to be done, so an empty group must
    // not be created here.
    if (pairing.empty()) {
        return;
    }
    h5::Handle e = h5::create_group(g, "eliashberg");
    // Each attribute and gap carries the channel's name as a suffix, so the channels share one
    // group without clashing. An empty row is left out instead of being stored as an empty string.
    for (const auto& r : pairing) {
        const std::string& name = r.name;
        h5::write_attribute(e, "irrep_" + name, r.irrep);
        if (!r.row.empty()) {
            h5::write_attribute(e, "row_" + name, r.row);
        }
        h5::write_attribute(e, "lambda_" + name, r.lambda);
        h5::write_attribute(e, "converged_" + name, static_cast<long long>(r.converged ? 1 : 0));
        h5::write_attribute(e, "iterations_" + name, static_cast<long long>(r.iterations));
        h5::write_doubles(e, "gap_" + name, r.gap, field_shape(c, temperature));
    }
    e.close();
}

void write_temperature(const h5::Handle& file, const RunConfig& c, const Solution& s,
                       const std::vector<el::ChannelResult>* pairing, bool awaiting_pairing)
{
    const auto shape = field_shape(c, s.parameters.temperature);
    // The group is created, never updated, so the caller must first remove an existing one of this
    // name; commit does so.
    h5::Handle g = h5::create_group(file, temperature_group(s.parameters.temperature));
    write_basis(g, nodes_of(c, s));
    h5::write_attribute(g, "T", s.parameters.temperature);
    h5::write_attribute(g, "beta", s.grid.beta);
    h5::write_attribute(g, "mu", s.mu);
    h5::write_attribute(g, "density", s.density);
    h5::write_attribute(g, "hartree", s.hartree);
    h5::write_attribute(g, "iterations", static_cast<long long>(s.iterations));
    h5::write_attribute(g, "converged", static_cast<long long>(s.converged ? 1 : 0));
    h5::write_attribute(g, "stop_reason", s.stop_reason);
    h5::write_attribute(g, "stoner", s.stoner);
    h5::write_attribute(g, "chi_s_max", s.chi_s_max);
    h5::write_attribute(g, "chi_s_max_q", std::span<const double>(site_momentum(s.chi_s_max_site, c.model.side,
                                                                                 numcore::flex::second_side(c.model))));
    h5::write_complex(g, "G", s.g, shape);
    h5::write_complex(g, "sigma", s.sigma, shape);
    h5::write_doubles(g, "chi_s", s.chi_s, shape);
    h5::write_doubles(g, "chi_c", s.chi_c, shape);
    write_history(g, s.history);
    // chi0 is stored only while the pairing stage is outstanding, so that a run resumed at that
    // point can start the stage without solving again. commit deletes it when it adds the pairing
    // results to this group.
    if (awaiting_pairing) {
        h5::write_doubles(g, "chi0", s.chi0, shape);
    }
    if (pairing != nullptr) {
        write_pairing(g, c, s.parameters.temperature, *pairing);
    }
    g.close();
}

// The running state: written in place when the copy already has one of this
// shape (Sigma is most of the bytes and keeps its place in the file).
void write_pending(const h5::Handle& file, const RunConfig& c, const PendingRef& p)
{
    if (h5::has_link(file, "restart")) {
        h5::Handle g = h5::open_group(file, "restart");
        // The basis follows the temperature alone: made again only when it moved
        // (a DLR basis costs milliseconds to tenths of a second).
        const bool same_T = h5::read_double_attribute(g, "T") == p.temperature && h5::has_link(g, "basis");
        // The stored T has to be read for same_T before this write. Were the new value written
        // first, the comparison would always find the temperatures equal, and the basis of the
        // previous temperature would stay beside a sigma of the next one.
        h5::write_attribute(g, "T", p.temperature);
        h5::write_attribute(g, "mu", p.state->mu);
        if (!same_T) {
            if (h5::has_link(g, "basis")) {
                h5::delete_link(g, "basis");
            }
            write_basis(g, nodes_at(c, p.temperature));
        }
        if (c.basis == "dlr") {
            // the node count changes with the temperature: a new dataset
            h5::delete_link(g, "sigma");
            h5::write_complex(g, "sigma", p.state->sigma, field_shape(c, p.temperature));
        } else {
            // On the uniform grid the shape is N x L1 x L2 at every temperature, so the dataset
            // can be overwritten where it lies. The group is left from an earlier commit of the
            // same run, with the same configuration.
            h5::overwrite_complex(g, "sigma", p.state->sigma, field_shape(c, p.temperature));
        }
        // The number of history rows changes from commit to commit, so the table is replaced and
        // not overwritten.
        h5::delete_link(g, "history");
        write_history(g, p.state->history);
        g.close();
        return;
    }
    h5::Handle g = h5::create_group(file, "restart");
    h5::write_attribute(g, "T", p.temperature);
    h5::write_attribute(g, "mu", p.state->mu);
    write_basis(g, nodes_at(c, p.temperature));
    h5::write_complex(g, "sigma", p.state->sigma, field_shape(c, p.temperature));
    write_history(g, p.state->history);
    g.close();
}

std::vector<h5::Column> summary_columns(const RunConfig& c)
{
    // The seven fixed columns come first, then one lambda column per channel in input order.
    // write_summary fills them by position, so a column added or moved here needs the same change
    // there. read_restart looks them up by name.
    std::vector<h5::Column> cols = {{"T", false, {}},          {"mu", false, {}},     {"density", false, {}},
                                    {"iterations", true, {}},  {"converged", true, {}}, {"stoner", false, {}},
                                    {"chi_s_max", false, {}}};
    if (c.eliashberg) {
        for (const auto& ch : c.channels) {
            cols.push_back({"lambda_" + ch, false, {}});
        }
    }
    return cols;
}

void write_summary(const h5::Handle& file, const RunConfig& c, const std::vector<SummaryRow>& rows)
{
    // The table is rebuilt from all rows each time, since rows can be added, replaced or reordered
    // between commits.
    if (h5::has_link(file, "summary")) {
        h5::delete_link(file, "summary");
    }
    auto cols = summary_columns(c);
    for (const auto& r : rows) {
        cols[0].values.push_back(r.temperature);
        cols[1].values.push_back(r.mu);
        cols[2].values.push_back(r.density);
        cols[3].values.push_back(static_cast<double>(r.iterations));
        cols[4].values.push_back(r.converged ? 1.0 : 0.0);
        cols[5].values.push_back(r.stoner);
        cols[6].values.push_back(r.chi_s_max);
        // Written as k + 7 < size so that nothing is subtracted from an unsigned size. With two
        // channels there are nine columns and k takes 0 and 1. A row with fewer lambdas is padded
        // with NaN, which keeps all columns equally long.
        for (std::size_t k = 0; k + 7 < cols.size(); ++k) {
            cols[7 + k].values.push_back(k < r.lambdas.size() ? r.lambdas[k] : not_computed);
        }
    }
    h5::write_table(file, "summary", cols);
}

void write_crossing(const h5::Handle& file, const RunConfig& c, const std::vector<SummaryRow>& rows)
{
    if (const auto crossing = sweep_crossing(c, rows)) {
        // When the crossing was not bracketed the temperature is stored as NaN and the note is
        // still written, so a reader can tell "looked for but not found" from "not looked for",
        // where neither attribute exists.
        h5::write_attribute(file, "Tc_d_x2y2", crossing->bracketed ? crossing->temperature : not_computed);
        h5::write_attribute(file, "Tc_note", crossing->note);
    }
}

std::size_t sweep_index(const RunConfig& c, double temperature)
{
    // Gives the position in the input's order, or temperatures.size() when the value is not there;
    // read_restart tests for that. The comparison is exact, which works because temperatures are
    // stored in binary and not as rounded text.
    return std::size_t(std::find(c.temperatures.begin(), c.temperatures.end(), temperature) - c.temperatures.begin());
}

std::string errno_text(int err) { return std::strerror(err); }

// fsync of a file or a folder; the reason in the message.
void sync_to_disk(const std::string& path)
{
    // Read-only access is enough for fsync, and it is the only way to open a folder. commit uses
    // this for both the working copy and the folder of the output.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + path + " to flush it to disk: " + errno_text(errno));
    }
    if (::fsync(fd) != 0) {
        // close may overwrite errno, so the reason for the failure is saved before it.
        const int err = errno;
        ::close(fd);
        throw std::runtime_error("cannot flush " + path + " to disk: " + errno_text(err));
    }
    if (::close(fd) != 0) {
        throw std::runtime_error("cannot flush " + path + " to disk: " + errno_text(errno));
    }
}

// Upper bounds of what a temperature group and the running state take in
// the file: the fields (G, Sigma, chi_s, chi_c, chi0 while the pairing stage
// waits, a gap per channel) and room for the history and the metadata.
std::size_t group_bytes(const RunConfig& c)
{
    const std::size_t field = grid_sites(c) * largest_field_slices(c) * sizeof(double);
    const std::size_t channels = c.eliashberg ? c.channels.size() : 0;
    // The 7 counts doubles per site and slice: two each for the complex G and Sigma, one each for
    // chi_s, chi_c and chi0. For 32 x 32 sites, 100 slices and one channel, a field is 819200
    // bytes and the group 8 * 819200 + 262144 = 6815744 bytes.
    return (7 + channels) * field + (std::size_t(1) << 18);
}

std::size_t restart_bytes(const RunConfig& c)
{
    // Sigma (complex) and the basis: the DLR's node count at the lowest
    // temperature bounds every other one's.
    return 2 * grid_sites(c) * largest_field_slices(c) * sizeof(double) + (std::size_t(1) << 18);
}

// The disk space a commit may take, claimed before HDF5 writes a byte: a full
// disk is then reported here, plainly, and never reaches the library in the
// middle of a write (which it does not survive: HDF5 1.10 has been seen to
// crash inside H5Ocopy and in its exit handling after one). HDF5 writes
// within the space claimed and cuts the file back to what it used when it
// closes it. File systems without fallocate are written to unclaimed.
void reserve_space(const std::string& path, std::size_t growth)
{
    // The claim is the growth plus a quarter of it plus this 256 KiB. A growth of 4 MiB thus
    // claims 4096 + 1024 + 256 = 5376 KiB beyond the present size, the figure the message below
    // gives.
    const std::size_t slack = std::size_t(1) << 18;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + path + ": " + errno_text(errno));
    }
    struct stat st {};
    int err = ::fstat(fd, &st) == 0 ? 0 : errno;
    if (err == 0) {
        // posix_fallocate returns its error number and does not set errno, hence the assignment.
        // The range starts at offset 0 and runs past the present end, so the file grows to the
        // full size claimed.
        err = ::posix_fallocate(fd, 0, off_t(std::size_t(st.st_size) + growth + growth / 4 + slack));
    }
    ::close(fd);
    // A full disk and an exhausted quota are reported alike, with the size needed. They stop the
    // commit before HDF5 opens the copy for writing.
    if (err == ENOSPC || err == EDQUOT) {
        throw std::runtime_error("no space left for " + path + " (a write needs about " +
                                 std::to_string((growth + growth / 4 + slack) >> 10) + " KiB more): " +
                                 errno_text(err));
    }
    // EOPNOTSUPP and EINVAL are let through because they can mean that the file system does not
    // support the call; the commit then goes on without a claim. Any other error ends it.
    if (err != 0 && err != EOPNOTSUPP && err != EINVAL) {
        throw std::runtime_error("cannot claim disk space for " + path + ": " + errno_text(err));
    }
}

std::string folder_of(const std::string& path)
{
    // A bare name such as "out.h5" has an empty parent, which cannot be opened, so the current
    // folder is named instead.
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? "." : parent.string();
}

void remove_name(const std::string& path)
{
    // A name that does not exist is already in the wanted state, so ENOENT is no error.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        throw std::runtime_error("cannot remove " + path + ": " + errno_text(errno));
    }
}

bool contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

void fault_point([[maybe_unused]] const char* where)
{
#ifdef FLEX_FAULT_HOOKS
    // Test builds only: FLEX_FAULT=write:<where>:<n> fails the n-th pass (from 1).
    static int passes = 0;
    const char* request = std::getenv("FLEX_FAULT");
    const std::string prefix = std::string("write:") + where + ":";
    // The prefix includes the colon after the place, so one place name cannot match the start of a
    // longer one. Only passes through the requested place are counted. With write:copy:2 the
    // second group copied throws, and later passes succeed again, so a commit after the failed one
    // can be tried too.
    if (request != nullptr && std::string(request).rfind(prefix, 0) == 0) {
        if (++passes == std::atoi(request + prefix.size())) {
            throw std::runtime_error(std::string("injected write failure at ") + where);
        }
    }
#endif
}

} // namespace

// to_chars gives the shortest text that reads back as the same double, independent of the locale:
// 0.05 becomes "T_0.05". Distinct temperatures therefore get distinct names, and read_restart
// finds a row's group by forming the name again from the stored number.
std::string temperature_group(double temperature)
{
    char buf[64];
    const auto end = std::to_chars(buf, buf + sizeof buf, temperature).ptr;
    return "T_" + std::string(buf, end);
}

// Condenses a solution into its summary row. There is one lambda per configured channel: those
// without a result stay NaN, and results beyond that count are dropped. Whether the pairing stage
// is still outstanding is not decided here; commit sets that afterwards.
SummaryRow summarise(const Solution& s, const std::vector<el::ChannelResult>& pairing, std::size_t channels)
{
    SummaryRow r{s.parameters.temperature, s.mu, s.density, s.iterations, s.converged, s.stoner, s.chi_s_max, {}};
    r.lambdas.assign(channels, not_computed);
    for (std::size_t k = 0; k < pairing.size() && k < channels; ++k) {
        r.lambdas[k] = pairing[k].lambda;
    }
    return r;
}

ResultsWriter::ResultsWriter(const RunConfig& config, std::string version)
    : config_(config), version_(std::move(version))
{
    // The names are free: claim_output removed what an ended run left there
    // and refused to go on over anything else.
    const auto names = working_names(config_.output_file);
    // The first two names are the copies that commit alternates between; the third exists only
    // briefly, between link and rename. No file is created yet.
    work_[0] = names[0];
    work_[1] = names[1];
    link_ = names[2];
}

ResultsWriter::~ResultsWriter()
{
    // Unlinking takes away names, not the published data: the output is a further hard link to the
    // copy committed last and outlives it. Results are ignored because a copy may never have been
    // made or may be gone already.
    for (const auto& w : work_) {
        ::unlink(w.c_str());
    }
    ::unlink(link_.c_str());
}

// Prepares a writer to go on from an existing file and has to run before the first commit. Nothing
// is copied here: the rows make commit find that its copy lacks their groups, and it fetches them
// from source_. The restart file must therefore stay readable until the first commit has
// succeeded.
void ResultsWriter::resume_from(const std::string& path, const Resumed& resumed)
{
    source_ = path;
    rows_ = resumed.rows;
}

// Publishes one new state of the output. finished is a temperature to add or replace, pairing its
// channel results, and pending the running state; each may be null. Without pending, a stored
// running state is deleted. current_[t] lists the groups that copy t holds in their latest form,
// and source_ is the file that has all of them. If anything throws while the copy is being written
// or published, the copy is discarded and rows_, source_ and next_ keep their values, so a later
// commit can start again from the last good state.
void ResultsWriter::commit(const Solution* finished, const std::vector<el::ChannelResult>* pairing,
                           const PendingRef* pending, bool awaiting_pairing)
{
    const std::string& target = config_.output_file;
    const int t = next_;
    const std::string& copy = work_[t];
    const std::string& link = link_;
    // The changes are made to a local copy of the rows, which replaces rows_ only after
    // publication.
    std::vector<SummaryRow> rows = rows_;
    std::string finished_name;
    if (finished != nullptr) {
        const double T = finished->parameters.temperature;
        finished_name = temperature_group(T);
        // A temperature can be committed twice, first awaiting its pairing stage and then with the
        // results. The earlier row has to go, since read_restart refuses a summary that lists a
        // temperature twice.
        std::erase_if(rows, [&](const SummaryRow& r) { return r.temperature == T; });
        rows.push_back(summarise(*finished, pairing ? *pairing : std::vector<el::ChannelResult>{},
                                 config_.eliashberg ? config_.channels.size() : 0));
        rows.back().paired = !awaiting_pairing;
        // Keeps the summary in the order of the input's sweep, whatever the order of the commits.
        std::stable_sort(rows.begin(), rows.end(), [&](const SummaryRow& a, const SummaryRow& b) {
            return sweep_index(config_, a.temperature) < sweep_index(config_, b.temperature);
        });
    }
    try {
        fault_point("open");
        // True at the first use of each copy and after a failed commit removed it. The fresh file
        // holds no groups, so its list is cleared and every finished one will be copied in.
        if (!exists_[t]) {
            h5::create_file(copy).close();
            exists_[t] = true;
            current_[t].clear();
        }
        std::vector<std::string> to_copy;
        for (const auto& r : rows) {
            const std::string name = temperature_group(r.temperature);
            // The group being finished is left out because it is written from memory further down.
            if (name != finished_name && !contains(current_[t], name)) {
                to_copy.push_back(name);
            }
        }
        // Counts the groups to copy, the finished one and the running state: two copied groups
        // plus both others claim 3 * group_bytes + restart_bytes before the safety margin. The
        // claim comes before the file is opened, so its size does not change under an open HDF5
        // handle.
        reserve_space(copy, (to_copy.size() + (finished != nullptr ? 1 : 0)) * group_bytes(config_) +
                                (pending != nullptr ? restart_bytes(config_) : 0));
        h5::Handle file = h5::open_file(copy, true);
        // The groups this copy lacks or holds in an older form, from the file
        // with the latest ones: each finished group crosses over once.
        h5::Handle from;
        for (const auto& name : to_copy) {
            // Opened at the first group that needs copying, so a commit with nothing to copy never
            // touches the source. source_ is the restart file or the other working copy, never the
            // copy being written, because next_ switches after each success.
            if (from.id() < 0) {
                from = h5::open_file(source_, false);
            }
            // The name may exist here without being current, for instance with the FLEX part only.
            // It is deleted first because HDF5 does not copy an object onto a name already in use.
            if (h5::has_link(file, name)) {
                h5::delete_link(file, name);
            }
            fault_point("copy");
            h5::copy_object(from, name, file);
            current_[t].push_back(name);
        }
        write_root(file, config_, version_);
        if (finished != nullptr) {
            fault_point("group");
            // Adding only the pairing results requires this copy to hold the latest FLEX part. If
            // that part went only to the other copy, current_[t] does not list it and the whole
            // group is written from the solution instead.
            const bool only_pairing = pairing != nullptr && !awaiting_pairing && contains(current_[t], finished_name) &&
                                      h5::has_link(file, finished_name);
            if (only_pairing) {
                // The FLEX part was written before the pairing stage: add its results.
                h5::Handle g = h5::open_group(file, finished_name);
                // chi0 was kept only for the pairing stage, which has now run.
                if (h5::has_link(g, "chi0")) {
                    h5::delete_link(g, "chi0");
                }
                if (h5::has_link(g, "eliashberg")) {
                    h5::delete_link(g, "eliashberg");
                }
                write_pairing(g, config_, finished->parameters.temperature, *pairing);
                g.close();
            } else {
                if (h5::has_link(file, finished_name)) {
                    h5::delete_link(file, finished_name);
                }
                write_temperature(file, config_, *finished, pairing, awaiting_pairing);
            }
            std::erase(current_[t], finished_name);
            // The other copy's version of this group is now out of date. Dropping it from that
            // list makes the next commit, which works on the other copy, fetch the new one.
            std::erase(current_[1 - t], finished_name);
            current_[t].push_back(finished_name);
        }
        fault_point("restart");
        if (pending != nullptr) {
            write_pending(file, config_, *pending);
        } else if (h5::has_link(file, "restart")) {
            // The copy may still hold the running state from its last turn, by now at least two
            // commits old. Left in place, it would make a restart go on from work that has since
            // been finished.
            h5::delete_link(file, "restart");
        }
        write_summary(file, config_, rows);
        write_crossing(file, config_, rows);
        from.close();
        fault_point("close");
        // HDF5 has to write out its buffers and close the file before the fsync, which can flush
        // only what has reached the system. The sync in turn precedes the rename, so the output's
        // name does not come to point at contents not yet on disk.
        file.close();
        fault_point("sync");
        sync_to_disk(copy);
        // Published by a second name renamed over the target: the target is
        // replaced whole, never written in place.
        fault_point("rename");
        // link fails on an existing name, and a run that was stopped between link and rename can
        // have left one.
        remove_name(link);
        // A hard link gives the same file a second name, so publishing costs no copying. Output
        // and working copy then share their data, which is why the next commit must write to the
        // other copy: changing this one in place would change the published file.
        if (::link(copy.c_str(), link.c_str()) != 0) {
            throw std::runtime_error("cannot link " + copy + " to " + link + ": " + errno_text(errno));
        }
        // rename replaces the target in one step, so a reader opening it gets either the previous
        // file or the new one.
        if (::rename(link.c_str(), target.c_str()) != 0) {
            throw std::runtime_error("cannot rename " + link + " to " + target + ": " + errno_text(errno));
        }
        // The rename is a change to the folder, so the folder is flushed as well to make it last
        // through a power loss.
        sync_to_disk(folder_of(target));
    } catch (...) {
        // The copy may be torn: it goes, and the next commit builds it again.
        ::unlink(copy.c_str());
        ::unlink(link.c_str());
        // The next commit then creates this copy afresh, as a new file. That matters when the
        // failure came after the rename, because the published output is then the file just
        // unlinked here and lives on under its own name.
        exists_[t] = false;
        current_[t].clear();
        throw;
    }
    // Reached only after publication. The copy just written becomes the source for the other one,
    // and the turn passes to that other copy.
    source_ = copy;
    next_ = 1 - t;
    rows_ = std::move(rows);
    ++commits_;
}

// Reads a results file and returns its finished rows, at most one solution waiting for its pairing
// stage, and the running state if there is one. Settings are compared with the input first, then
// each summary row with its group, then the restart group. Every refusal is an InputError that
// names the file. Nothing is written.
Resumed read_restart(const std::string& path, const RunConfig& c)
{
    {
        // Judged by the opened descriptor (O_NONBLOCK: a FIFO cannot hang the
        // run): a folder, FIFO or device is named as what it is.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            throw InputError(path + ": cannot restart: " + (err == ENOENT ? std::string("no such file") : errno_text(err)));
        }
        struct stat st {};
        const int got = ::fstat(fd, &st);
        // Saved before the close, which may change errno.
        const int err = errno;
        ::close(fd);
        if (got != 0) {
            throw InputError(path + ": cannot restart: " + errno_text(err));
        }
        if (!S_ISREG(st.st_mode)) {
            throw InputError(path + ": cannot restart: " +
                             (S_ISDIR(st.st_mode)    ? std::string("is a folder")
                              : S_ISFIFO(st.st_mode) ? std::string("is not a regular file (a FIFO)")
                              : S_ISSOCK(st.st_mode) ? std::string("is not a regular file (a socket)")
                                                     : std::string("is not a regular file (a device)")));
        }
    }
    Resumed out;
    try {
        h5::Handle file = h5::open_file(path, false);
        if (!h5::has_attribute(file, "program") || h5::read_string_attribute(file, "program") != "flex") {
            throw InputError(path + ": cannot restart: not a results file of flex");
        }
        // Always throws. The code after a call relies on this, for instance when it reads an
        // attribute whose absence was just reported.
        const auto differs = [&](const std::string& what, const std::string& stored, const std::string& given) {
            throw InputError(path + ": cannot restart: the file was written for " + what + " = " + stored +
                             ", the input gives " + given);
        };
        const auto text = [](double x) {
            char buf[64];
            return std::string(buf, std::to_chars(buf, buf + sizeof buf, x).ptr);
        };
        // Compares exactly and without a tolerance: a value that differs in the last digit
        // describes another run. The message prints both in their shortest exact form, so the
        // difference shows.
        const auto same_number = [&](const std::string& key, double given) {
            const double stored = h5::read_double_attribute(file, key);
            if (stored != given) {
                differs(key, text(stored), text(given));
            }
        };
        same_number("t", c.model.t);
        same_number("tp", c.model.tp);
        // A file without the band attribute is judged by t and tp alone. Where it exists, lattice,
        // hoppings and the order of the terms must all agree.
        if (h5::has_attribute(file, "band") && h5::read_string_attribute(file, "band") != band_text(c)) {
            differs("the band (lattice and hoppings)", h5::read_string_attribute(file, "band"), band_text(c));
        }
        same_number("U", c.model.U);
        if (c.model.density) {
            // The presence of n or mu shows which quantity the stored run held fixed. Changing
            // from one to the other is refused even if the values would agree physically.
            if (!h5::has_attribute(file, "n")) {
                differs("the chemical potential mu", text(h5::read_double_attribute(file, "mu")), "the density n");
            }
            same_number("n", *c.model.density);
        } else {
            if (!h5::has_attribute(file, "mu")) {
                differs("the density n", text(h5::read_double_attribute(file, "n")), "the chemical potential mu");
            }
            same_number("mu", *c.model.mu);
        }
        // The grid: L1 x L2 where the file states it, else its square side L.
        {
            const int side2 = numcore::flex::second_side(c.model);
            // Both attributes must be there to be used; with either absent, the grid is taken as
            // square with side L.
            const bool two_sides = h5::has_attribute(file, "L1") && h5::has_attribute(file, "L2");
            const long long s1 = h5::read_integer_attribute(file, two_sides ? "L1" : "L");
            const long long s2 = two_sides ? h5::read_integer_attribute(file, "L2") : s1;
            if (s1 != c.model.side || s2 != side2) {
                // A square grid prints as "32" and others as "[32, 16]".
                const auto sides = [](long long a, long long b) {
                    std::string out = std::to_string(a);
                    if (a != b) {
                        out.insert(0, 1, '[');
                        out += ", ";
                        out += std::to_string(b);
                        out += ']';
                    }
                    return out;
                };
                differs("L", sides(s1, s2), sides(c.model.side, side2));
            }
        }
        // The uniform grid's N at the root; the DLR's settings are in each group's basis.
        if (c.basis != "dlr") {
            if (!h5::has_attribute(file, "N")) {
                differs("basis", "dlr (no root attribute N)", "matsubara");
            }
            const long long stored = h5::read_integer_attribute(file, "N");
            if (stored != c.model.frequencies) {
                differs("N", std::to_string(stored), std::to_string(c.model.frequencies));
            }
        } else if (h5::has_attribute(file, "N")) {
            differs("basis", "matsubara (N = " + std::to_string(h5::read_integer_attribute(file, "N")) + ")", "dlr");
        }
        const auto temps = h5::read_doubles_attribute(file, "temperatures");
        // Values and order must both match exactly, so a sweep cannot be extended or reordered on
        // restart.
        if (temps != c.temperatures) {
            const auto list = [&](const std::vector<double>& xs) {
                std::string out = "[";
                for (const double x : xs) {
                    out += (out.size() > 1 ? ", " : "");
                    out += text(x);
                }
                return out + "]";
            };
            differs("the temperatures", list(temps), list(c.temperatures));
        }
        const std::string channels = h5::read_string_attribute(file, "channels");
        if (channels != channel_list(c)) {
            const std::string given = channel_list(c);
            differs("the pairing channels", channels.empty() ? "(none)" : channels, given.empty() ? "(none)" : given);
        }
        const auto refuse = [&](const std::string& what) {
            throw InputError(path + ": cannot restart: " + what);
        };
        // Bounds beyond which a stored number cannot come from this model. The
        // band's own extremes over the grid, whatever form it was given in:
        // mu (the Hartree shift U n / 2 <= U included) lies within ten band
        // widths and interactions of them, as the input check allows; |Sigma|
        // below U + U^2 / (pi T) (its largest possible size, the 1/w tail at
        // the lowest frequency) many times over.
        const numcore::flex::Grid band_grid = numcore::flex::make_grid(
            c.model.side, numcore::flex::second_side(c.model), c.model.frequencies, c.temperatures.front());
        // Built the same way as the solve builds it, from the explicit band or from the t, tp
        // shorthand. Only the band energies are used here, for the limits below, so one
        // temperature of the sweep is enough; the list must not be empty.
        const numcore::flex::Band band = c.model.band ? numcore::flex::hopping_band(band_grid, *c.model.band)
                                                      : numcore::flex::square_band(band_grid, c.model.t, c.model.tp);
        const double band_low = *std::min_element(band.eps.begin(), band.eps.end());
        const double band_high = *std::max_element(band.eps.begin(), band.eps.end());
        const double U = std::fabs(c.model.U);
        const double mu_margin = numcore::validate::limits::largest_mu_over_scale * (band.bandwidth + U + 1.0) + U;
        const double scale = band.bandwidth + std::max(std::fabs(band_low), std::fabs(band_high)) + U;
        const auto sigma_bound = [&](double T) {
            // With a bandwidth of 8, band edges at -4 and 4, and U = 4, scale is 16. At T = 0.1
            // the tail U^2 / (pi T) is about 50.9, so the bound is 100 * 67.9, roughly 6790.
            return 100.0 * (scale + c.model.U * c.model.U / (std::numbers::pi * T) + 1.0);
        };
        const auto finite_number = [&](const h5::Handle& g, const std::string& key, double bound) {
            const double v = h5::read_double_attribute(g, key);
            // The finiteness test is needed on its own, since a NaN compares false with any bound
            // and would pass the second test. Callers with their own limits pass infinity, which
            // leaves just the finiteness test.
            if (!std::isfinite(v) || std::fabs(v) > bound) {
                refuse(g.name() + " attribute " + key + " = " + text(v) +
                       (std::isfinite(v) ? " lies outside what the model allows" : " is not finite"));
            }
            return v;
        };
        const auto finite_doubles = [&](const h5::Handle& g, const std::string& name, double T) {
            auto v = h5::read_doubles(g, name, field_shape(c, T));
            for (const double x : v) {
                if (!std::isfinite(x)) {
                    refuse(g.name() + "/" + name + " holds a non-finite value");
                }
            }
            return v;
        };
        const auto finite_complex = [&](const h5::Handle& g, const std::string& name, double bound, double T) {
            auto v = h5::read_complex(g, name, field_shape(c, T));
            for (const auto& z : v) {
                if (!std::isfinite(z.re) || !std::isfinite(z.im)) {
                    refuse(g.name() + "/" + name + " holds a non-finite value");
                }
                if (std::hypot(z.re, z.im) > bound) {
                    refuse(g.name() + "/" + name + " holds a value of size " + text(std::hypot(z.re, z.im)) +
                           ", outside what the model allows");
                }
            }
            return v;
        };
        const auto finite_history = [&](const h5::Handle& g) {
            auto history = read_history(g);
            for (const auto& r : history) {
                // The iteration number is left out: it is an int by now and is used only to say
                // where the bad value stands.
                for (const double x : {r.residual, r.mu, r.density, r.stoner, r.effective_U, r.seconds}) {
                    if (!std::isfinite(x)) {
                        refuse(g.name() + "/history holds a non-finite value (iteration " +
                               std::to_string(r.iteration) + ")");
                    }
                }
            }
            return history;
        };
        const auto unbounded = std::numeric_limits<double>::infinity();
        const auto chemical_potential = [&](const h5::Handle& g) {
            const double v = finite_number(g, "mu", unbounded);
            // The interval is the band widened by the margin on both sides, not one centred on
            // zero, so a band shifted far from zero is still judged correctly.
            if (v < band_low - mu_margin || v > band_high + mu_margin) {
                refuse(g.name() + " attribute mu = " + text(v) + " lies outside what the model allows (the band spans [" +
                       text(band_low) + ", " + text(band_high) + "])");
            }
            return v;
        };
        // The group's basis against the input's and against itself: its
        // settings as the input gives them, and its nodes as those settings
        // make them, node by node.
        const auto check_basis = [&](const h5::Handle& g, double T) {
            if (!h5::has_link(g, "basis")) {
                // Files written before every group carried its basis: on the
                // uniform grid the root's N says all there is to know.
                const bool older_uniform = c.basis == "matsubara" && h5::has_attribute(file, "N") &&
                                           h5::read_integer_attribute(file, "N") == c.model.frequencies;
                if (!older_uniform) {
                    refuse(g.name() + " has no basis group");
                }
                return uniform_nodes(c.model.frequencies, basis_beta("matsubara", T));
            }
            h5::Handle b = h5::open_group(g, "basis");
            const std::string kind = h5::read_string_attribute(b, "kind");
            if (kind != c.basis) {
                differs("basis", kind, c.basis);
            }
            const double beta = h5::read_double_attribute(b, "beta");
            // Compared bit for bit through basis_beta, which repeats the rounding of the solve for
            // each kind of basis.
            if (beta != basis_beta(kind, T)) {
                refuse(b.name() + " attribute beta = " + text(beta) + " is not 1/T = " + text(basis_beta(kind, T)));
            }
            BasisNodes rebuilt;
            if (kind == "dlr") {
                const double eps = h5::read_double_attribute(b, "eps");
                const double omega_max = h5::read_double_attribute(b, "omega_max");
                if (eps != c.dlr_eps) {
                    differs("eps", text(eps), text(c.dlr_eps));
                }
                if (omega_max != c.dlr_omega_max) {
                    differs("omega_max", text(omega_max), text(c.dlr_omega_max));
                }
                const double lambda = h5::read_double_attribute(b, "Lambda");
                if (lambda != beta * omega_max) {
                    refuse(b.name() + " attribute Lambda = " + text(lambda) + " is not beta omega_max = " +
                           text(beta * omega_max));
                }
                // The nodes are made again from the stored settings, which by now equal the
                // input's, and not taken from the file. The caller gets this rebuilt set.
                rebuilt = dlr_nodes(numcore::dlr::make_basis(lambda, eps), beta, omega_max);
            } else {
                const long long n = h5::read_integer_attribute(b, "N");
                if (n != c.model.frequencies) {
                    differs("N", std::to_string(n), std::to_string(c.model.frequencies));
                }
                rebuilt = uniform_nodes(c.model.frequencies, beta);
            }
            const auto same = [&](const std::string& name, const auto& expected) {
                // Index lists are read as doubles too, which represent them exactly. Because the
                // comparison has no tolerance, a change to make_basis that moves a node even in
                // its last digit makes DLR files written before it unusable for a restart.
                const auto stored = h5::read_doubles(b, name, {hsize_t(expected.size())});
                for (std::size_t k = 0; k < expected.size(); ++k) {
                    if (stored[k] != double(expected[k])) {
                        refuse(b.name() + "/" + name + " differs at node " + std::to_string(k) + " from the " +
                               (kind == "dlr" ? "DLR made from its Lambda and eps" : "uniform grid of its N") + " (" +
                               text(stored[k]) + " where " + text(double(expected[k])) + ")");
                    }
                }
            };
            if (kind == "dlr") {
                same("omega", rebuilt.omega);
            }
            same("tau", rebuilt.tau);
            same("fermion_n", rebuilt.fermion_n);
            same("boson_m", rebuilt.boson_m);
            return rebuilt;
        };
        // Largest magnitude of a field.
        const auto largest = [](const std::vector<double>& v) {
            double m = 0.0;
            for (const double x : v) {
                // std::max keeps m when the other value is NaN, so a NaN would go unnoticed here.
                // The fields passed in have all been through finite_doubles.
                m = std::max(m, std::fabs(x));
            }
            return m;
        };
        // A file without a summary has no finished temperatures; only the restart group below can
        // then supply something to go on from.
        if (h5::has_link(file, "summary")) {
            const auto cols = h5::read_table(file, "summary", summary_columns(c));
            const auto& T = column(cols, "T");
            for (std::size_t i = 0; i < T.size(); ++i) {
                SummaryRow r{T[i],
                             column(cols, "mu")[i],
                             column(cols, "density")[i],
                             static_cast<long long>(column(cols, "iterations")[i]),
                             column(cols, "converged")[i] != 0.0,
                             column(cols, "stoner")[i],
                             column(cols, "chi_s_max")[i],
                             {}};
                if (c.eliashberg) {
                    for (const auto& ch : c.channels) {
                        r.lambdas.push_back(column(cols, "lambda_" + ch)[i]);
                    }
                }
                if (sweep_index(c, r.temperature) == c.temperatures.size()) {
                    refuse("/summary lists T = " + text(r.temperature) + ", not among the input's temperatures");
                }
                // out.rows holds just the rows accepted so far, so the second appearance of a
                // temperature is the one refused.
                for (const auto& earlier : out.rows) {
                    if (earlier.temperature == r.temperature) {
                        refuse("/summary lists T = " + text(r.temperature) + " twice");
                    }
                }
                const std::string name = temperature_group(r.temperature);
                if (!h5::has_link(file, name)) {
                    throw InputError(path + ": cannot restart: /summary lists T = " + text(r.temperature) +
                                     " but the file has no group " + name);
                }
                // The group itself: whole, finite, as the summary says, and
                // within what the model allows, as a fresh result would be.
                h5::Handle g = h5::open_group(file, name);
                const auto mismatch = [&](const std::string& key) {
                    refuse(g.name() + " attribute " + key + " does not match its row in /summary");
                };
                const double T = r.temperature;
                const double beta = 1.0 / T;
                if (h5::read_double_attribute(g, "T") != T) {
                    mismatch("T");
                }
                // This is the solve grid's beta, plain 1/T. The basis group's beta is a separate
                // number that can differ in the last bit on the DLR, and check_basis deals with
                // it.
                if (h5::read_double_attribute(g, "beta") != beta) {
                    refuse(g.name() + " attribute beta = " + text(h5::read_double_attribute(g, "beta")) +
                           " is not 1/T = " + text(beta));
                }
                const BasisNodes nodes = check_basis(g, T);
                if (chemical_potential(g) != r.mu) {
                    mismatch("mu");
                }
                // The density counts both spins per site, hence the upper limit of 2.
                // finite_number bounds the magnitude only, so negative values need the separate
                // test further down.
                const double density = finite_number(g, "density", 2.0);
                if (density != r.density) {
                    mismatch("density");
                }
                // The solve finds mu for the input's density to its tolerance at every step.
                const double density_slack = 100.0 * c.solver.density_tolerance;
                if (c.model.density && !(std::fabs(density - *c.model.density) <= density_slack)) {
                    refuse(g.name() + " attribute density = " + text(density) + " is not the input's n = " +
                           text(*c.model.density) + " to within " + text(density_slack));
                }
                if (!c.model.density && density < 0.0) {
                    refuse(g.name() + " attribute density = " + text(density) + " lies outside [0, 2]");
                }
                // Must equal the product exactly: U = 4 and n = 0.5 give 1. The solve therefore
                // has to evaluate U n / 2 in the same order as here.
                if (const double h = finite_number(g, "hartree", unbounded); h != c.model.U * density / 2.0) {
                    refuse(g.name() + " attribute hartree = " + text(h) + " is not U n / 2 = " +
                           text(c.model.U * density / 2.0));
                }
                if (h5::read_integer_attribute(g, "iterations") != r.iterations) {
                    mismatch("iterations");
                }
                if ((h5::read_integer_attribute(g, "converged") != 0) != r.converged) {
                    mismatch("converged");
                }
                // chi0(q, i nu) = -T/N sum G G is at most T sum_n 1/w_n^2 = beta/4 (|G| <= 1/|w_n|);
                // the bounds below allow twice that.
                const double chi0_bound = beta / 2.0;
                // At T = 0.1, beta is 10 and chi0_bound is 5, so with U = 4 a Stoner factor up to
                // 20 is let through. The bound is meant to catch corrupt numbers, not to judge
                // whether the solution is physical.
                const double stoner = finite_number(g, "stoner", c.model.U * chi0_bound);
                if (stoner != r.stoner) {
                    mismatch("stoner");
                }
                if (stoner < 0.0) {
                    refuse(g.name() + " attribute stoner = " + text(stoner) + " is negative");
                }
                // chi_s = chi0 / (1 - U' chi0) with U' chi0 held below 1 - 1e-12 at most.
                const double chi_s_max = finite_number(g, "chi_s_max", 1e12 * chi0_bound);
                if (chi_s_max != r.chi_s_max) {
                    mismatch("chi_s_max");
                }
                const double bound = sigma_bound(T);
                // Filled for every row because the checks need the fields, but kept only if this
                // temperature still waits for its pairing stage.
                Solution s;
                // |G(k, i w_n)| <= 1 / |w_n| <= 1 / (pi T) for a causal G (rounding allowed).
                s.g = finite_complex(g, "G", (1.0 + 1e-6) / (std::numbers::pi * T), T);
                s.sigma = finite_complex(g, "sigma", bound, T);
                s.chi_s = finite_doubles(g, "chi_s", T);
                s.chi_c = finite_doubles(g, "chi_c", T);
                s.history = finite_history(g);
                const std::size_t sites = grid_sites(c);
                // The static slice is searched for by its index and not assumed to be the first,
                // since the order of the nodes is up to the basis.
                const std::size_t zero = std::size_t(
                    std::find(nodes.boson_m.begin(), nodes.boson_m.end(), 0LL) - nodes.boson_m.begin());
                if (zero == nodes.boson_m.size()) {
                    refuse(g.name() + "/basis has no static bosonic slice (m = 0)");
                }
                // chi_s_max: the largest static chi_s, at chi_s_max_q; |chi_s(q, i nu)| <= chi_s(q, 0).
                const auto static_chi = std::span<const double>(s.chi_s).subspan(zero * sites, sites);
                // The static slice takes up entries zero * sites to (zero + 1) * sites - 1; on an
                // 8 x 8 grid slice 2 is 128 to 191. Both numbers come from the same stored
                // doubles, so equality is exact.
                if (*std::max_element(static_chi.begin(), static_chi.end()) != chi_s_max) {
                    refuse(g.name() + " attribute chi_s_max = " + text(chi_s_max) + " is not the largest static chi_s = " +
                           text(*std::max_element(static_chi.begin(), static_chi.end())));
                }
                if (largest(s.chi_s) > chi_s_max * (1.0 + 1e-6)) {
                    refuse(g.name() + "/chi_s holds a value of size " + text(largest(s.chi_s)) +
                           ", above its static largest chi_s_max = " + text(chi_s_max));
                }
                if (largest(s.chi_c) > chi0_bound) {
                    refuse(g.name() + "/chi_c holds a value of size " + text(largest(s.chi_c)) +
                           ", outside what the model allows (beta/2 = " + text(chi0_bound) + ")");
                }
                {
                    const auto q = h5::read_doubles_attribute(g, "chi_s_max_q");
                    const int L1 = c.model.side;
                    const int L2 = numcore::flex::second_side(c.model);
                    const auto index = [](double k, int L) {
                        // Inverts the folding of site_momentum. On a side of 8, k = -3 pi / 4
                        // rounds to -3; the remainder keeps its sign in C++, so a side is added
                        // and the remainder taken again, giving index 5.
                        const long i = std::lround(k * L / (2.0 * std::numbers::pi));
                        return int(((i % L) + L) % L);
                    };
                    const auto q_text = [&] {
                        std::string out = "[";
                        for (const double x : q) {
                            out += (out.size() > 1 ? ", " : "") + text(x);
                        }
                        return out + "]";
                    };
                    if (q.size() != 2 || !std::isfinite(q[0]) || !std::isfinite(q[1])) {
                        refuse(g.name() + " attribute chi_s_max_q = " + q_text() + " is not two finite numbers");
                    }
                    const int site = index(q[0], L1) * L2 + index(q[1], L2);
                    // Rounding would map any momentum to its nearest grid point, so the site is
                    // turned back into a momentum and compared exactly. A value between grid
                    // points or outside (-pi, pi] fails here.
                    if (site_momentum(site, L1, L2) != q) {
                        refuse(g.name() + " attribute chi_s_max_q = " + q_text() + " is not a momentum of the " +
                               std::to_string(L1) + " x " + std::to_string(L2) + " grid");
                    }
                    // If several sites share the largest value, any of them is accepted.
                    if (static_chi[std::size_t(site)] != chi_s_max) {
                        refuse(g.name() + " attribute chi_s_max_q = " + q_text() +
                               " is not where the static chi_s takes its largest value chi_s_max");
                    }
                    s.chi_s_max_site = site;
                }
                const bool has_pairing = h5::has_link(g, "eliashberg");
                if (has_pairing) {
                    // The pairing eigenvalue: |lambda| <= max |V| T sum_n |G|^2 <= max |V| beta / 4 with
                    // |V| <= U + 3 U^2 (chi_s + chi_c) in either spin channel (chi0 <= chi_s).
                    const double UU = c.model.U;
                    // With beta = 10, U = 2 and the two largest values adding up to 2, the bound
                    // is 10 * (2 + 3 * 4 * 2) = 260.
                    const double lambda_bound = beta * (UU + 3.0 * UU * UU * (largest(s.chi_s) + largest(s.chi_c)));
                    h5::Handle e = h5::open_group(g, "eliashberg");
                    for (std::size_t k = 0; k < c.channels.size() && k < r.lambdas.size(); ++k) {
                        const std::string& ch = c.channels[k];
                        if (!h5::has_attribute(e, "lambda_" + ch)) {
                            continue; // a channel the pairing stage did not reach (not converged)
                        }
                        if (finite_number(e, "lambda_" + ch, lambda_bound) != r.lambdas[k]) {
                            refuse(e.name() + " attribute lambda_" + ch + " does not match its row in /summary");
                        }
                        // Called for its checks alone: the gap must have the right shape and be
                        // finite. The values are dropped, because commit copies the group itself
                        // to the new file.
                        finite_doubles(e, "gap_" + ch, T);
                    }
                }
                // Only a converged temperature without pairing results, in a run that asks for
                // them, is still waiting. One that did not converge counts as done, as does every
                // temperature when the pairing stage is off.
                r.paired = !(c.eliashberg && r.converged && !has_pairing);
                if (!r.paired) {
                    // The pairing stage of this temperature was stopped: its
                    // solution, as written, is what that stage starts from.
                    if (!h5::has_link(g, "chi0")) {
                        refuse(g.name() + " is converged but has neither pairing results nor chi0");
                    }
                    // There is room for one waiting solution in the result, so a second cannot be
                    // passed on.
                    if (out.unpaired) {
                        refuse("more than one temperature waits for its pairing stage");
                    }
                    s.chi0 = finite_doubles(g, "chi0", r.temperature);
                    if (largest(s.chi0) > chi0_bound) {
                        refuse(g.name() + "/chi0 holds a value of size " + text(largest(s.chi0)) +
                               ", outside what the model allows (beta/2 = " + text(chi0_bound) + ")");
                    }
                    // The model's parameters are copied first and the temperature set afterwards,
                    // since the copy would overwrite it. The rest of the solution is put together
                    // from the checked fields, the summary row and objects rebuilt from the input.
                    s.parameters = c.model;
                    s.parameters.temperature = r.temperature;
                    s.grid = numcore::flex::make_grid(c.model.side, numcore::flex::second_side(c.model),
                                                      c.model.frequencies, r.temperature);
                    // The band is data of the input, made again as the solve made it.
                    s.band = c.model.band ? numcore::flex::hopping_band(s.grid, *c.model.band)
                                          : numcore::flex::square_band(s.grid, c.model.t, c.model.tp);
                    if (c.basis == "dlr") {
                        s.representation = representation_at(c, r.temperature, c.solver.threads);
                    }
                    s.converged = true;
                    s.stop_reason = h5::read_string_attribute(g, "stop_reason");
                    s.iterations = static_cast<int>(r.iterations);
                    s.mu = r.mu;
                    s.density = r.density;
                    s.hartree = h5::read_double_attribute(g, "hartree");
                    s.stoner = r.stoner;
                    // The last iteration tells which interaction the solve ended with; without a
                    // history the input's U is used.
                    s.effective_U = s.history.empty() ? c.model.U : s.history.back().effective_U;
                    s.chi_s_max = r.chi_s_max;
                    // s is not used again after the move; the row pushed next was filled
                    // separately.
                    out.unpaired = std::move(s);
                }
                out.rows.push_back(r);
            }
        }
        if (h5::has_link(file, "restart")) {
            h5::Handle g = h5::open_group(file, "restart");
            Pending p;
            p.temperature = h5::read_double_attribute(g, "T");
            // The running state has no row in the summary, so its temperature needs its own test
            // against the sweep.
            if (sweep_index(c, p.temperature) == c.temperatures.size()) {
                throw InputError(path + ": cannot restart: its unfinished temperature " + text(p.temperature) +
                                 " is not among the input's");
            }
            // The nodes returned are not needed, only the refusals: sigma is meaningful only on
            // the basis that the continued solve will use.
            check_basis(g, p.temperature);
            p.state.mu = chemical_potential(g);
            p.state.sigma = finite_complex(g, "sigma", sigma_bound(p.temperature), p.temperature);
            p.state.history = finite_history(g);
            out.pending = std::move(p);
        }
    } catch (const std::runtime_error& e) {
        // The refusals raised above already name the file and pass through unchanged. Other
        // runtime errors, such as those of the table lookup, are wrapped so that the user sees
        // which file could not be used.
        if (dynamic_cast<const InputError*>(&e) != nullptr) {
            throw;
        }
        throw InputError(path + ": cannot restart: " + e.what());
    }
    return out;
}

std::optional<el::Crossing> sweep_crossing(const RunConfig& c, const std::vector<SummaryRow>& rows)
{
    const auto d = std::find(c.channels.begin(), c.channels.end(), std::string("d_x2y2"));
    // A crossing needs the d_x2y2 channel, the pairing stage and at least two temperatures in the
    // input. These depend on the configuration alone, so the answer does not change in the course
    // of a run.
    if (!c.eliashberg || d == c.channels.end() || c.temperatures.size() < 2) {
        return std::nullopt;
    }
    const std::size_t k = std::size_t(d - c.channels.begin());
    std::vector<double> ts, ls;
    for (const auto& r : rows) {
        // Only converged temperatures with a computed eigenvalue count. ts and ls grow together,
        // so equal positions belong to the same temperature. Early in a sweep both may be empty or
        // hold a single point when find_crossing gets them.
        if (r.converged && k < r.lambdas.size() && !std::isnan(r.lambdas[k])) {
            ts.push_back(r.temperature);
            ls.push_back(r.lambdas[k]);
        }
    }
    return el::find_crossing(ts, ls);
}

} // namespace flexapp
