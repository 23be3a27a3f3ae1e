#include "apps/flex/config.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include <toml.hpp>

#include "numcore/fft/fft.hpp"
#include "numcore/dlr/dlr_representation.hpp"
#include "numcore/eliashberg/memory.hpp"
#include "numcore/flex/matsubara_grid.hpp"
#include "numcore/flex/band.hpp"
#include "numcore/lattice/point_group.hpp"
#include "numcore/lattice/wannier90.hpp"
#include "numcore/validate/validate.hpp"
#include "numcore/text/read_file.hpp"

namespace flexapp {

namespace {

namespace fs = std::filesystem;
using Value = toml::value;

constexpr const char* set_prefix = "--set ";

// The keys each section accepts.
const std::map<std::string, std::set<std::string>> known_keys = {
    {"model", {"t", "tp", "U", "n", "mu", "lattice", "ratio", "a1", "a2", "hopping", "wannier90_hr"}},
    {"grid", {"L", "N", "T", "beta", "basis", "eps", "omega_max"}},
    {"solver", {"tolerance", "max_iterations", "mixing", "mixing_weight", "anderson_depth", "stoner_limit",
                "stoner_limit_final", "hold_secant", "symmetrise", "threads", "tol", "max_iter", "mixing_kind"}},
    {"eliashberg", {"enabled", "channels", "tolerance", "max_iterations", "tol", "max_iter"}},
    {"sweep", {"T"}},
    {"output", {"file", "checkpoint_every", "pictures"}},
};

// "run.toml:7" for a value read from the file, "--set model.U=x" for one given
// on the command line (one line, so no line number).
std::string origin(const Value& v)
{
    const auto loc = v.location();
    if (loc.file_name().rfind(set_prefix, 0) == 0) {
        return loc.file_name();
    }
    return loc.file_name() + ":" + std::to_string(loc.line());
}

[[noreturn]] void fail_at(const Value& v, const std::string& key, const std::string& what)
{
    throw InputError(origin(v) + ": key " + key + ": " + what);
}

std::string type_name(const Value& v)
{
    switch (v.type()) {
    case toml::value_t::boolean: return "a boolean";
    case toml::value_t::integer: return "an integer";
    case toml::value_t::floating: return "a floating-point number";
    case toml::value_t::string: return "a string";
    case toml::value_t::array: return "an array";
    case toml::value_t::table: return "a table";
    default: return "a date or time";
    }
}

using numcore::validate::number_text;
namespace vlimits = numcore::validate::limits;

// Of two keys given together where only one may be, the one to blame: a --set
// option over the file, else the later line.
bool given_later(const Value& a, const Value& b)
{
    const auto la = a.location(), lb = b.location();
    const bool sa = la.file_name().rfind(set_prefix, 0) == 0, sb = lb.file_name().rfind(set_prefix, 0) == 0;
    return sa != sb ? sa : la.line() >= lb.line();
}

// The parser saturates an integer beyond the 64-bit range at the limit; such a
// value is refused as it was written, not as the limit it became.
void check_integer_range(const Value& v, const std::string& key)
{
    const auto i = v.as_integer();
    if (i != std::numeric_limits<toml::integer>::max() && i != std::numeric_limits<toml::integer>::min()) {
        return;
    }
    const auto loc = v.location();
    const std::string& line = loc.line_str();
    std::string written = loc.column() >= 1 && loc.column() - 1 < line.size()
                              ? line.substr(loc.column() - 1, loc.region())
                              : std::string();
    std::string digits;
    for (char ch : written) {
        if (ch != '_') {
            digits += ch;
        }
    }
    long long exact = 0;
    const char* first = digits.data() + (digits.size() > 0 && digits[0] == '+' ? 1 : 0);
    const auto r = std::from_chars(first, digits.data() + digits.size(), exact);
    if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) {
        return; // the limit itself, written out
    }
    fail_at(v, key, "the integer " + (written.empty() ? std::string("given") : written) +
                        " lies outside the 64-bit range");
}

// One section of the document: the table and its own location.
struct Section {
    std::string name;
    const Value* table = nullptr; // nullptr when the section is absent
    std::string where;            // "run.toml:4", or "run.toml" when absent

    const Value* find(const std::string& key) const
    {
        if (table == nullptr) {
            return nullptr;
        }
        const auto& t = table->as_table();
        const auto it = t.find(key);
        return it == t.end() ? nullptr : &it->second;
    }
    std::string full(const std::string& key) const { return name + "." + key; }

    std::optional<double> number(const std::string& key) const
    {
        const Value* v = find(key);
        if (v == nullptr) {
            return std::nullopt;
        }
        double x = 0.0;
        if (v->is_integer()) {
            x = static_cast<double>(v->as_integer());
        } else if (v->is_floating()) {
            x = v->as_floating();
        } else {
            fail_at(*v, full(key), "expected a number, got " + type_name(*v));
        }
        if (!std::isfinite(x)) {
            fail_at(*v, full(key), "must be a finite number, got " + number_text(x));
        }
        return x;
    }
    std::optional<long long> integer(const std::string& key) const
    {
        const Value* v = find(key);
        if (v == nullptr) {
            return std::nullopt;
        }
        if (!v->is_integer()) {
            fail_at(*v, full(key), "expected an integer, got " + type_name(*v));
        }
        check_integer_range(*v, full(key));
        return static_cast<long long>(v->as_integer());
    }
    std::optional<bool> boolean(const std::string& key) const
    {
        const Value* v = find(key);
        if (v == nullptr) {
            return std::nullopt;
        }
        if (!v->is_boolean()) {
            fail_at(*v, full(key), "expected true or false, got " + type_name(*v));
        }
        return v->as_boolean();
    }
    std::optional<std::string> string(const std::string& key) const
    {
        const Value* v = find(key);
        if (v == nullptr) {
            return std::nullopt;
        }
        if (!v->is_string()) {
            fail_at(*v, full(key), "expected a string, got " + type_name(*v));
        }
        return v->as_string().str;
    }
    [[noreturn]] void fail(const std::string& key, const std::string& what) const
    {
        if (const Value* v = find(key)) {
            fail_at(*v, full(key), what);
        }
        throw InputError(where + ": key " + full(key) + ": " + what);
    }
};

Section section(const Value& doc, const std::string& name, const std::string& file)
{
    Section s{name, nullptr, file};
    const auto& top = doc.as_table();
    if (const auto it = top.find(name); it != top.end()) {
        s.table = &it->second;
        s.where = origin(it->second);
    }
    return s;
}

// Unknown sections and keys, and sections that are not tables; the first in
// file order is reported.
void refuse_unknown(const Value& doc)
{
    struct Bad {
        const Value* v;
        std::string key, what;
    };
    std::vector<Bad> bad;
    for (const auto& [name, v] : doc.as_table()) {
        const auto known = known_keys.find(name);
        if (known == known_keys.end()) {
            bad.push_back({&v, name, "unknown section or key (sections: model, grid, solver, eliashberg, sweep, output)"});
            continue;
        }
        if (!v.is_table()) {
            bad.push_back({&v, name, "expected a table [" + name + "], got " + type_name(v)});
            continue;
        }
        for (const auto& [key, w] : v.as_table()) {
            if (known->second.count(key) == 0) {
                std::string list;
                for (const auto& k : known->second) {
                    list += (list.empty() ? "" : ", ") + k;
                }
                bad.push_back({&w, name + "." + key, "unknown key (" + name + " takes " + list + ")"});
            }
        }
    }
    if (bad.empty()) {
        return;
    }
    const auto first = std::min_element(bad.begin(), bad.end(), [](const Bad& a, const Bad& b) {
        const auto la = a.v->location(), lb = b.v->location();
        return std::pair(la.file_name().rfind(set_prefix, 0) == 0, la.line()) <
               std::pair(lb.file_name().rfind(set_prefix, 0) == 0, lb.line());
    });
    fail_at(*first->v, first->key, first->what);
}

// At most `room` bytes of `text` for a message, cut before a UTF-8
// continuation byte and marked "..." when cut.
std::string excerpt(const std::string& text, std::size_t room = 40)
{
    if (text.size() <= room) {
        return text;
    }
    std::size_t end = room;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end) + "...";
}

