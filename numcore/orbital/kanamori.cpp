/*
 * Prepares the interaction parameters and expands them into dense spin and charge matrices. Both
 * matrix functions validate first, then pass their three channel values to one shared filler,
 * which takes the intra-orbital U_a unchanged in either channel. Validation covers count and
 * finiteness only, so negative couplings are accepted.
 */
#include "numcore/orbital/kanamori.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace numcore::orbital {

Kanamori kanamori_defaults(std::size_t norb, double U, double J)
{
    if (norb == 0) {
        throw std::invalid_argument("kanamori_defaults: the number of orbitals must be at least 1");
    }
    // U = 4 and J = 0.5 give Up = 3 and Jp = 0.5. The result is validated after the arithmetic
    // because U - 2J can overflow even for finite inputs.
    Kanamori interaction{std::vector<double>(norb, U), U - 2.0 * J, J, J};
    validate_kanamori(interaction);
    return interaction;
}

void validate_kanamori(const Kanamori& interaction)
{
    if (interaction.U.empty()) {
        throw std::invalid_argument("Kanamori interaction: U holds no value (one per orbital needed)");
    }
    for (std::size_t a = 0; a < interaction.U.size(); ++a) {
        if (!std::isfinite(interaction.U[a])) {
            throw std::invalid_argument("Kanamori interaction: U[" + std::to_string(a) + "] is not finite");
        }
    }
    if (!std::isfinite(interaction.Up)) {
        throw std::invalid_argument("Kanamori interaction: U' (Up) is not finite");
    }
    if (!std::isfinite(interaction.J)) {
        throw std::invalid_argument("Kanamori interaction: J is not finite");
    }
    if (!std::isfinite(interaction.Jp)) {
        throw std::invalid_argument("Kanamori interaction: J' (Jp) is not finite");
    }
}

void validate_kanamori(const Kanamori& interaction, std::size_t norb)
{
    // Runs before the count comparison, so an empty U is refused even when norb is 0.
    validate_kanamori(interaction);
    if (interaction.U.size() != norb) {
        throw std::invalid_argument("Kanamori interaction: U holds " + std::to_string(interaction.U.size()) +
                                    " values for " + std::to_string(norb) + " orbitals");
    }
}

namespace {

// The four families of non-zero elements, with the values given per channel.
std::vector<double> vertex(const Kanamori& interaction, double aabb, double abab, double abba)
{
    const std::size_t norb = interaction.U.size();
    const std::size_t pairs = norb * norb;
    std::vector<double> m(pairs * pairs, 0.0);
    for (std::size_t a = 0; a < norb; ++a) {
        m[slot(a, a, norb) * pairs + slot(a, a, norb)] = interaction.U[a];
        for (std::size_t b = 0; b < norb; ++b) {
            // With b equal to a, all three writes below would land on the U_a element and
            // overwrite it.
            if (b == a) {
                continue;
            }
            // Ordered pairs are visited, so (a, b) and (b, a) both get their elements and the
            // matrix is symmetric. For norb = 2, a = 0, b = 1 the three indices are 0 * 4 + 3 = 3,
            // 1 * 4 + 1 = 5 and 1 * 4 + 2 = 6.
            m[slot(a, a, norb) * pairs + slot(b, b, norb)] = aabb;
            m[slot(a, b, norb) * pairs + slot(a, b, norb)] = abab;
            m[slot(a, b, norb) * pairs + slot(b, a, norb)] = abba;
        }
    }
    return m;
}

}  // namespace

std::vector<double> spin_vertex(const Kanamori& interaction)
{
    validate_kanamori(interaction);
    return vertex(interaction, interaction.J, interaction.Up, interaction.Jp);
}

std::vector<double> charge_vertex(const Kanamori& interaction)
{
    validate_kanamori(interaction);
    // Up = 3 and J = 0.5 give 5.5 and -2 here.
    return vertex(interaction, 2.0 * interaction.Up - interaction.J, 2.0 * interaction.J - interaction.Up,
                  interaction.Jp);
}

}  // namespace numcore::orbital
