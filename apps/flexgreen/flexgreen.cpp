/*
 * Builds a bare propagator and the bubble and exchange fields on a momentum lattice, takes them to
 * real space and imaginary time, and applies a fixed number of Dyson passes to a dressed
 * propagator. The stages communicate only through the nine arrays behind FieldViews, so their
 * order in run_pipeline matters: each reads what an earlier one left there. Overloads taking
 * Fields wrap the same arrays in views and forward to the view versions. The functions at the end
 * turn one frequency of a finished propagator into a text table, in memory or straight to a file.
 */
#include "apps/flexgreen/flexgreen.hpp"

#include <stdexcept>

#include "numcore/model/bosonic_grid.hpp"
#include "numcore/model/self_energy.hpp"
#include "numcore/text/format.hpp"
#include "numcore/text/table_file.hpp"
#include "numcore/transforms/field_transforms.hpp"

namespace flexgreen {

using numcore::lattice_side;

namespace {

// In place to real space, then the imaginary-time image into `time`.
void boson_to_real_space_time(const Model& model, FieldView field, FieldView time)
{
    // The first transform overwrites field, so afterwards it holds real-space values and no longer
    // the momentum-space ones. The second reads that result, so the two cannot be swapped.
    numcore::field_lattice_fft(model, field, -1);
    numcore::boson_field_time_freq(model, time, field, -1);
}

// Checks each array against the model's side and its own third extent: fermions, bosons or times.
// The stages that take a model call it themselves, so they can also be run singly on views made
// elsewhere.
void require_extents(const Model& model, const FieldViews& f)
{
    const numcore::Extents& e = model.extents;
    struct Expected {
        const char* name;
        FieldView field;
        int count;
    };
    for (const Expected& c : {Expected{"green0_field", f.green0_field, e.fermions},
                              Expected{"green0_copy", f.green0_copy, e.fermions},
                              Expected{"green0_time", f.green0_time, e.times},
                              Expected{"green_field", f.green_field, e.fermions},
                              Expected{"green_time", f.green_time, e.times},
                              Expected{"bubble_field", f.bubble_field, e.bosons},
                              Expected{"bubble_time", f.bubble_time, e.times},
                              Expected{"exchange_field", f.exchange_field, e.bosons},
                              Expected{"exchange_time", f.exchange_time, e.times}}) {
        numcore::require_shape("flexgreen pipeline", c.name, c.field, e.side, c.count);
    }
}

} // namespace

// The result owns the storage. The designated initialisers have to follow the order in which the
// members are declared, or the code does not compile.
SizedFields make_fields(const numcore::Extents& e)
{
    return SizedFields{
        .green0_field = numcore::make_fermion_field(e),
        .green0_copy = numcore::make_fermion_field(e),
        .green0_time = numcore::make_time_field(e),
        .green_field = numcore::make_fermion_field(e),
        .green_time = numcore::make_time_field(e),
        .bubble_field = numcore::make_boson_field(e),
        .bubble_time = numcore::make_time_field(e),
        .exchange_field = numcore::make_boson_field(e),
        .exchange_time = numcore::make_time_field(e),
    };
}

// The list is positional and its entries share one type, so exchanging two of them still compiles;
// keep it in the order of the members of FieldViews. The views refer to f, which must outlive
// them.
FieldViews views(Fields& f)
{
    using numcore::view;
    return {view(f.green0_field), view(f.green0_copy), view(f.green0_time),
            view(f.green_field),  view(f.green_time),  view(f.bubble_field),
            view(f.bubble_time),  view(f.exchange_field), view(f.exchange_time)};
}

FieldViews views(SizedFields& f)
{
    using numcore::view;
    return {view(f.green0_field), view(f.green0_copy), view(f.green0_time),
            view(f.green_field),  view(f.green_time),  view(f.bubble_field),
            view(f.bubble_time),  view(f.exchange_field), view(f.exchange_time)};
}

// The bare propagator must be filled before it is shifted, which reads green0_field, and before
// its time image is made, which transforms green0_copy. The bubble and exchange images depend on
// neither, but must exist before the first Dyson pass.
void run_pipeline(const Model& model, const FieldViews& fields)
{
    require_extents(model, fields);
    prepare_bubble_and_exchange(model, fields);
    fill_bare_propagator(model, fields);
    shift_propagator(fields);
    prepare_bare_propagator_time(model, fields);
    // The bare propagator and the two interaction images are passed as const and stay the same in
    // each pass. Only green_field and green_time carry results from one pass to the next,
    // beginning with the shifted propagator.
    for (int pass = 0; pass < dyson_passes; ++pass) {
        numcore::self_energy_dyson_step(model, numcore::as_const(fields.green0_field),
                                        numcore::as_const(fields.green0_time), fields.green_field,
                                        fields.green_time, numcore::as_const(fields.bubble_time),
                                        numcore::as_const(fields.exchange_time));
    }
}

void run_pipeline(const Model& model, Fields& fields) { run_pipeline(model, views(fields)); }

void prepare_bubble_and_exchange(const Model& model, Fields& fields)
{
    prepare_bubble_and_exchange(model, views(fields));
}

void prepare_bubble_and_exchange(const Model& model, const FieldViews& fields)
{
    require_extents(model, fields);
    // One Lindhard sum per bosonic grid point feeds both fields; the grid's
    // energies and Fermi factors are those of dispersion and fermi, bit for bit.
    const numcore::BosonicGrid grid = numcore::make_bosonic_grid(model);
    numcore::fill_bubble_and_exchange(model, grid, fields.bubble_field, fields.exchange_field);
    // The transforms work in place, so both fields must already be filled; running this stage
    // again is possible because the fill comes first.
    boson_to_real_space_time(model, fields.bubble_field, fields.bubble_time);
    boson_to_real_space_time(model, fields.exchange_field, fields.exchange_time);
}

void shift_propagator(const FieldViews& fields)
{
    const int side = fields.green_field.side;
    const int count = fields.green_field.count;
    // There is no model here to check against, so the two arrays are compared with each other; the
    // loops below use green_field's extents to index both.
    if (fields.green0_field.side != side || fields.green0_field.count != count) {
        throw std::invalid_argument("flexgreen pipeline: green_field and green0_field differ in shape");
    }
    for (int x = 0; x < side; ++x) {
        for (int y = 0; y < side; ++y) {
            // x times 0.1 first: at x = y = 3 the shift is 0.9000000000000001.
            const double shift = (x * 0.1) * y;
            for (int n = 0; n < count; ++n) {
                fields.green_field(x, y, n) = fields.green0_field(x, y, n) + shift;
            }
        }
    }
}

void shift_propagator(Fields& fields) { shift_propagator(views(fields)); }

void prepare_bare_propagator_time(const Model& model, const FieldViews& fields)
{
    require_extents(model, fields);
    // Transforms the copy in place, which is why a copy exists: green0_field keeps its
    // momentum-space values for the Dyson passes. Calling this twice without refilling would
    // transform values that are already in real space.
    numcore::field_lattice_fft(model, fields.green0_copy, -1);
    numcore::fermion_field_time_freq(model, fields.green0_time, fields.green0_copy, -1);
}

void fill_bare_propagator(const Model& model, const FieldViews& fields)
{
    require_extents(model, fields);
    const numcore::Extents& e = model.extents;
    for (int x = 0; x < e.side; ++x) {
        const double kx = numcore::momentum(model, x);
        for (int y = 0; y < e.side; ++y) {
            const double ky = numcore::momentum(model, y);
            const double energy = numcore::dispersion(model, kx, ky); // once per momentum
            for (int n = 0; n < e.fermions; ++n) {
                const numcore::Complex g =
                    numcore::bare_green_from_energy(model, energy, numcore::fermion_frequency(model, n));
                // Both arrays get the same value; the copy is later used up by the transform to
                // imaginary time.
                fields.green0_field(x, y, n) = g;
                fields.green0_copy(x, y, n) = g;
            }
        }
    }
}

void fill_bare_propagator(const Model& model, Fields& fields) { fill_bare_propagator(model, views(fields)); }

// Each axis value is formatted once and reused, so a table needs lattice_side conversions and not
// two for each line.
MomentumTexts momentum_texts(const Model& model)
{
    MomentumTexts texts;
    for (int i = 0; i < lattice_side; ++i) {
        texts[i] = numcore::format_real(numcore::momentum(model, i));
    }
    return texts;
}

// Appends without clearing and adds no line end, so the caller must supply an empty string. A
// single frequency, table_frequency_index, goes into the table.
void append_green_line(const MomentumTexts& momenta, const FermionField& field, int x, int y,
                       std::string& line)
{
    line += momenta[x];
    line += ' ';
    line += momenta[y];
    line += ' ';
    numcore::append_complex(line, field[x][y][table_frequency_index]);
}

// Gives the header followed by lattice_side squared lines, with y running fastest.
std::vector<std::string> green_table_lines(const Model& model, const std::string& header,
                                           const FermionField& field)
{
    const MomentumTexts momenta = momentum_texts(model);
    std::vector<std::string> lines{header};
    for (int x = 0; x < lattice_side; ++x) {
        for (int y = 0; y < lattice_side; ++y) {
            // emplace_back adds an empty string and returns a reference to it; the line is built
            // in place, and the reference holds because nothing else is added meanwhile.
            append_green_line(momenta, field, x, y, lines.emplace_back());
        }
    }
    return lines;
}

// Produces the same lines as green_table_lines but one at a time on request, without holding the
// whole table. The result of write_table_file is passed on unchanged.
std::optional<std::string> write_green_table(const Model& model, const std::string& path,
                                             const std::string& header, const FermionField& field)
{
    const MomentumTexts momenta = momentum_texts(model);
    return numcore::write_table_file(path, green_table_line_count, [&](int index, std::string& line) {
        if (index == 0) {
            line += header;
            return;
        }
        append_green_line(momenta, field, (index - 1) / lattice_side, (index - 1) % lattice_side, line);
    });
}

} // namespace flexgreen