// The end (one past) of the TOML string that opens at text[i] (a " or '):
// basic "..." with backslash escapes, literal '...', and the multi-line
// forms """...""" and '''...''', which may hold one or two of their quote
// characters right before the closing three (so a run of up to five quotes
// closes them). A one-line string ends at the end of its line at the latest,
// so that an unclosed one hides nothing after it. `line` counts the newlines
// passed.
std::size_t string_end(const std::string& text, std::size_t i, int& line)
{
    const char q = text[i];
    const std::size_t n = text.size();
    if (i + 2 < n && text[i + 1] == q && text[i + 2] == q) {
        std::size_t j = i + 3;
        while (j < n) {
            if (q == '"' && text[j] == '\\' && j + 1 < n) {
                line += text[j + 1] == '\n' ? 1 : 0;
                j += 2;
                continue;
            }
            if (text[j] == q && j + 2 < n && text[j + 1] == q && text[j + 2] == q) {
                std::size_t run = 3;
                while (j + run < n && run < 5 && text[j + run] == q) {
                    ++run;
                }
                return j + run;
            }
            line += text[j] == '\n' ? 1 : 0;
            ++j;
        }
        return n;
    }
    std::size_t j = i + 1;
    while (j < n && text[j] != q && text[j] != '\n') {
        j += (q == '"' && text[j] == '\\' && j + 1 < n && text[j + 1] != '\n') ? 2 : 1;
    }
    return j < n && text[j] == q ? j + 1 : j;
}

// Lines of at most limits::longest_line bytes: toml11 looks through a value's
// whole line for comments once per value, so a line of many values takes
// time quadratic in its length (measured: 64 KB of hopping terms on one line
// 0.36 s, 256 KB 5.1 s; the same 4 MB over one term per line 2.8 s).
template <class Where>
void check_line_lengths(const std::string& text, const Where& where)
{
    std::size_t start = 0;
    for (int line = 1; start <= text.size(); ++line) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end - start > limits::longest_line) {
            throw InputError(where(line) + ": a line of " + std::to_string(end - start) + " bytes, more than " +
                             numcore::size_text(limits::longest_line) +
                             "; write long arrays over several lines (one item a line)");
        }
        start = end + 1;
    }
}

// Kept with toml11 rather than a parser that bounds its own nesting: every
// reader of the input works on toml11's values and their locations (some 46
// uses here), while this scanner is one pass over the text (a 4 MB input is
// read and scanned in 0.05 s) and needs only TOML's four string forms and
// comments to be right.
//
// What the parser would recurse on, found on the raw text before it sees it
// (toml11 recurses once per level of arrays and inline tables, and takes
// time quadratic in the parts of a dotted key): arrays and inline tables
// nested deeper than limits::deepest_nesting, and dotted keys or table
// headers of more than limits::longest_dotted_key parts. Strings (all four
// forms) and comments are skipped. `where(line)` names the place, `key` the
// key the value belongs to (for a --set value).
template <class Where>
void check_nesting(const std::string& text, const Where& where, std::string key)
{
    int depth = 0;
    int line = 1;
    int dots = 0;        // in the current run of key-like text (bare words, strings, dots)
    std::string section;
    std::string pending; // the text since the last line start, at depth 0 (its start)
    const auto is_key_char = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '+' || c == ':' || c == ' ' || c == '\t';
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            dots = 0;
            if (depth == 0) {
                pending.clear();
            }
            continue;
        }
        if (c == '#') {
            while (i + 1 < text.size() && text[i + 1] != '\n') {
                ++i;
            }
            continue;
        }
        if (c == '"' || c == '\'') {
            const std::size_t end = string_end(text, i, line);
            if (depth == 0 && pending.size() < 256) {
                pending += text.substr(i, std::min<std::size_t>(end - i, 256));
            }
            i = end - 1;
            continue;
        }
        if (c == '.') {
            if (++dots >= limits::longest_dotted_key) {
                throw InputError(where(line) + ": a dotted key or table header of more than " +
                                 std::to_string(limits::longest_dotted_key) + " parts");
            }
        } else if (!is_key_char(c)) {
            dots = 0;
        }
        if (depth == 0 && c == '=') {
            std::string k = pending;
            k.erase(0, k.find_first_not_of(" \t"));
            k.erase(k.find_last_not_of(" \t") + 1);
            key = section.empty() ? k : section + "." + k;
        }
        if (c == '[' || c == '{') {
            if (depth == 0 && c == '[' && pending.find_first_not_of(" \t") == std::string::npos) {
                // A table header [name] or [[name]]: its name is the section.
                const std::size_t end = text.find_first_of("]\n", i);
                std::string header = text.substr(i, std::min<std::size_t>(
                                                        end == std::string::npos ? text.size() - i : end - i, 256));
                header.erase(0, header.find_first_not_of("[ \t"));
                header.erase(header.find_last_not_of(" \t") + 1);
                section = header;
            }
            if (++depth > limits::deepest_nesting) {
                throw InputError(where(line) + ": key " + excerpt(key) + ": values nested deeper than " +
                                 std::to_string(limits::deepest_nesting) + " levels (arrays or inline tables)");
            }
            continue;
        }
        if (c == ']' || c == '}') {
            depth = depth > 0 ? depth - 1 : 0;
            continue;
        }
        if (depth == 0 && pending.size() < 256) {
            pending += c;
        }
    }
}

