#include "numcore/transforms/field_transforms.hpp"

#include "numcore/transforms/lattice_fft.hpp"
#include "numcore/transforms/matsubara.hpp"

namespace numcore {

namespace {

// The field direction is the opposite of the exponent sign of lattice_fft:
// towards momentum space the exponent is negative. Only the way back to real
// space carries the 1/N of the inverse transform.
template <int L>
void field_lattice_fft(const Model& model, LatticeField<L>& field, int sign)
{
    const double inverse_sites = 1.0 / model.parameters.site_count;
    LatticeSlice slice{};
    for (int w = 0; w < L; ++w) {
        for (int x = 0; x < lattice_side; ++x) {
            for (int y = 0; y < lattice_side; ++y) {
                slice[x][y] = field[x][y][w];
            }
        }
        lattice_fft(model, slice, -sign);
        for (int x = 0; x < lattice_side; ++x) {
            for (int y = 0; y < lattice_side; ++y) {
                field[x][y][w] = slice[x][y];
                if (sign == -1) {
                    field[x][y][w] = field[x][y][w] * inverse_sites;
                }
            }
        }
    }
}

template <int L, void (*ToFreq)(const Model&, const TimeLine&, std::array<Complex, L>&),
          void (*ToTime)(const Model&, const std::array<Complex, L>&, TimeLine&)>
void field_time_freq(const Model& model, TimeField& time, LatticeField<L>& freq, int sign)
{
    TimeLine time_line{};
    std::array<Complex, L> freq_line{};
    if (sign == 1) {
        for (int x = 0; x < lattice_side; ++x) {
            for (int y = 0; y < lattice_side; ++y) {
                time_line = time[x][y];
                ToFreq(model, time_line, freq_line);
                freq[x][y] = freq_line;
            }
        }
    } else if (sign == -1) {
        for (int x = 0; x < lattice_side; ++x) {
            for (int y = 0; y < lattice_side; ++y) {
                freq_line = freq[x][y];
                ToTime(model, freq_line, time_line);
                time[x][y] = time_line;
            }
        }
    }
}

} // namespace

void fermion_field_lattice_fft(const Model& model, FermionField& field, int sign)
{
    field_lattice_fft<fermion_count>(model, field, sign);
}

void boson_field_lattice_fft(const Model& model, BosonField& field, int sign)
{
    field_lattice_fft<boson_count>(model, field, sign);
}

void time_field_lattice_fft(const Model& model, TimeField& field, int sign)
{
    field_lattice_fft<time_count>(model, field, sign);
}

void fermion_field_time_freq(const Model& model, TimeField& time, FermionField& freq, int sign)
{
    field_time_freq<fermion_count, fermion_time_to_freq, fermion_freq_to_time>(model, time, freq, sign);
}

void boson_field_time_freq(const Model& model, TimeField& time, BosonField& freq, int sign)
{
    field_time_freq<boson_count, boson_time_to_freq, boson_freq_to_time>(model, time, freq, sign);
}

} // namespace numcore
