#include "apps/flexgreen/flexgreen.hpp"

#include "numcore/model/bosonic_grid.hpp"
#include "numcore/model/self_energy.hpp"
#include "numcore/text/format.hpp"
#include "numcore/text/table_file.hpp"
#include "numcore/transforms/field_transforms.hpp"

namespace flexgreen {

using numcore::lattice_side;

namespace {

// In place to real space, then the imaginary-time image into `time`.
void boson_to_real_space_time(const Model& model, BosonField& field, TimeField& time)
{
    numcore::boson_field_lattice_fft(model, field, -1);
    numcore::boson_field_time_freq(model, time, field, -1);
}

} // namespace

void run_pipeline(const Model& model, Fields& fields)
{
    prepare_bubble_and_exchange(model, fields);
    fill_bare_propagator(model, fields);
    shift_propagator(fields);
    prepare_bare_propagator_time(model, fields);
    for (int pass = 0; pass < dyson_passes; ++pass) {
        numcore::self_energy_dyson_step(model, fields.green0_field, fields.green0_time, fields.green_field,
                                        fields.green_time, fields.bubble_time, fields.exchange_time);
    }
}

void prepare_bubble_and_exchange(const Model& model, Fields& fields)
{
    // One Lindhard sum per bosonic grid point feeds both fields; the grid's
    // energies and Fermi factors are those of dispersion and fermi, bit for bit.
    const numcore::BosonicGrid grid = numcore::make_bosonic_grid(model);
    numcore::fill_bubble_and_exchange(model, grid, fields.bubble_field, fields.exchange_field);
    boson_to_real_space_time(model, fields.bubble_field, fields.bubble_time);
    boson_to_real_space_time(model, fields.exchange_field, fields.exchange_time);
}

void shift_propagator(Fields& fields)
{
    for (int x = 0; x < lattice_side; ++x) {
        for (int y = 0; y < lattice_side; ++y) {
            // x times 0.1 first: at x = y = 3 the shift is 0.9000000000000001.
            const double shift = (x * 0.1) * y;
            for (int n = 0; n < numcore::fermion_count; ++n) {
                fields.green_field[x][y][n] = fields.green0_field[x][y][n] + shift;
            }
        }
    }
}

void prepare_bare_propagator_time(const Model& model, Fields& fields)
{
    numcore::fermion_field_lattice_fft(model, fields.green0_copy, -1);
    numcore::fermion_field_time_freq(model, fields.green0_time, fields.green0_copy, -1);
}

void fill_bare_propagator(const Model& model, Fields& fields)
{
    for (int x = 0; x < lattice_side; ++x) {
        const double kx = numcore::momentum(model, x);
        for (int y = 0; y < lattice_side; ++y) {
            const double ky = numcore::momentum(model, y);
            for (int n = 0; n < numcore::fermion_count; ++n) {
                const numcore::Complex g =
                    numcore::bare_green(model, kx, ky, numcore::fermion_frequency(model, n));
                fields.green0_field[x][y][n] = g;
                fields.green0_copy[x][y][n] = g;
            }
        }
    }
}

MomentumTexts momentum_texts(const Model& model)
{
    MomentumTexts texts;
    for (int i = 0; i < lattice_side; ++i) {
        texts[i] = numcore::format_real(numcore::momentum(model, i));
    }
    return texts;
}

void append_green_line(const MomentumTexts& momenta, const FermionField& field, int x, int y,
                       std::string& line)
{
    line += momenta[x];
    line += ' ';
    line += momenta[y];
    line += ' ';
    numcore::append_complex(line, field[x][y][table_frequency_index]);
}

std::vector<std::string> green_table_lines(const Model& model, const std::string& header,
                                           const FermionField& field)
{
    const MomentumTexts momenta = momentum_texts(model);
    std::vector<std::string> lines{header};
    for (int x = 0; x < lattice_side; ++x) {
        for (int y = 0; y < lattice_side; ++y) {
            append_green_line(momenta, field, x, y, lines.emplace_back());
        }
    }
    return lines;
}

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