// "section.key=value": the value parsed as TOML, or taken as a plain string.
void apply_override(Value& doc, const std::string& text)
{
    // Names the value in messages and locations: the whole of a short one.
    const std::string label = set_prefix + excerpt(text, 80);
    if (text.size() > limits::largest_input) {
        throw InputError(label + ": the value is " + std::to_string(text.size()) + " bytes, more than " +
                         numcore::size_text(limits::largest_input) + " (an input takes a few kilobytes)");
    }
    const auto eq = text.find('=');
    const std::string path = text.substr(0, eq);
    const auto dot = path.find('.');
    if (eq == std::string::npos || dot == std::string::npos || dot == 0 || dot + 1 == path.size() ||
        path.find('.', dot + 1) != std::string::npos) {
        throw InputError(label + ": expected section.key=value, e.g. --set model.U=3.5");
    }
    const std::string name = path.substr(0, dot), key = path.substr(dot + 1);
    const std::string raw = text.substr(eq + 1);
    if (known_keys.count(name) == 0) {
        throw InputError(label + ": key " + path +
                         ": unknown section (sections: model, grid, solver, eliashberg, sweep, output)");
    }
    check_line_lengths(raw, [&](int) { return label; });
    check_nesting(raw, [&](int) { return label; }, path);
    Value value;
    try {
        std::istringstream in("x = " + raw);
        value = toml::parse(in, label).at("x");
    } catch (const std::exception&) {
        // Not a TOML value (e.g. a bare file name): a plain string, kept with
        // its --set location through a one-line literal string.
        std::istringstream quoted("x = '''" + raw + "'''");
        try {
            value = toml::parse(quoted, label).at("x");
        } catch (const std::exception&) {
            throw InputError(label + ": key " + path + ": the value is neither TOML nor a plain string");
        }
    }
    auto& top = doc.as_table();
    auto it = top.find(name);
    if (it == top.end()) {
        it = top.emplace(name, toml::table{}).first;
    } else if (!it->second.is_table()) {
        throw InputError(label + ": key " + name + ": is " + type_name(it->second) + " in the input, not a table");
    }
    it->second.as_table()[key] = value;
}

Value parse_document(const std::string& text, const std::string& name)
{
    check_line_lengths(text, [&](int line) { return name + ":" + std::to_string(line); });
    check_nesting(text, [&](int line) { return name + ":" + std::to_string(line); }, std::string("(top level)"));
    std::istringstream in(text);
    try {
        Value doc = toml::parse(in, name);
        if (!doc.is_table()) {
            throw InputError(name + ": the input is not a TOML table");
        }
        return doc;
    } catch (const toml::syntax_error& e) {
        // toml11 draws a picture of the line; one line of it is the reason.
        std::string reason = e.what();
        reason = reason.substr(0, reason.find('\n'));
        if (reason.rfind("[error] ", 0) == 0) {
            reason = reason.substr(8);
        }
        throw InputError(name + ":" + std::to_string(e.location().line()) + ": not valid TOML: " + reason);
    }
}

// A Cartesian vector [x, y] of two finite numbers.
numcore::lattice::Vector2 read_vector(const Section& s, const std::string& key)
{
    const Value* v = s.find(key);
    if (!v->is_array() || v->as_array().size() != 2) {
        fail_at(*v, s.full(key), "expected [x, y], two numbers");
    }
    double xy[2] = {0.0, 0.0};
    for (int i = 0; i < 2; ++i) {
        const Value& e = v->as_array()[std::size_t(i)];
        if (e.is_integer()) {
            xy[i] = double(e.as_integer());
        } else if (e.is_floating()) {
            xy[i] = e.as_floating();
        } else {
            fail_at(*v, s.full(key), "expected [x, y], two numbers, got " + type_name(e));
        }
        if (!std::isfinite(xy[i])) {
            fail_at(*v, s.full(key), "must hold finite numbers");
        }
    }
    return {xy[0], xy[1]};
}

// [[R1, R2, t], ...]: integer lattice coordinates and a real hopping.
std::vector<numcore::lattice::Hopping> read_hopping_list(const Section& s)
{
    const Value* v = s.find("hopping");
    const std::string key = s.full("hopping");
    if (!v->is_array() || v->as_array().empty()) {
        fail_at(*v, key, "expected a non-empty array of [R1, R2, t]");
    }
    std::vector<numcore::lattice::Hopping> list;
    for (const Value& e : v->as_array()) {
        if (!e.is_array() || e.as_array().size() != 3 || !e.as_array()[0].is_integer() ||
            !e.as_array()[1].is_integer() || !(e.as_array()[2].is_integer() || e.as_array()[2].is_floating())) {
            fail_at(e, key, "expected [R1, R2, t] with integers R1, R2 and a number t");
        }
        const auto& a = e.as_array();
        const long long r1 = a[0].as_integer(), r2 = a[1].as_integer();
        const double t = a[2].is_integer() ? double(a[2].as_integer()) : a[2].as_floating();
        const long long range = numcore::lattice::largest_hopping_range;
        if (std::llabs(r1) > range || std::llabs(r2) > range) {
            fail_at(e, key, "|R1| and |R2| must be at most " + std::to_string(range));
        }
        try {
            numcore::validate::check_hopping(key, "|t(R)| at R = (" + std::to_string(r1) + ", " +
                                                      std::to_string(r2) + ")", t);
        } catch (const numcore::validate::Refusal& r) {
            fail_at(e, key, r.reason());
        }
        list.push_back({int(r1), int(r2), t});
    }
    return list;
}

