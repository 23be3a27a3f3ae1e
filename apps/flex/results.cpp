#include "apps/flex/results.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <numbers>

#include "apps/flex/h5file.hpp"

namespace flexapp {

namespace {

namespace fs = std::filesystem;
namespace el = numcore::eliashberg;
using numcore::flex::IterationRecord;
using numcore::flex::Solution;

constexpr double not_computed = std::numeric_limits<double>::quiet_NaN();

std::vector<hsize_t> field_shape(const RunConfig& c)
{
    return {hsize_t(c.model.frequencies), hsize_t(c.model.side), hsize_t(c.model.side)};
}

std::string channel_list(const RunConfig& c)
{
    std::string list;
    if (c.eliashberg) {
        for (const auto ch : c.channels) {
            if (!list.empty()) {
                list += ',';
            }
            list += el::channel_name(ch);
        }
    }
    return list;
}

// Momentum of a grid site, each component folded into (-pi, pi].
std::vector<double> site_momentum(int site, int side)
{
    std::vector<double> q(2);
    const int index[2] = {site / side, site % side};
    for (int a = 0; a < 2; ++a) {
        const int folded = 2 * index[a] > side ? index[a] - side : index[a];
        q[std::size_t(a)] = 2.0 * std::numbers::pi * folded / side;
    }
    return q;
}

// The columns of a history table, written and read from this one list.
struct HistoryColumn {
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
    std::vector<h5::Column> cols;
    for (const auto& c : history_columns) {
        cols.push_back({c.name, c.integer, {}});
    }
    return cols;
}

void write_history(const h5::Handle& parent, const std::vector<IterationRecord>& history)
{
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
    for (const auto& c : cols) {
        if (c.name == name) {
            return c.values;
        }
    }
    throw std::runtime_error("the table has no column " + name);
}

void write_root(const h5::Handle& file, const RunConfig& c, const std::string& version)
{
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
    if (c.model.density) {
        h5::write_attribute(file, "n", *c.model.density);
    } else {
        h5::write_attribute(file, "mu", *c.model.mu);
    }
    h5::write_attribute(file, "L", static_cast<long long>(c.model.side));
    h5::write_attribute(file, "N", static_cast<long long>(c.model.frequencies));
    h5::write_attribute(file, "temperatures", std::span<const double>(c.temperatures));
    h5::write_attribute(file, "channels", channel_list(c));
}

void write_temperature(const h5::Handle& file, const RunConfig& c, const Solution& s,
                       const std::vector<el::ChannelResult>* pairing)
{
    const auto shape = field_shape(c);
    h5::Handle g = h5::create_group(file, temperature_group(s.parameters.temperature));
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
    h5::write_attribute(g, "chi_s_max_q", std::span<const double>(site_momentum(s.chi_s_max_site, c.model.side)));
    h5::write_complex(g, "G", s.g, shape);
    h5::write_complex(g, "sigma", s.sigma, shape);
    h5::write_doubles(g, "chi_s", s.chi_s, shape);
    h5::write_doubles(g, "chi_c", s.chi_c, shape);
    write_history(g, s.history);
    if (pairing != nullptr && !pairing->empty()) {
        h5::Handle e = h5::create_group(g, "eliashberg");
        for (const auto& r : *pairing) {
            const std::string name = el::channel_name(r.channel);
            h5::write_attribute(e, "lambda_" + name, r.lambda);
            h5::write_attribute(e, "converged_" + name, static_cast<long long>(r.converged ? 1 : 0));
            h5::write_attribute(e, "iterations_" + name, static_cast<long long>(r.iterations));
            h5::write_doubles(e, "gap_" + name, r.gap, shape);
        }
    }
}

void write_pending(const h5::Handle& file, const RunConfig& c, const Pending& p)
{
    h5::Handle g = h5::create_group(file, "restart");
    h5::write_attribute(g, "T", p.temperature);
    h5::write_attribute(g, "mu", p.state.mu);
    h5::write_complex(g, "sigma", p.state.sigma, field_shape(c));
    write_history(g, p.state.history);
}

std::vector<h5::Column> summary_columns(const RunConfig& c)
{
    std::vector<h5::Column> cols = {{"T", false, {}},          {"mu", false, {}},     {"density", false, {}},
                                    {"iterations", true, {}},  {"converged", true, {}}, {"stoner", false, {}},
                                    {"chi_s_max", false, {}}};
    if (c.eliashberg) {
        for (const auto ch : c.channels) {
            cols.push_back({"lambda_" + std::string(el::channel_name(ch)), false, {}});
        }
    }
    return cols;
}

void write_summary(const h5::Handle& file, const RunConfig& c, const std::vector<SummaryRow>& rows)
{
    auto cols = summary_columns(c);
    for (const auto& r : rows) {
        cols[0].values.push_back(r.temperature);
        cols[1].values.push_back(r.mu);
        cols[2].values.push_back(r.density);
        cols[3].values.push_back(static_cast<double>(r.iterations));
        cols[4].values.push_back(r.converged ? 1.0 : 0.0);
        cols[5].values.push_back(r.stoner);
        cols[6].values.push_back(r.chi_s_max);
        for (std::size_t k = 0; k + 7 < cols.size(); ++k) {
            cols[7 + k].values.push_back(k < r.lambdas.size() ? r.lambdas[k] : not_computed);
        }
    }
    h5::write_table(file, "summary", cols);
}

void write_crossing(const h5::Handle& file, const RunConfig& c, const std::vector<SummaryRow>& rows)
{
    if (const auto crossing = sweep_crossing(c, rows)) {
        h5::write_attribute(file, "Tc_d_x2y2", crossing->bracketed ? crossing->temperature : not_computed);
        h5::write_attribute(file, "Tc_note", crossing->note);
    }
}

std::size_t sweep_index(const RunConfig& c, double temperature)
{
    return std::size_t(std::find(c.temperatures.begin(), c.temperatures.end(), temperature) - c.temperatures.begin());
}

void sync_to_disk(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0 || ::fsync(fd) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("cannot flush " + path + " to disk");
    }
    ::close(fd);
}

} // namespace

