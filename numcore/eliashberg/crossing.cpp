/*
 * Finds the temperature at which a series of eigenvalues passes 1, and converts channels to and
 * from their names. The search walks neighbouring pairs in the order given, without sorting, so
 * rising and falling temperatures both work. Malformed input throws, while too few points or no
 * crossing is explained in the returned note. Name lookup goes through channel_name, so both
 * directions share one set of spellings.
 */
#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

#include "numcore/eliashberg/eliashberg.hpp"

namespace numcore::eliashberg {

const char* channel_name(Channel channel)
{
    switch (channel) {
    case Channel::d_x2y2:
        return "d_x2y2";
    case Channel::d_xy:
        return "d_xy";
    case Channel::s_ext:
        return "s_ext";
    case Channel::s:
        return "s";
    case Channel::p:
        return "p";
    }
    return "unknown";
}

std::optional<Channel> channel_from_name(std::string_view name)
{
    for (Channel channel : all_channels) {
        if (name == channel_name(channel)) {
            return channel;
        }
    }
    return std::nullopt;
}

Crossing find_crossing(std::span<const double> temperatures, std::span<const double> lambdas)
{
    if (temperatures.size() != lambdas.size()) {
        throw std::invalid_argument("find_crossing: " + std::to_string(temperatures.size()) + " temperatures but " +
                                    std::to_string(lambdas.size()) + " eigenvalues");
    }
    // The interpolation takes logarithms of the temperatures, so bad values are refused here, even
    // when there are too few points to search.
    for (std::size_t i = 0; i < temperatures.size(); ++i) {
        if (!(temperatures[i] > 0.0) || !std::isfinite(temperatures[i])) {
            throw std::invalid_argument("find_crossing: temperature " + std::to_string(temperatures[i]) +
                                        " is not a positive number");
        }
        if (!std::isfinite(lambdas[i])) {
            throw std::invalid_argument("find_crossing: eigenvalue at T = " + std::to_string(temperatures[i]) +
                                        " is not finite");
        }
    }
    Crossing crossing;
    std::ostringstream note;
    note.precision(6);
    // Returning here also protects the reads of lambdas[0], front() and back() further down from
    // empty input.
    if (temperatures.size() < 2) {
        note << "not bracketed: " << temperatures.size() << " temperature(s), a crossing needs two";
        crossing.note = note.str();
        return crossing;
    }
    int found = 0;
    for (std::size_t i = 0; i + 1 < temperatures.size(); ++i) {
        const double a = lambdas[i] - 1.0;
        const double b = lambdas[i + 1] - 1.0;
        // A point exactly at 1 belongs to the pair that ends there (or, for
        // the first point, to the first pair): it is counted once.
        const bool crosses = (a < 0.0 && b >= 0.0) || (a > 0.0 && b <= 0.0) || (a == 0.0 && i == 0);
        if (!crosses) {
            continue;
        }
        // Later crossings are only counted, for the note; the first one fixes the temperature.
        if (found++ > 0) {
            continue;
        }
        const double la = std::log(temperatures[i]);
        const double lb = std::log(temperatures[i + 1]);
        // Linear in log T: lambda 0.8 at T = 0.04 and 1.2 at T = 0.01 give a fraction of 0.5 and T
        // = 0.02. Among crossing pairs, a equals b only when both are zero, where the division
        // would be 0/0.
        const double fraction = a == b ? 0.0 : a / (a - b);
        crossing.bracketed = true;
        crossing.temperature = std::exp(la + fraction * (lb - la));
        note << "lambda crosses 1 between T = " << temperatures[i] << " (lambda = " << lambdas[i] << ") and T = "
             << temperatures[i + 1] << " (lambda = " << lambdas[i + 1] << ")";
    }
    if (found > 1) {
        note << "; it crosses 1 " << found << " times, the first crossing in the sequence is reported";
    }
    if (found == 0) {
        double low = lambdas[0];
        double high = lambdas[0];
        for (double v : lambdas) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
        // Without a crossing every lambda lies strictly on one side of 1, so testing the highest
        // is enough to tell which.
        note << "not bracketed: lambda stays " << (high < 1.0 ? "below" : "above") << " 1 over T = "
             << temperatures.front() << " .. " << temperatures.back() << " (lambda " << low << " .. " << high << ")";
    }
    crossing.note = note.str();
    return crossing;
}

} // namespace numcore::eliashberg