// The band as a lattice and hoppings, when [model] gives more than the
// square's t, tp shorthand.
void read_band(const Section& s, RunConfig& c)
{
    const bool listed = s.find("hopping") != nullptr;
    const bool wannier = s.find("wannier90_hr") != nullptr;
    const bool preset = s.find("lattice") != nullptr;
    const bool vectors = s.find("a1") != nullptr || s.find("a2") != nullptr;
    if (listed && wannier) {
        s.fail(given_later(*s.find("hopping"), *s.find("wannier90_hr")) ? "hopping" : "wannier90_hr",
               "give either a hopping list or a Wannier90 file, not both");
    }
    if (listed || wannier) {
        for (const char* shorthand : {"t", "tp"}) {
            if (s.find(shorthand) != nullptr) {
                s.fail(shorthand, std::string("the square's shorthand ") + shorthand +
                                      " cannot stand beside a hopping list or a Wannier90 file");
            }
        }
    }
    if (preset && vectors) {
        s.fail(s.find("a1") ? "a1" : "a2", "give either lattice or the primitive vectors a1, a2, not both");
    }
    if (vectors && (s.find("a1") == nullptr || s.find("a2") == nullptr)) {
        s.fail(s.find("a1") ? "a2" : "a1", "missing: a1 and a2 are given together");
    }
    std::string name = "square";
    if (preset) {
        name = s.string("lattice").value();
        if (name != "square" && name != "triangular" && name != "rectangular") {
            s.fail("lattice", "unknown lattice \"" + name + "\" (lattices: square, triangular, rectangular)");
        }
    }
    const auto ratio = s.number("ratio");
    if (ratio && name != "rectangular") {
        s.fail("ratio", "is the side ratio of lattice = \"rectangular\" only");
    }
    if (name == "rectangular" && !ratio) {
        s.fail("lattice", "the rectangular lattice needs its side ratio |a2| / |a1| (key ratio)");
    }
    if (ratio && !(*ratio > 0.0 && *ratio <= 1e3 && *ratio >= 1e-3)) {
        s.fail("ratio", "must lie in [1e-3, 1e3], got " + number_text(*ratio));
    }
    if (listed && !preset && !vectors) {
        s.fail("hopping", "a hopping list needs its lattice: give lattice = \"square\" | \"triangular\" | "
                          "\"rectangular\", or the primitive vectors a1, a2");
    }
    if (!listed && !wannier) {
        if ((preset && name != "square") || vectors) {
            s.fail(preset ? "lattice" : "a1", "a lattice other than the square's own needs its band: give "
                                              "hopping = [[R1, R2, t], ...] or wannier90_hr");
        }
        return; // the square's t, tp: the built-in band, as before
    }
    numcore::flex::BandModel band;
    try {
        band.lattice = vectors ? numcore::lattice::make_lattice(read_vector(s, "a1"), read_vector(s, "a2"))
                               : numcore::lattice::lattice_preset(name, ratio.value_or(1.0));
    } catch (const std::invalid_argument& e) {
        s.fail(vectors ? "a2" : "lattice", e.what());
    }
    if (listed) {
        const Value* v = s.find("hopping");
        try {
            band.hoppings = numcore::lattice::make_hoppings(read_hopping_list(s), "the hopping list");
        } catch (const std::invalid_argument& e) {
            fail_at(*v, s.full("hopping"), e.what());
        }
    } else {
        const Value* v = s.find("wannier90_hr");
        const std::string file = s.string("wannier90_hr").value();
        if (file.empty()) {
            fail_at(*v, s.full("wannier90_hr"), "the file name is empty");
        }
        // Relative to the input file's folder (a --set value: to the working folder).
        fs::path path(file);
        const std::string from = v->location().file_name();
        if (path.is_relative() && from.rfind(set_prefix, 0) != 0) {
            path = fs::path(from).parent_path() / path;
        }
        try {
            band.hoppings = numcore::lattice::read_wannier90_hr(path.string());
        } catch (const std::exception& e) {
            fail_at(*v, s.full("wannier90_hr"), e.what());
        }
        // The file's six decimals: symmetry-related hoppings agree to them.
        band.tolerance = 1e-5;
        for (const auto& h : band.hoppings.terms) {
            try {
                numcore::validate::check_hopping(s.full("wannier90_hr"), "|t(R)| at R = (" +
                                                     std::to_string(h.r1) + ", " + std::to_string(h.r2) + ")", h.t);
            } catch (const numcore::validate::Refusal& r) {
                fail_at(*v, s.full("wannier90_hr"), r.reason());
            }
        }
    }
    c.model.t = 0.0;
    c.model.tp = 0.0;
    c.model.band = band;
}

void read_model(const Section& s, RunConfig& c)
{
    c.model.t = s.number("t").value_or(1.0);
    c.model.tp = s.number("tp").value_or(0.0);
    try {
        numcore::validate::check_hopping("model.t", "|t|", c.model.t);
        numcore::validate::check_hopping("model.tp", "|tp|", c.model.tp);
    } catch (const numcore::validate::Refusal& r) {
        s.fail(r.key().substr(6), r.reason());
    }
    read_band(s, c);
    if (const auto u = s.number("U")) {
        if (*u < 0.0) {
            s.fail("U", "must be >= 0 (repulsive Hubbard model), got " + number_text(*u));
        }
        c.model.U = *u;
    } else {
        s.fail("U", "missing: give the interaction U");
    }
    const auto n = s.number("n");
    const auto mu = s.number("mu");
    if (n && mu) {
        const bool mu_later = given_later(*s.find("mu"), *s.find("n"));
        s.fail(mu_later ? "mu" : "n", "give either the density n or the chemical potential mu, not both");
    }
    if (!n && !mu) {
        s.fail("n", "missing: give the density n (0 < n < 2) or the chemical potential mu");
    }
    if (n && !(*n > 0.0 && *n < 2.0)) {
        s.fail("n", "the density (both spins) must lie in (0, 2), got " + number_text(*n));
    }
    c.model.density = n;
    c.model.mu = mu;
}

void read_size(const Section& s, const std::string& key, int& out)
{
    const auto v = s.integer(key);
    if (!v) {
        s.fail(key, "missing: give the " + std::string(key == "L" ? "lattice side L" : "fermionic frequency count N"));
    }
    try {
        if (key == "L") {
            numcore::validate::check_side(*v, "");
        } else {
            numcore::validate::check_frequencies(*v);
        }
    } catch (const numcore::validate::Refusal& r) {
        s.fail(key, r.reason());
    }
    out = static_cast<int>(*v);
}