std::string temperature_group(double temperature)
{
    char buf[64];
    const auto end = std::to_chars(buf, buf + sizeof buf, temperature).ptr;
    return "T_" + std::string(buf, end);
}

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
}

void ResultsWriter::resume_from(const std::string& path, const Resumed& resumed)
{
    source_ = path;
    rows_ = resumed.rows;
}

void ResultsWriter::commit(const Solution* finished, const std::vector<el::ChannelResult>* pairing,
                           const Pending* pending)
{
    const std::string& target = config_.output_file;
    const std::string partial = target + ".partial";
    std::vector<SummaryRow> rows = rows_;
    if (finished != nullptr) {
        const double T = finished->parameters.temperature;
        std::erase_if(rows, [&](const SummaryRow& r) { return r.temperature == T; });
        rows.push_back(summarise(*finished, pairing ? *pairing : std::vector<el::ChannelResult>{},
                                 config_.eliashberg ? config_.channels.size() : 0));
        std::stable_sort(rows.begin(), rows.end(), [&](const SummaryRow& a, const SummaryRow& b) {
            return sweep_index(config_, a.temperature) < sweep_index(config_, b.temperature);
        });
    }
    try {
        h5::Handle file = h5::create_file(partial);
        write_root(file, config_, version_);
        if (!source_.empty()) {
            h5::Handle from = h5::open_file(source_, false);
            for (const auto& r : rows_) {
                if (finished == nullptr || r.temperature != finished->parameters.temperature) {
                    h5::copy_object(from, temperature_group(r.temperature), file);
                }
            }
        }
        if (finished != nullptr) {
            write_temperature(file, config_, *finished, pairing);
        }
        if (pending != nullptr) {
            write_pending(file, config_, *pending);
        }
        write_summary(file, config_, rows);
        write_crossing(file, config_, rows);
        file.close();
        sync_to_disk(partial);
        fs::rename(partial, target);
    } catch (...) {
        std::error_code ec;
        fs::remove(partial, ec);
        throw;
    }
    source_ = target;
    rows_ = std::move(rows);
}

