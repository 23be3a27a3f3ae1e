#include "numcore/model/susceptibility.hpp"

namespace numcore {

Complex bare_bubble(const Model& model, double qx, double qy, Complex w)
{
    const int side = model.extents.side;
    Complex sum{0.0, 0.0};
    for (int i = 0; i < side; ++i) {
        const double kx = momentum(model, i);
        for (int j = 0; j < side; ++j) {
            const double ky = momentum(model, j);
            // No reduction of k + q: the cosine's period alone folds it back,
            // and the unfolded argument is what fixes the last bits.
            const double e1 = dispersion(model, kx + qx, ky + qy);
            const double e0 = dispersion(model, kx, ky);
            const double d = e1 - e0;
            const Complex den = w - d;
            // Exact test on the computed energies, no tolerance: only a divisor
            // that is truly zero is dropped; a NaN compares unequal and is kept.
            if (den.re == 0.0 && den.im == 0.0) {
                continue;
            }
            const double num = fermi(model, e1) - fermi(model, e0);
            sum += Complex{num, 0.0} / den;
        }
    }
    return sum / model.parameters.site_count;
}

Complex spin_susceptibility(const Model& model, double qx, double qy, Complex w)
{
    return spin_from_bubble(model, bare_bubble(model, qx, qy, w));
}

Complex charge_susceptibility(const Model& model, double qx, double qy, Complex w)
{
    return charge_from_bubble(model, bare_bubble(model, qx, qy, w));
}

Complex exchange_all_channels(const Model& model, double qx, double qy, Complex w)
{
    return exchange_from_bubble(model, bare_bubble(model, qx, qy, w));
}

Complex spin_from_bubble(const Model& model, Complex chi0)
{
    const Complex den = Complex{1.0, 0.0} - chi0 * model.parameters.interaction;
    return chi0 / den;
}

Complex charge_from_bubble(const Model& model, Complex chi0)
{
    const Complex den = Complex{1.0, 0.0} + chi0 * model.parameters.interaction;
    return chi0 / den;
}

Complex exchange_from_bubble(const Model& model, Complex chi0)
{
    const double u = model.parameters.interaction;
    const Complex two{2.0, 0.0};

    Complex a = Complex{3.0, 0.0} * spin_from_bubble(model, chi0);
    a = (a * u) * u;
    a = a / two;

    Complex b = -charge_from_bubble(model, chi0);
    b = (b * u) * u;
    b = b / two;

    return b - a;
}

} // namespace numcore