// basis = "matsubara" with N, or "dlr" with eps and omega_max (checked
// against the band and the temperatures in check_ranges). Without a basis
// key the grid is the DLR, unless N is given: files written for the uniform
// grid keep meaning what they meant.
void read_basis(const Section& g, RunConfig& c)
{
    if (const auto b = g.string("basis")) {
        c.basis = *b;
        if (c.basis != "matsubara" && c.basis != "dlr") {
            g.fail("basis", "expected \"matsubara\" or \"dlr\", got \"" + c.basis + "\"");
        }
    } else {
        c.basis = g.find("N") != nullptr ? "matsubara" : "dlr";
    }
    if (c.basis == "matsubara") {
        for (const char* key : {"eps", "omega_max"}) {
            if (g.find(key) != nullptr) {
                g.fail(key, std::string(key) + " belongs to basis = \"dlr\" (this grid is \"matsubara\")");
            }
        }
        read_size(g, "N", c.model.frequencies);
        return;
    }
    if (g.find("N") != nullptr) {
        g.fail("N", "N belongs to basis = \"matsubara\": the DLR's nodes follow from eps and omega_max");
    }
    c.model.frequencies = 2;
    if (const auto eps = g.number("eps")) {
        try {
            numcore::validate::check_dlr_eps(*eps);
        } catch (const numcore::validate::Refusal& r) {
            g.fail("eps", r.reason());
        }
        c.dlr_eps = *eps;
    }
    if (const auto w = g.number("omega_max")) {
        if (!(std::isfinite(*w) && *w > 0.0)) {
            g.fail("omega_max", "must be a positive finite energy, got " + number_text(*w));
        }
        c.dlr_omega_max = *w;
    }
}

// L = 64 (the square grid 64 x 64) or L = [L1, L2] (momenta along b1, b2);
// each side an FFT length. [L, L] is the square grid.
void read_sides(const Section& g, RunConfig& c)
{
    const Value* v = g.find("L");
    c.model.side2 = 0;
    if (v == nullptr || !v->is_array()) {
        read_size(g, "L", c.model.side);
        return;
    }
    const auto& a = v->as_array();
    if (a.size() != 2) {
        fail_at(*v, g.full("L"), "expected the side L or the two sides [L1, L2], got an array of " +
                                     std::to_string(a.size()) + " values");
    }
    int sides[2] = {0, 0};
    for (std::size_t i = 0; i < 2; ++i) {
        const Value& e = a[i];
        const std::string which = "side L" + std::to_string(i + 1);
        if (!e.is_integer()) {
            fail_at(e, g.full("L"), which + ": expected an integer, got " + type_name(e));
        }
        check_integer_range(e, g.full("L"));
        const long long x = static_cast<long long>(e.as_integer());
        try {
            numcore::validate::check_side(x, which);
        } catch (const numcore::validate::Refusal& r) {
            fail_at(e, g.full("L"), r.reason());
        }
        sides[i] = static_cast<int>(x);
    }
    c.model.side = sides[0];
    c.model.side2 = sides[1] == sides[0] ? 0 : sides[1];
}

// "L = 64" or "L1 x L2 = 48 x 32", for messages.
std::string sides_text(const numcore::flex::Parameters& p)
{
    const int l2 = numcore::flex::second_side(p);
    return l2 == p.side ? "L = " + std::to_string(p.side)
                        : "L1 x L2 = " + std::to_string(p.side) + " x " + std::to_string(l2);
}

// "64 x 64", for messages.
std::string grid_text(const numcore::flex::Parameters& p)
{
    return std::to_string(p.side) + " x " + std::to_string(numcore::flex::second_side(p));
}

void read_grid_and_sweep(const Section& g, const Section& sw, RunConfig& c)
{
    read_sides(g, c);
    read_basis(g, c);
    const auto T = g.number("T");
    const auto beta = g.number("beta");
    if (T && beta) {
        const bool beta_later = given_later(*g.find("beta"), *g.find("T"));
        g.fail(beta_later ? "beta" : "T", "give either the temperature T or beta = 1/T, not both");
    }
    if (T && !(*T > 0.0)) {
        g.fail("T", "the temperature must be > 0, got " + number_text(*T));
    }
    if (beta && !(*beta > 0.0)) {
        g.fail("beta", "beta must be > 0, got " + number_text(*beta));
    }
    if (const Value* list = sw.find("T")) {
        if (!list->is_array()) {
            fail_at(*list, "sweep.T", "expected an array of temperatures, got " + type_name(*list));
        }
        const auto& a = list->as_array();
        if (a.empty()) {
            fail_at(*list, "sweep.T", "the list of temperatures is empty");
        }
        for (const auto& e : a) {
            double x = 0.0;
            if (e.is_integer()) {
                x = static_cast<double>(e.as_integer());
            } else if (e.is_floating()) {
                x = e.as_floating();
            } else {
                fail_at(*list, "sweep.T", "expected numbers, got " + type_name(e));
            }
            if (!(std::isfinite(x) && x > 0.0)) {
                fail_at(*list, "sweep.T", "every temperature must be > 0 and finite, got " + number_text(x));
            }
            if (std::find(c.temperatures.begin(), c.temperatures.end(), x) != c.temperatures.end()) {
                fail_at(*list, "sweep.T", "temperature " + number_text(x) + " appears twice");
            }
            c.temperatures.push_back(x);
        }
    } else if (T) {
        c.temperatures = {*T};
    } else if (beta) {
        c.temperatures = {1.0 / *beta};
    } else {
        g.fail("T", "missing: give the temperature T, or beta, or a list [sweep] T");
    }
    c.model.temperature = c.temperatures.front();
}

// A key renamed in this release: the new name, or the old one with one note
// on stderr (kept in RunConfig::notes); both together are refused.
const Value* renamed(const Section& s, const std::string& now, const std::string& old, RunConfig& c)
{
    const Value* v_new = s.find(now);
    const Value* v_old = s.find(old);
    if (v_new != nullptr && v_old != nullptr) {
        s.fail(given_later(*v_old, *v_new) ? old : now,
               "give either " + now + " or its old name " + old + ", not both");
    }
    if (v_old != nullptr) {
        c.notes.push_back("flex: note: " + origin(*v_old) + ": [" + s.name + "] " + old + " is now " + now +
                          "; the old name is read for this release");
    }
    return v_new != nullptr ? v_new : v_old;
}

std::string name_of(const Section& s, const Value* v, const std::string& now, const std::string& old)
{
    return v == s.find(now) ? now : old;
}

// The library's reason for a refused value, blamed on `key` of `s`.
template <class F>
void judged(const Section& s, const std::string& key, F&& check)
{
    try {
        check();
    } catch (const numcore::validate::Refusal& r) {
        s.fail(key, r.reason());
    }
}