Resumed read_restart(const std::string& path, const RunConfig& c)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        throw InputError(path + ": cannot restart: no such file");
    }
    Resumed out;
    try {
        h5::Handle file = h5::open_file(path, false);
        if (!h5::has_attribute(file, "program") || h5::read_string_attribute(file, "program") != "flex") {
            throw InputError(path + ": cannot restart: not a results file of flex");
        }
        const auto differs = [&](const std::string& what, const std::string& stored, const std::string& given) {
            throw InputError(path + ": cannot restart: the file was written for " + what + " = " + stored +
                             ", the input gives " + given);
        };
        const auto text = [](double x) {
            char buf[64];
            return std::string(buf, std::to_chars(buf, buf + sizeof buf, x).ptr);
        };
        const auto same_number = [&](const std::string& key, double given) {
            const double stored = h5::read_double_attribute(file, key);
            if (stored != given) {
                differs(key, text(stored), text(given));
            }
        };
        same_number("t", c.model.t);
        same_number("tp", c.model.tp);
        same_number("U", c.model.U);
        if (c.model.density) {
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
        for (const auto& [key, given] : {std::pair<std::string, int>{"L", c.model.side}, {"N", c.model.frequencies}}) {
            const long long stored = h5::read_integer_attribute(file, key);
            if (stored != given) {
                differs(key, std::to_string(stored), std::to_string(given));
            }
        }
        const auto temps = h5::read_doubles_attribute(file, "temperatures");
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
                    for (const auto ch : c.channels) {
                        r.lambdas.push_back(column(cols, "lambda_" + std::string(el::channel_name(ch)))[i]);
                    }
                }
                if (!h5::has_link(file, temperature_group(r.temperature))) {
                    throw InputError(path + ": cannot restart: /summary lists T = " + text(r.temperature) +
                                     " but the file has no group " + temperature_group(r.temperature));
                }
                out.rows.push_back(r);
            }
        }
        if (h5::has_link(file, "restart")) {
            h5::Handle g = h5::open_group(file, "restart");
            Pending p;
            p.temperature = h5::read_double_attribute(g, "T");
            if (sweep_index(c, p.temperature) == c.temperatures.size()) {
                throw InputError(path + ": cannot restart: its unfinished temperature " + text(p.temperature) +
                                 " is not among the input's");
            }
            p.state.mu = h5::read_double_attribute(g, "mu");
            p.state.sigma = h5::read_complex(g, "sigma", field_shape(c));
            p.state.history = read_history(g);
            out.pending = std::move(p);
        }
    } catch (const std::runtime_error& e) {
        if (dynamic_cast<const InputError*>(&e) != nullptr) {
            throw;
        }
        throw InputError(path + ": cannot restart: " + e.what());
    }
    return out;
}

std::optional<el::Crossing> sweep_crossing(const RunConfig& c, const std::vector<SummaryRow>& rows)
{
    const auto d = std::find(c.channels.begin(), c.channels.end(), el::Channel::d_x2y2);
    if (!c.eliashberg || d == c.channels.end() || c.temperatures.size() < 2) {
        return std::nullopt;
    }
    const std::size_t k = std::size_t(d - c.channels.begin());
    std::vector<double> ts, ls;
    for (const auto& r : rows) {
        if (r.converged && k < r.lambdas.size() && !std::isnan(r.lambdas[k])) {
            ts.push_back(r.temperature);
            ls.push_back(r.lambdas[k]);
        }
    }
    return el::find_crossing(ts, ls);
}

} // namespace flexapp
