// The C++ library's own results at the points the Python tests solve, for the
// bit-for-bit comparison with the module: one line per quantity, "name value",
// numbers as hexadecimal floats (%a), arrays as the FNV-1a 64-bit hash of
// their bytes (the history without its wall-time column).
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "numcore/eliashberg/eliashberg.hpp"
#include "numcore/flex/solver.hpp"

namespace {

using namespace numcore;

struct Fnv {
    std::uint64_t h = 1469598103934665603ULL;
    void add(const void* data, std::size_t bytes)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < bytes; ++i) {
            h = (h ^ p[i]) * 1099511628211ULL;
        }
    }
};

template <class T>
void hash_line(const char* name, const std::vector<T>& v)
{
    Fnv f;
    f.add(v.data(), v.size() * sizeof(T));
    std::printf("%s %016" PRIx64 "\n", name, f.h);
}

void history_line(const char* name, const std::vector<flex::IterationRecord>& history)
{
    Fnv f;
    for (const auto& r : history) {
        const std::int32_t it = r.iteration;
        f.add(&it, sizeof it);
        for (const double x : {r.residual, r.mu, r.density, r.stoner, r.effective_U}) {
            f.add(&x, sizeof x);
        }
    }
    std::printf("%s %016" PRIx64 "\n", name, f.h);
}

void solution_lines(const char* tag, const flex::Solution& s)
{
    char name[64];
    const auto key = [&](const char* what) {
        std::snprintf(name, sizeof name, "%s.%s", tag, what);
        return name;
    };
    std::printf("%s %a\n", key("mu"), s.mu);
    std::printf("%s %a\n", key("density"), s.density);
    std::printf("%s %a\n", key("stoner"), s.stoner);
    std::printf("%s %a\n", key("chi_s_max"), s.chi_s_max);
    std::printf("%s %d\n", key("iterations"), s.iterations);
    hash_line(key("g"), s.g);
    hash_line(key("sigma"), s.sigma);
    hash_line(key("chi0"), s.chi0);
    hash_line(key("chi_s"), s.chi_s);
    hash_line(key("chi_c"), s.chi_c);
    history_line(key("history"), s.history);
}

} // namespace

int main()
{
    // By density, Anderson mixing, two threads.
    flex::Parameters p;
    p.side = 8;
    p.frequencies = 64;
    p.temperature = 0.1;
    p.U = 3.0;
    p.tp = -0.15;
    p.density = 0.9;
    flex::Settings s;
    s.threads = 2;
    const flex::Solution a = flex::solve(p, s, nullptr, nullptr);
    solution_lines("density", a);

    // Pairing on it, a singlet and the triplet channel.
    eliashberg::Settings e;
    e.threads = 2;
    const eliashberg::Channel channels[] = {eliashberg::Channel::d_x2y2, eliashberg::Channel::p};
    for (const auto& r : eliashberg::solve(a, channels, e)) {
        std::printf("pairing.%s.eigenvalue %a\n", eliashberg::channel_name(r.channel), r.lambda);
        std::printf("pairing.%s.iterations %d\n", eliashberg::channel_name(r.channel), r.iterations);
        hash_line((std::string("pairing.") + eliashberg::channel_name(r.channel) + ".gap").c_str(), r.gap);
    }

    // Warm start to a lower temperature and more frequencies.
    flex::Parameters q = p;
    q.temperature = 0.07;
    q.frequencies = 96;
    const flex::State warm = flex::warm_start(a, q);
    hash_line("warm_start.sigma", warm.sigma);
    solution_lines("warm", flex::solve(q, s, &warm, nullptr));

    // Fixed mu, linear mixing, one thread, a weaker U (where linear mixing converges).
    flex::Parameters m = p;
    m.density.reset();
    m.mu = -0.3;
    m.U = 2.0;
    flex::Settings l;
    l.mixing = flex::Mixing::linear;
    l.mixing_weight = 0.4;
    l.threads = 1;
    l.tolerance = 1e-9;
    solution_lines("fixed_mu", flex::solve(m, l, nullptr, nullptr));
    return 0;
}