// tolerance and max_iterations of [solver] or [eliashberg], under either name.
void read_stop(const Section& s, RunConfig& c, double& tolerance, int& iterations)
{
    if (const Value* v = renamed(s, "tolerance", "tol", c)) {
        const std::string key = name_of(s, v, "tolerance", "tol");
        const double tol = s.number(key).value();
        judged(s, key, [&] { numcore::validate::check_tolerance(s.full("tolerance"), tol); });
        tolerance = tol;
    }
    if (const Value* v = renamed(s, "max_iterations", "max_iter", c)) {
        const std::string key = name_of(s, v, "max_iterations", "max_iter");
        const long long m = s.integer(key).value();
        judged(s, key, [&] { numcore::validate::check_iterations(s.full("max_iterations"), m); });
        iterations = static_cast<int>(m);
    }
}

void read_solver(const Section& s, RunConfig& c)
{
    read_stop(s, c, c.solver.tolerance, c.solver.max_iterations);
    // mixing: the kind ("anderson" | "linear"); a number there is the old
    // name of mixing_weight, and mixing_kind the old name of the kind.
    const Value* mixing = s.find("mixing");
    const bool mixing_is_weight = mixing != nullptr && (mixing->is_integer() || mixing->is_floating());
    const Value* weight = s.find("mixing_weight");
    if (mixing_is_weight && weight != nullptr) {
        s.fail(given_later(*mixing, *weight) ? "mixing" : "mixing_weight",
               "give either mixing_weight or its old name, a number as mixing, not both");
    }
    if (mixing_is_weight) {
        c.notes.push_back("flex: note: " + origin(*mixing) +
                          ": [solver] mixing as a number is now mixing_weight; the old name is read for this release");
        weight = mixing;
    }
    if (weight != nullptr) {
        const std::string key = mixing_is_weight ? "mixing" : "mixing_weight";
        const double w = s.number(key).value();
        judged(s, key, [&] {
            numcore::flex::Settings probe;
            probe.mixing_weight = w;
            numcore::validate::check_settings(probe);
        });
        c.solver.mixing_weight = w;
    }
    const Value* kind_value = nullptr;
    std::string kind_key;
    if (mixing != nullptr && !mixing_is_weight) {
        kind_value = mixing;
        kind_key = "mixing";
        if (s.find("mixing_kind") != nullptr) {
            s.fail(given_later(*s.find("mixing_kind"), *mixing) ? "mixing_kind" : "mixing",
                   "give either mixing or its old name mixing_kind, not both");
        }
    } else if (const Value* old = s.find("mixing_kind")) {
        kind_value = old;
        kind_key = "mixing_kind";
        c.notes.push_back("flex: note: " + origin(*old) +
                          ": [solver] mixing_kind is now mixing; the old name is read for this release");
    }
    if (kind_value != nullptr) {
        const std::string kind = s.string(kind_key).value();
        if (kind == "anderson") {
            c.solver.mixing = numcore::flex::Mixing::anderson;
        } else if (kind == "linear") {
            c.solver.mixing = numcore::flex::Mixing::linear;
        } else {
            s.fail(kind_key, "expected \"anderson\" or \"linear\", got \"" + kind + "\"");
        }
    }
    if (const auto d = s.integer("anderson_depth")) {
        judged(s, "anderson_depth", [&] { numcore::validate::check_anderson_depth(*d); });
        c.solver.anderson_depth = static_cast<int>(*d);
    }
    if (const auto h = s.number("stoner_limit")) {
        numcore::flex::Settings probe;
        probe.stoner_limit = *h;
        judged(s, "stoner_limit", [&] { numcore::validate::check_settings(probe); });
        c.solver.stoner_limit = *h;
    }
    if (const auto h = s.number("stoner_limit_final")) {
        numcore::flex::Settings probe;
        probe.stoner_limit = c.solver.stoner_limit;
        probe.stoner_limit_final = *h;
        judged(s, "stoner_limit_final", [&] { numcore::validate::check_settings(probe); });
        c.solver.stoner_limit_final = *h;
    }
    if (const auto secant = s.string("hold_secant")) {
        if (*secant == "log_distance") {
            c.solver.hold_secant = numcore::flex::HoldSecant::log_distance;
        } else if (*secant == "inverse_distance") {
            c.solver.hold_secant = numcore::flex::HoldSecant::inverse_distance;
        } else {
            s.fail("hold_secant", "expected \"log_distance\" or \"inverse_distance\", got \"" + *secant + "\"");
        }
    }
    if (const auto sym = s.boolean("symmetrise")) {
        c.solver.symmetrise = *sym;
    }
    if (const auto th = s.integer("threads")) {
        judged(s, "threads", [&] { numcore::validate::check_threads(*th); });
        c.solver.threads = static_cast<int>(*th);
    }
}

void read_eliashberg(const Section& s, RunConfig& c)
{
    c.eliashberg = s.boolean("enabled").value_or(false);
    c.eliashberg_settings.threads = c.solver.threads;
    read_stop(s, c, c.eliashberg_settings.tolerance, c.eliashberg_settings.max_iterations);
    if (const Value* list = s.find("channels")) {
        if (!list->is_array()) {
            fail_at(*list, "eliashberg.channels", "expected an array of channel names, got " + type_name(*list));
        }
        for (const auto& e : list->as_array()) {
            if (!e.is_string()) {
                fail_at(*list, "eliashberg.channels", "expected channel names (strings), got " + type_name(e));
            }
            // a name given twice (or two names of one channel) is solved once: check_channels
            c.channels.push_back(e.as_string().str);
        }
        if (c.channels.empty()) {
            fail_at(*list, "eliashberg.channels", "the list of channels is empty");
        }
    }
    // Checked against the band's point group, and the default (every channel
    // it has) filled in, once the grid is known (check_channels).
}

// The channels against those the band's group has (any of its names, as the
// library takes them); without a list, all of them. Two names of one channel
// are solved once, under the first, with a note.
void check_channels(const Section& s, const numcore::flex::Band& band, RunConfig& c)
{
    const std::vector<std::string> offered = numcore::eliashberg::channel_names(band);
    const Value* list = s.find("channels");
    if (list == nullptr) {
        c.channels = offered;
        return;
    }
    for (const std::string& name : c.channels) {
        try {
            (void)numcore::eliashberg::describe_channel(band, name);
        } catch (const std::invalid_argument&) {
            std::string names;
            for (const std::string& k : offered) {
                names += (names.empty() ? "" : ", ") + k;
            }
            const bool square_grid = band.lattice.side1 == band.lattice.side2;
            fail_at(*list, "eliashberg.channels",
                    "unknown channel \"" + name + "\" (channels: " + names + "; the band's point group is " +
                        band.symmetry.name +
                        (square_grid ? std::string()
                                     : " on the " + std::to_string(band.lattice.side1) + " x " +
                                           std::to_string(band.lattice.side2) +
                                           " grid, whose sides differ: operations that swap the axes are lost") +
                        "; its representations' and rows' names are taken too)");
        }
    }
    const numcore::eliashberg::ChannelSelection chosen = numcore::eliashberg::select_channels(band, c.channels);
    for (std::size_t i = 0; i < c.channels.size(); ++i) {
        const std::string& first = chosen.names[chosen.of_asked[i]];
        if (first != c.channels[i] || std::count(c.channels.begin(), c.channels.begin() + std::ptrdiff_t(i), first) > 0) {
            std::cerr << "flex: note: " << origin(*list) << ": eliashberg.channels: \"" << c.channels[i]
                      << "\" is the channel \"" << first << "\" named before; it is solved once, as \"" << first
                      << "\"\n";
        }
    }
    c.channels = chosen.names;
}

void read_output(const Section& s, RunConfig& c)
{
    if (const auto file = s.string("file")) {
        if (file->empty() || file->back() == '/' || file->find('\0') != std::string::npos ||
            file->find('\n') != std::string::npos) {
            s.fail("file", "expected the name of a file, got \"" + *file + "\"");
        }
        c.output_file = *file;
    }
    const fs::path path(c.output_file);
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        s.fail("file", "\"" + c.output_file + "\" is a folder, not a file");
    }
    const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    if (!fs::is_directory(parent, ec)) {
        s.fail("file", "the folder \"" + parent.string() + "\" of \"" + c.output_file + "\" does not exist");
    }
    if (const auto every = s.integer("checkpoint_every")) {
        if (*every < 0 || *every > 1000000) {
            s.fail("checkpoint_every", "must lie in 0..1000000 (0: only on a signal), got " + std::to_string(*every));
        }
        c.checkpoint_every = static_cast<int>(*every);
    }
    c.pictures = s.boolean("pictures").value_or(true);
}

// The memory budget: three quarters of the physical memory, and under an
// address-space limit (ulimit -v) that limit less what the program's code,
// thread stacks and allocator arenas take (256 MiB allowed for them).
std::pair<std::size_t, std::string> memory_budget()
{
    std::size_t budget = numcore::flex::solver_memory_budget();
    std::string why = "3/4 of physical memory";
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const std::size_t reserve = std::size_t(256) << 20;
        const std::size_t as = limit.rlim_cur > 2 * reserve ? limit.rlim_cur - reserve : limit.rlim_cur / 2;
        if (as < budget) {
            budget = as;
            why = "the address-space limit (ulimit -v) less 256 MiB";
        }
    }
    return {budget, why};
}

// The one memory check, before any work: the FLEX stage (the solver's fields and the
// starting state the program hands it) and the pairing stage (its own
// fields and the FLEX solution it works on), whichever is larger.
void check_memory(const Section& grid, const RunConfig& c)
{
    const numcore::flex::Parameters& p = c.model;
    // The largest fields of the run: N on the uniform grid, the DLR's node
    // count at the lowest temperature (its shape: r fermionic and bosonic
    // slices, 2r time slices, dlr_representation.hpp).
    const std::size_t slices = largest_field_slices(c);
    const std::size_t sites = std::size_t(c.model.side) * std::size_t(numcore::flex::second_side(c.model));
    const std::size_t values = sites * slices;
    const std::size_t complex_field = values * sizeof(numcore::Complex);
    std::size_t solver_bytes = 0;
    if (c.basis == "dlr") {
        numcore::flex::FieldShape shape;
        shape.sites = sites;
        shape.fermion_slices = slices;
        shape.boson_slices = slices;
        shape.time_slices = 2 * slices;
        solver_bytes = numcore::flex::solver_memory_bytes(shape, c.solver);
    } else {
        solver_bytes = numcore::flex::solver_memory_bytes(p, c.solver);
    }
    const std::size_t flex_stage = solver_bytes + complex_field;
    std::size_t pairing_stage = 0;
    if (c.eliashberg) {
        const std::size_t solution = 2 * complex_field + 3 * values * sizeof(double);
        pairing_stage = solution + numcore::eliashberg::memory_bytes(c.model.side, numcore::flex::second_side(c.model),
                                                                     int(slices), c.eliashberg_settings,
                                                                     c.channel_parities);
        if (c.odd_any_symmetry) {
            // odd channels of any symmetry take a second time field
            pairing_stage += sites * (2 * slices + 1) * sizeof(double);
        }
    }
    const auto [budget, why] = memory_budget();
    if (std::max(flex_stage, pairing_stage) <= budget) {
        return;
    }
    const auto gib = [](std::size_t b) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.3g", double(b) / double(std::size_t(1) << 30));
        return std::string(buf);
    };
    std::string message = "flex solver: " + sides_text(c.model) +
                          (c.basis == "dlr" ? ", DLR nodes r = " : ", N = ") + std::to_string(slices) + " needs " + std::to_string(flex_stage) + " bytes (" +
                          gib(flex_stage) + " GiB) for the FLEX stage";
    if (c.eliashberg) {
        message += " and " + std::to_string(pairing_stage) + " bytes (" + gib(pairing_stage) +
                   " GiB) for the pairing stage";
    }
    message += ", more than the " + std::to_string(budget) + " bytes allowed (" + why + ")";
    throw InputError(grid.where + ": key grid: " + message);
}

// The ranges of config.hpp, each blamed on the key that breaks it; then the
// memory of both stages.
void check_ranges(const Section& model, const Section& grid, const Section& sweep, const Section& eliashberg,
                  RunConfig& c)
{
    const auto& p = c.model;
    const numcore::flex::Grid g{p.side, p.frequencies, 1.0, numcore::flex::second_side(p)};
    numcore::flex::Band band;
    if (p.band) {
        const char* key = model.find("hopping") ? "hopping" : model.find("wannier90_hr") ? "wannier90_hr" : "lattice";
        judged(model, key, [&] {
            numcore::validate::check_hopping_reach(model.full(key), p.band->hoppings, p.side,
                                                   numcore::flex::second_side(p));
        });
        try {
            band = numcore::flex::hopping_band(g, *p.band);
        } catch (const std::invalid_argument& e) {
            model.fail(key, std::string("the band on the ") + grid_text(p) + " grid: " + e.what());
        }
    } else {
        band = numcore::flex::square_band(g, p.t, p.tp);
    }
    c.band_group = band.symmetry.name;
    check_channels(eliashberg, band, c);
    c.channel_parities.clear();
    c.odd_any_symmetry = false;
    for (const std::string& name : c.channels) {
        const numcore::eliashberg::ChannelInfo info = numcore::eliashberg::describe_channel(band, name);
        const bool singlet = info.singlet;
        c.channel_parities.push_back(singlet ? numcore::eliashberg::Channel::s : numcore::eliashberg::Channel::p);
        // odd channels other than the square's p_x row take both sines
        const bool square_px = band.group == numcore::flex::PointGroup::C4v && info.row == "p_x";
        c.odd_any_symmetry = c.odd_any_symmetry || (!singlet && !square_px);
    }
    const double W = band.bandwidth;
    const char* band_key = model.find("hopping") ? "hopping" : model.find("wannier90_hr") ? "wannier90_hr" : "t";
    judged(model, band_key, [&] {
        numcore::validate::check_bandwidth(model.full(band_key),
                                           p.band ? std::string("the band")
                                                  : "the band t = " + number_text(p.t) + ", tp = " + number_text(p.tp),
                                           W, p.side, numcore::flex::second_side(p));
    });
    judged(model, "U", [&] { numcore::validate::check_interaction(p.U, W); });
    if (p.mu) {
        judged(model, "mu", [&] { numcore::validate::check_chemical_potential(*p.mu, W, p.U); });
    }
    if (p.density) {
        judged(model, "n", [&] { numcore::validate::check_density(*p.density); });
    }
    // The temperature's rules are blamed on what gave it: the sweep's list, beta or T.
    const auto blame_temperature = [&](const std::string& what) {
        if (const Value* list = sweep.find("T")) {
            fail_at(*list, "sweep.T", what);
        }
        grid.fail(grid.find("beta") != nullptr ? "beta" : "T", what);
    };
    for (const double T : c.temperatures) {
        try {
            numcore::validate::check_temperature(T, W);
        } catch (const numcore::validate::Refusal& r) {
            blame_temperature(r.reason());
        }
    }
    if (c.basis == "dlr") {
        RunConfig& cc = c;
        const double given = cc.dlr_omega_max;
        for (const double T : c.temperatures) {
            try {
                cc.dlr_omega_max = numcore::validate::check_dlr(cc.dlr_eps, given, T, W, p.U);
            } catch (const numcore::validate::Refusal& r) {
                if (r.key() == "grid.eps") {
                    grid.fail("eps", r.reason());
                }
                if (grid.find("omega_max") != nullptr) {
                    grid.fail("omega_max", r.reason());
                }
                blame_temperature(r.reason());
            }
            cc.dlr_ranks.push_back(std::size_t(numcore::dlr::make_basis(cc.dlr_omega_max / T, cc.dlr_eps).rank));
        }
        cc.solver.representation = numcore::dlr::representation(cc.dlr_omega_max, cc.dlr_eps);
    }
    check_memory(grid, c);
}

} // namespace

std::size_t field_slices(const RunConfig& c, double temperature)
{
    if (c.basis != "dlr") {
        return std::size_t(c.model.frequencies);
    }
    if (c.dlr_ranks.size() == c.temperatures.size()) {
        for (std::size_t i = 0; i < c.temperatures.size(); ++i) {
            if (c.temperatures[i] == temperature) {
                return c.dlr_ranks[i];
            }
        }
    }
    return std::size_t(numcore::dlr::make_basis(c.dlr_omega_max / temperature, c.dlr_eps).rank);
}

std::size_t largest_field_slices(const RunConfig& c)
{
    if (c.basis != "dlr" || c.temperatures.empty()) {
        return std::size_t(c.model.frequencies);
    }
    // r grows with Lambda = omega_max / T: the lowest temperature has the most nodes
    return field_slices(c, *std::min_element(c.temperatures.begin(), c.temperatures.end()));
}

std::shared_ptr<const numcore::flex::Representation> representation_at(const RunConfig& c, double temperature,
                                                                       int threads)
{
    const numcore::flex::Grid g =
        numcore::flex::make_grid(c.model.side, numcore::flex::second_side(c.model), c.model.frequencies, temperature);
    if (c.basis == "dlr") {
        return numcore::dlr::make_representation(g, c.dlr_omega_max, c.dlr_eps, threads);
    }
    return numcore::flex::uniform_matsubara(g, threads);
}

bool allowed_size(long long value, long long largest) { return numcore::validate::allowed_size(value, largest); }

RunConfig parse_config(const std::string& text, const std::string& name, const std::vector<std::string>& overrides)
{
    Value doc = parse_document(text, name);
    for (const auto& o : overrides) {
        apply_override(doc, o);
    }
    refuse_unknown(doc);

    RunConfig c;
    c.input_name = name;
    c.input_text = text;
    c.overrides = overrides;
    const Section grid = section(doc, "grid", name);
    const Section model = section(doc, "model", name);
    const Section sweep = section(doc, "sweep", name);
    c.grid_origin = grid.where;
    read_model(model, c);
    read_grid_and_sweep(grid, sweep, c);
    read_solver(section(doc, "solver", name), c);
    const Section eliashberg = section(doc, "eliashberg", name);
    read_eliashberg(eliashberg, c);
    read_output(section(doc, "output", name), c);
    check_ranges(model, grid, sweep, eliashberg, c);
    return c;
}

RunConfig read_config(const std::string& path, const std::vector<std::string>& overrides)
{
    std::string text;
    try {
        text = numcore::read_regular_file(path, limits::largest_input);
    } catch (const std::runtime_error& e) {
        // "<path>: is a folder" and the like: the path is named once.
        std::string why = e.what();
        if (why.rfind(path + ": ", 0) == 0) {
            why = why.substr(path.size() + 2);
        }
        if (why == "cannot open: no such file") {
            why = "no such file";
        }
        throw InputError(path + ": cannot read the input: " + why);
    }
    RunConfig c = parse_config(text, path, overrides);
    for (const std::string& note : c.notes) {
        std::fprintf(stderr, "%s\n", note.c_str());
    }
    return c;
}

} // namespace flexapp
