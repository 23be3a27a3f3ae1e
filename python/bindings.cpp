// The extension module numcore._numcore: the C++ solvers behind the Python
// package numcore. The package's Python files hold the documented interface
// (keywords, defaults, checks that name Python's parameters); this file holds
// the objects and the calls.
//
// Ownership: a Solution, State or ChannelResult owns its std::vectors; the
// arrays handed out are read-only numpy views of them whose base is the
// owning Python object, so they keep it alive (no copy, no dangling).
//
// Threads and signals: the solvers run with the GIL released. Their progress
// hook takes the GIL back after every iteration (every step of the pairing
// eigen-search), runs Python's signal handlers (PyErr_CheckSignals: Ctrl-C
// becomes KeyboardInterrupt there) and the caller's callable; an exception
// from either stops the solver at that boundary, and is raised once the
// solver has returned, carrying what it left (.solution or .pairing).
//
// Errors: std::invalid_argument -> ValueError, std::length_error (the
// solver's memory check) and std::bad_alloc -> MemoryError, with the
// library's message.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "numcore/eliashberg/eliashberg.hpp"
#include "numcore/dlr/dlr_representation.hpp"
#include "numcore/flex/solver.hpp"
#include "numcore/lattice/lattice.hpp"
#include "numcore/validate/validate.hpp"

#include "field_values.hpp"

namespace py = pybind11;
namespace flex = numcore::flex;
namespace el = numcore::eliashberg;
namespace dlr = numcore::dlr;

// The views hand numpy the stored Complex values as complex<double> without converting them, so
// size and alignment must agree at compile time.
static_assert(sizeof(numcore::Complex) == sizeof(std::complex<double>) &&
                  alignof(numcore::Complex) == alignof(std::complex<double>),
              "numcore::Complex must have numpy's complex128 layout for the views");

namespace {

// A starting state with the grid its Sigma lives on (flex::State is a flat vector).
struct StateBox {
    flex::State state;
    // The sides are kept beside the vector because its length alone cannot tell an 8 x 4 grid from
    // a 4 x 8 one; solve() compares them before it takes the state as a start.
    int side1 = 0;
    int side2 = 0;
    int frequencies = 0;
    double temperature = NAN; // the temperature it is meant for, NaN when unknown
};

// A pairing channel's result with the grid of its gap.
struct ChannelBox {
    el::ChannelResult result;
    // frequencies, side1 and side2 together give the gap's shape. Their product must equal the
    // gap's length, or view() throws when the gap is read.
    int side1 = 0;
    int side2 = 0;
    int frequencies = 0;
    // slices() inverts this to get beta, so it has to hold a real temperature before the gap is
    // evaluated at a frequency or time.
    double temperature = 0.0;
    // where the gap's slices are: the solution's representation (nullptr: the uniform grid)
    std::shared_ptr<const flex::Representation> representation;
};

// The DLR behind a representation (nullptr on the uniform grid).
const dlr::FlexNodes* dlr_nodes(const std::shared_ptr<const flex::Representation>& rep)
{
    // The test keeps an empty pointer from being dereferenced. Callers compare the result with
    // nullptr to choose between the DLR path and the uniform one.
    return rep ? dlr::nodes_of(*rep) : nullptr;
}

// Fermionic (= bosonic) slices of a solution's fields: N on the uniform grid,
// the DLR's node count (the representation's shape).
int slices_of(const flex::Solution& s)
{
    // grid.frequencies cannot serve for both cases: on the DLR it is only the placeholder 2, and a
    // shape made from it would not match the stored fields.
    return s.representation ? int(s.representation->shape().fermion_slices) : s.grid.frequencies;
}

std::vector<py::ssize_t> field_shape(int frequencies, int side1, int side2)
{
    // This order is the storage order of the fields: element [n, ix, iy] sits at (n * L1 + ix) *
    // L2 + iy in the flat vector. Four slices on an 8 x 6 grid make 192 values.
    return {py::ssize_t(frequencies), py::ssize_t(side1), py::ssize_t(side2)};
}

std::vector<py::ssize_t> field_shape(const flex::Solution& s)
{
    // The views and make_solution both take their shape from here, so arrays accepted when a
    // solution is rebuilt are the ones that can be viewed later.
    return field_shape(slices_of(s), s.grid.side, s.grid.side2);
}

// L of a square grid, (L1, L2) otherwise: the form solve() takes.
py::object sides_object(int side1, int side2)
{
    // Both branches are wrapped as py::object because the conditional operator needs one common
    // type.
    return side1 == side2 ? py::object(py::int_(side1)) : py::object(py::make_tuple(side1, side2));
}

// The name a pairing result goes by: the one asked for (the square's own
// names on the square), else the square channel's.
std::string channel_of(const el::ChannelResult& r)
{
    return r.name.empty() ? std::string(el::channel_name(r.channel)) : r.name;
}

// A read-only C-ordered view of `data` whose base is `owner`.
template <class Element, class Stored>
py::array view(py::handle owner, const std::vector<Stored>& data, std::vector<py::ssize_t> shape)
{
    // The stored bytes are reinterpreted as Element, not converted, so equal size is the least
    // that must hold; otherwise the strides below would step through the vector wrongly.
    static_assert(sizeof(Element) == sizeof(Stored));
    py::ssize_t count = 1;
    for (const auto extent : shape) {
        count *= extent;
    }
    // numpy trusts the shape it is given. A count that disagreed with the vector would let Python
    // read past its end, so the mismatch is raised instead.
    if (py::ssize_t(data.size()) != count) {
        throw std::logic_error("numcore: a stored array does not match its grid");
    }
    std::vector<py::ssize_t> strides(shape.size());
    py::ssize_t stride = sizeof(Element);
    // Strides are filled from the last axis to the first. Shape (4, 8, 6) of 16-byte complex
    // values gives 16 for iy, 96 for ix and 768 for the slice. The i-- > 0 form counts down to
    // index 0 without the unsigned index wrapping.
    for (std::size_t i = shape.size(); i-- > 0;) {
        strides[i] = stride;
        stride *= shape[i];
    }
    // numpy wants a non-null pointer even for an empty view.
    static const Element empty{};
    const void* ptr = data.empty() ? static_cast<const void*>(&empty) : static_cast<const void*>(data.data());
    // Passing a base makes pybind11 wrap the memory; without one it would copy the data. The array
    // refers to the vector's buffer directly, so a vector that has been viewed must not be resized
    // or reassigned.
    py::array out(py::dtype::of<Element>(), shape, strides, ptr, owner);
    // pybind11 marks such an array writeable by default. Clearing the flag stops Python code from
    // changing a solution through its view.
    py::detail::array_proxy(out.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return out;
}

py::array history_view(py::handle owner, const std::vector<flex::IterationRecord>& history)
{
    // One axis with one record per element. The record's dtype must have been registered before
    // this runs, which the module's initialisation does first.
    return view<flex::IterationRecord>(owner, history, {py::ssize_t(history.size())});
}

// A C-contiguous copy of a numpy array of exactly this shape.
template <class Element>
py::array_t<Element, py::array::c_style | py::array::forcecast> shaped(const py::handle& array,
                                                                        const std::vector<py::ssize_t>& shape,
                                                                        const char* name)
{
    // ensure() gives an empty object instead of raising when the conversion fails, hence the test
    // that follows. forcecast lets numpy convert other element types, so an integer array is
    // accepted where doubles are wanted.
    auto a = py::array_t<Element, py::array::c_style | py::array::forcecast>::ensure(array);
    if (!a) {
        throw py::value_error(std::string(name) + ": not convertible to an array of the right type");
    }
    // The rank is compared first, and `same` also guards the loop: with fewer axes than expected,
    // a.shape(i) is never asked for an axis that does not exist.
    bool same = py::ssize_t(a.ndim()) == py::ssize_t(shape.size());
    for (std::size_t i = 0; same && i < shape.size(); ++i) {
        same = a.shape(py::ssize_t(i)) == shape[i];
    }
    // Both shapes are spelled out, so that a wrong array reads for example as "sigma: shape (2, 8,
    // 8) where (4, 8, 8) is needed".
    if (!same) {
        std::string want = "(";
        for (std::size_t i = 0; i < shape.size(); ++i) {
            want += (i ? ", " : "") + std::to_string(shape[i]);
        }
        std::string got = "(";
        for (py::ssize_t i = 0; i < a.ndim(); ++i) {
            got += (i ? ", " : "") + std::to_string(a.shape(i));
        }
        throw py::value_error(std::string(name) + ": shape " + got + ") where " + want + ") is needed");
    }
    return a;
}

std::vector<numcore::Complex> complex_vector(const py::handle& array, const std::vector<py::ssize_t>& shape,
                                             const char* name)
{
    // `a` may be a temporary made by the conversion, and it has to stay alive while `in` points
    // into it. The result is an independent copy, so the caller's array can change or go away
    // afterwards.
    const auto a = shaped<std::complex<double>>(array, shape, name);
    std::vector<numcore::Complex> out(std::size_t(a.size()));
    const std::complex<double>* in = a.data();
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = numcore::Complex{in[i].real(), in[i].imag()};
    }
    return out;
}

std::vector<double> double_vector(const py::handle& array, const std::vector<py::ssize_t>& shape, const char* name)
{
    const auto a = shaped<double>(array, shape, name);
    // The range constructor copies before the possibly temporary array is released at the end of
    // the function.
    return std::vector<double>(a.data(), a.data() + a.size());
}

std::vector<flex::IterationRecord> history_vector(const py::handle& array)
{
    std::vector<flex::IterationRecord> out;
    // None stands for no history and gives an empty vector; an array with zero rows passes the
    // checks below and ends the same way.
    if (array.is_none()) {
        return out;
    }
    const py::array a = py::array::ensure(array);
    if (!a || a.ndim() != 1) {
        throw py::value_error("history: a one-dimensional structured array is needed");
    }
    const py::ssize_t rows = a.shape(0);
    out.resize(std::size_t(rows));
    // The position of a name here is the case number in the switch below, so the two have to be
    // changed together. Columns are found by name, so their order in the array does not matter and
    // further columns are ignored.
    const char* names[] = {"iteration", "residual", "mu", "density", "stoner", "effective_U", "seconds"};
    for (int c = 0; c < 7; ++c) {
        if (!a.dtype().attr("names").contains(names[c])) {
            throw py::value_error(std::string("history: no column ") + names[c]);
        }
        // Each column is converted to double as a whole, the integer iteration number included. A
        // double holds every int exactly, so casting it back in case 0 loses nothing.
        const auto column = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(a[py::str(names[c])]);
        for (py::ssize_t i = 0; i < rows; ++i) {
            const double v = column.at(i);
            auto& r = out[std::size_t(i)];
            switch (c) {
            case 0: r.iteration = int(v); break;
            case 1: r.residual = v; break;
            case 2: r.mu = v; break;
            case 3: r.density = v; break;
            case 4: r.stoner = v; break;
            case 5: r.effective_U = v; break;
            default: r.seconds = v; break;
            }
        }
    }
    return out;
}

// What an interrupted or failed hook left: the Python error, raised after the solver returns.
struct PendingError {
    // Null means that no exception is pending. A callable that merely returns a false value stops
    // the solver without setting this, and raise_with then does nothing.
    std::unique_ptr<py::error_already_set> error;

    // Runs Python's signal handlers and then `call`; returns false (stop) on an exception.
    template <class Call>
    bool guard(Call&& call)
    {
        // The solver calls its hook with the GIL released, so it must be taken before any Python
        // object is touched. It is declared outside the try, so it is still held while the catch
        // block stores the exception.
        py::gil_scoped_acquire gil;
        try {
            // PyErr_CheckSignals returns nonzero when a handler has raised, as Ctrl-C does. The
            // throw then skips `call`, so the progress callable is not run after an interrupt.
            if (PyErr_CheckSignals() != 0) {
                throw py::error_already_set();
            }
            return call();
        } catch (py::error_already_set& e) {
            // The exception is parked rather than thrown on, so it does not unwind through the
            // solver. Returning false asks the solver to stop, and it can still return the result
            // it has reached.
            error = std::make_unique<py::error_already_set>(std::move(e));
            return false;
        }
    }

    // With the GIL held: raise the pending error with `what` attached as `name`.
    void raise_with(const char* name, const py::object& what)
    {
        // Callers run this unconditionally after the solver has returned, so the ordinary case
        // without an error has to pass straight through.
        if (!error) {
            return;
        }
        try {
            error->value().attr(name) = what;
        } catch (py::error_already_set&) {
            // an exception object without a writable __dict__ is raised as it is
        }
        // Ownership moves to a local first, so this object holds no error any more when the throw
        // leaves the function. The throw copies the exception, and the local is freed during
        // unwinding.
        std::unique_ptr<py::error_already_set> e = std::move(error);
        throw *e;
    }
};

// The progress callable's answer: None or anything true goes on, a false value stops.
bool goes_on(const py::object& answer)
{
    if (answer.is_none()) {
        return true;
    }
    // The truth test can itself raise, for example for a numpy array with several elements, and
    // then gives -1. Throwing error_already_set picks up that Python error, so guard() stores it
    // like one raised by the callable.
    const int truth = PyObject_IsTrue(answer.ptr());
    if (truth < 0) {
        throw py::error_already_set();
    }
    return truth != 0;
}

flex::Mixing mixing_from(const std::string& name)
{
    // The comparison is exact, including case, and an unknown name is an error rather than a fall
    // back to a default.
    if (name == "anderson") {
        return flex::Mixing::anderson;
    }
    if (name == "linear") {
        return flex::Mixing::linear;
    }
    throw py::value_error("mixing = '" + name + "' is not 'anderson' or 'linear'");
}

flex::Parameters parameters_from(int L, int N, double T, double U, double t, double tp, std::optional<double> n,
                                 std::optional<double> mu)
{
    // side2 and band are left at their defaults here. solve() and make_solution set them
    // afterwards, and must do so before the grid or the band is built from these parameters.
    flex::Parameters p;
    p.side = L;
    p.frequencies = N;
    p.temperature = T;
    p.U = U;
    p.t = t;
    p.tp = tp;
    p.density = n;
    p.mu = mu;
    return p;
}

// A band given as data: primitive vectors and hoppings (rows R1, R2, t).
flex::BandModel band_from(const std::vector<double>& a1, const std::vector<double>& a2,
                          const std::vector<std::tuple<int, int, double>>& rows, double tolerance)
{
    // The lengths are tested first because the vectors come from Python with any length and
    // elements 0 and 1 are read unconditionally below.
    if (a1.size() != 2 || a2.size() != 2) {
        throw py::value_error("a1, a2: two Cartesian components each are needed");
    }
    flex::BandModel m;
    try {
        m.lattice = numcore::lattice::make_lattice({a1[0], a1[1]}, {a2[0], a2[1]});
    } catch (const std::invalid_argument& e) {
        throw py::value_error(std::string("a2: ") + e.what());
    }
    std::vector<numcore::lattice::Hopping> list;
    for (const auto& [r1, r2, t] : rows) {
        list.push_back({r1, r2, t});
    }
    // The library's invalid_argument is rethrown with the keyword in front, so that Python's
    // message tells which argument was at fault.
    try {
        m.hoppings = numcore::lattice::make_hoppings(list, "hopping");
    } catch (const std::invalid_argument& e) {
        throw py::value_error(std::string("hopping: ") + e.what());
    }
    // make_solution passes the stored symmetry_tolerance here, or 1e-9 when there is none; solve()
    // passes the same 1e-9, so a rebuilt band is judged as the solved one was.
    m.tolerance = tolerance;
    return m;
}

py::dict parameters_dict(const flex::Parameters& p)
{
    py::dict d;
    d["L"] = sides_object(p.side, flex::second_side(p));
    d["N"] = p.frequencies;
    d["T"] = p.temperature;
    d["U"] = p.U;
    d["t"] = p.t;
    d["tp"] = p.tp;
    // The cast to py::object gives both branches one type. Whichever of n and mu was not given
    // shows as None, which make_solution's `opt` reads back as an empty optional.
    d["n"] = p.density ? py::object(py::float_(*p.density)) : py::object(py::none());
    d["mu"] = p.mu ? py::object(py::float_(*p.mu)) : py::object(py::none());
    // a1, a2 and hoppings appear only for a band given as data, so the presence of the key tells
    // the two kinds of model apart. t and tp are listed in either case.
    if (p.band) {
        const auto& l = p.band->lattice;
        d["a1"] = py::make_tuple(l.a1.x, l.a1.y);
        d["a2"] = py::make_tuple(l.a2.x, l.a2.y);
        py::list rows;
        for (const auto& h : p.band->hoppings.terms) {
            rows.append(py::make_tuple(h.r1, h.r2, h.t));
        }
        d["hoppings"] = rows;
    }
    return d;
}

// A refusal of the validation layer as Python's ValueError, naming the
// keyword: the key's name after the section ("grid.T" -> "T"), or the one
// the caller gave for the temperature (beta) and for a Lambda out of range
// at the default omega_max (the temperature, as the program blames it).
[[noreturn]] void raise_refusal(const numcore::validate::Refusal& r, const std::string& temperature_name,
                                bool omega_given)
{
    // A key without a dot is kept whole: find() then returns npos, and adding 1 wraps it to 0.
    std::string keyword = r.key().substr(r.key().find('.') + 1);
    // A caller who gave beta gets the message under that name. With omega_max left at its default,
    // a Lambda out of range can only be cured by the temperature, so that keyword is named instead
    // of one the caller never set.
    if (keyword == "T" || (keyword == "omega_max" && !omega_given)) {
        keyword = temperature_name;
    }
    throw py::value_error(keyword + ": " + r.reason());
}

// Control runs from the 64-bit size checks through the parameters and settings to check_solve,
// then the DLR basis and the start, and last the solver with the GIL released. Each stage relies
// on the one before it: the narrowing casts on the size checks, the basis on the resolved
// omega_max, and the start on the final grid and representation.
py::object solve(long long L, long long N, double T, double U, double t, double tp, std::optional<double> n,
                 std::optional<double> mu, double tolerance, long long max_iterations, const std::string& mixing,
                 double mixing_weight, long long anderson_depth, double density_tolerance, double stoner_limit,
                 long long threads, const py::object& start, const py::object& progress, const std::string& basis,
                 double eps, double omega_max, double stoner_limit_final, bool symmetrise, long long L2,
                 const std::optional<std::vector<double>>& a1, const std::optional<std::vector<double>>& a2,
                 const std::optional<std::vector<std::tuple<int, int, double>>>& hoppings,
                 const std::string& hold_secant, const std::string& temperature_name)
{
    // Only the exact string "dlr" selects the DLR; N is then neither checked nor used as given.
    const bool dlr_basis = basis == "dlr";
    // Sizes and counts first, as the 64-bit integers Python gave: nothing is narrowed before it is judged.
    try {
        numcore::validate::check_sides(L, L2);
        if (!dlr_basis) {
            numcore::validate::check_frequencies(N);
        }
        numcore::validate::check_iterations("solver.max_iterations", max_iterations);
        numcore::validate::check_anderson_depth(anderson_depth);
        numcore::validate::check_threads(threads);
    } catch (const numcore::validate::Refusal& r) {
        // omega_max != 0 tells raise_refusal whether the caller chose the energy, since 0 is the
        // value that asks for the default.
        raise_refusal(r, temperature_name, omega_max != 0.0);
    }
    // The casts to int keep the value because both numbers passed the size checks above. On the
    // DLR, N is replaced by the placeholder 2.
    flex::Parameters p = parameters_from(int(L), dlr_basis ? 2 : int(N), T, U, t, tp, n, mu);
    // A square grid is stored with side2 = 0, the same form make_solution uses. Code that needs
    // the actual side has to go through flex::second_side(p) instead of reading side2.
    p.side2 = L2 == L ? 0 : int(L2);
    // Giving hoppings switches the model: check_solve then builds its band from them and leaves t
    // and tp unjudged. Missing vectors default to the unit square lattice, and a1 or a2 without
    // hoppings has no effect.
    if (hoppings) {
        p.band = band_from(a1.value_or(std::vector<double>{1.0, 0.0}), a2.value_or(std::vector<double>{0.0, 1.0}),
                           *hoppings, 1e-9);
    }
    flex::Settings s;
    s.tolerance = tolerance;
    s.max_iterations = int(max_iterations);
    s.mixing = mixing_from(mixing);
    s.mixing_weight = mixing_weight;
    s.anderson_depth = int(anderson_depth);
    s.density_tolerance = density_tolerance;
    s.stoner_limit = stoner_limit;
    s.stoner_limit_final = stoner_limit_final;
    s.symmetrise = symmetrise;
    s.threads = int(threads);
    numcore::validate::Checked checked;
    try {
        // Judges the values that depend on each other, such as U, mu and T against the band width,
        // which the early checks could not. The size checks run again inside it and pass.
        checked = numcore::validate::check_solve(p, s, dlr_basis, eps, omega_max);
    } catch (const numcore::validate::Refusal& r) {
        raise_refusal(r, temperature_name, omega_max != 0.0);
    }
    if (dlr_basis) {
        // the uniform grid's N is a placeholder here (the grid record only)
        try {
            // The resolved energy is used rather than the omega_max argument, which may still be
            // 0. What is stored is a factory: it is called with a grid to make the actual
            // representation, as the comparison of bases below does.
            s.representation = dlr::representation(checked.omega_max, eps);
        } catch (const std::invalid_argument& e) {
            throw py::value_error(e.what());
        }
    }
    // The name log_distance leaves the setting at its default, and a name that matches neither is
    // refused.
    if (hold_secant == "inverse_distance") {
        s.hold_secant = flex::HoldSecant::inverse_distance;
    } else if (hold_secant != "log_distance") {
        throw py::value_error("hold_secant = '" + hold_secant + "' is not 'log_distance' or 'inverse_distance'");
    }

    // The start is copied: the solver takes a const state, the Python object stays as it was.
    std::optional<flex::State> first;
    if (!start.is_none()) {
        // The type is tested before the cast, so an object of another class reaches the TypeError
        // at the end with its explanation instead of a failed cast.
        if (py::isinstance<StateBox>(start)) {
            const auto& box = start.cast<const StateBox&>();
            // The solver checks the value count only: a state of the transposed grid would pass it.
            if (box.side1 != p.side || box.side2 != flex::second_side(p)) {
                throw py::value_error("start: a state on the " + std::to_string(box.side1) + " x " +
                                      std::to_string(box.side2) + " grid, the solve is on " + std::to_string(p.side) +
                                      " x " + std::to_string(flex::second_side(p)));
            }
            first = box.state;
        } else if (py::isinstance<flex::Solution>(start)) {
            const auto& previous = start.cast<const flex::Solution&>();
            // Momentum points are not interpolated between grids, so both sides must agree
            // whichever frequency representation the two solutions use.
            if (previous.grid.side != p.side || previous.grid.side2 != flex::second_side(p)) {
                throw py::value_error("start: a solution on the " + std::to_string(previous.grid.side) + " x " +
                                      std::to_string(previous.grid.side2) + " grid, the solve is on " +
                                      std::to_string(p.side) + " x " + std::to_string(flex::second_side(p)));
            }
            if (s.representation) {
                const flex::Grid grid = flex::parameters_grid(p);
                // The new basis has to be built before it can be compared with the old one, since
                // the nodes depend on this solve's beta, omega_max and eps.
                const auto to = s.representation(grid, 1);
                const dlr::FlexNodes* now = dlr::nodes_of(*to);
                const dlr::FlexNodes* before = dlr_nodes(previous.representation);
                // The floating-point values are compared exactly on purpose: Sigma may be taken
                // over slice by slice only if the nodes are identical. Going from T = 0.05 to T =
                // 0.05 resumes as it is, while T = 0.04 changes beta and goes through warm_start.
                if (now != nullptr && before != nullptr && now->side == before->side && now->side2 == before->side2 &&
                    now->beta == before->beta && now->omega_max == before->omega_max &&
                    now->basis.eps == before->basis.eps) {
                    // the same basis: a resume, Sigma at the same nodes as it is
                    first = flex::State{previous.mu, previous.sigma, previous.history};
                } else {
                    // into this temperature's DLR basis, from whatever the previous one used
                    first = flex::warm_start(previous, p, *to);
                }
            } else if (dlr_nodes(previous.representation) != nullptr) {
                // a DLR solution's Sigma lives at its nodes: evaluate it on this uniform grid
                first = flex::warm_start(previous, p);
            } else {
                // Uniform to uniform takes Sigma over slice by slice, even if the temperature has
                // changed. To have it carried over to another temperature, the caller passes the
                // State that warm_start() returns.
                first = flex::State{previous.mu, previous.sigma, previous.history};
            }
            // The iterations behind the start go on in the new history, as a
            // resume on the uniform grid always kept them.
            first->history = previous.history;
        } else {
            throw py::type_error("start: a numcore.flex.State or Solution is needed");
        }
    }

    // Declared outside the scope that releases the GIL, because the hook refers to it during the
    // solve and its error is raised after that scope has ended.
    PendingError pending;
    const flex::Progress hook = [&](const flex::IterationRecord& record, const flex::State&) {
        // guard() runs even without a progress callable, so Ctrl-C still stops a solve that
        // reports to nobody.
        return pending.guard([&] { return progress.is_none() || goes_on(progress(record)); });
    };
    std::optional<flex::Solution> solution;
    {
        // The inner scope returns the GIL before py::cast below creates a Python object. It also
        // comes back if the solver throws, because the destructor runs during unwinding.
        py::gil_scoped_release release;
        solution = flex::solve(p, s, first ? &*first : nullptr, hook);
    }
    // The solution becomes a Python object before a pending error is raised, so the exception can
    // carry it in .solution and an interrupted run is not lost.
    py::object out = py::cast(std::move(*solution));
    pending.raise_with("solution", out);
    return out;
}

py::object warm_start(const py::object& previous, double T, int N)
{
    const auto& from = previous.cast<const flex::Solution&>();
    // The previous parameters are copied, so U, the band, the density or mu and the sides carry
    // over, and only T and N are replaced.
    flex::Parameters next = from.parameters;
    next.temperature = T;
    next.frequencies = N;
    StateBox box;
    // This overload gets no representation, so the Sigma it returns is on the uniform grid of N
    // frequencies, also when `previous` was solved on the DLR.
    box.state = flex::warm_start(from, next);
    box.side1 = next.side;
    box.side2 = flex::second_side(next);
    box.frequencies = N;
    box.temperature = T;
    return py::cast(std::move(box));
}

py::object pairing(const py::object& solution_object, const std::vector<std::string>& names, double tolerance,
                   int max_iterations, int subspace, int threads, const py::object& progress)
{
    // This is a reference into the Python object, not a copy. The caller's argument keeps that
    // object alive while the solver reads it without the GIL.
    const auto& solution = solution_object.cast<const flex::Solution&>();
    // By name on every band (the square's five channels keep their bytes under any of their names).
    PendingError pending;
    el::Settings s;
    s.tolerance = tolerance;
    s.max_iterations = max_iterations;
    s.subspace = subspace;
    s.threads = threads;
    // The same contract as in solve(): each step checks for signals, then calls progress if there
    // is one, and a false result ends the eigen-search.
    s.progress = [&](const el::PairingRecord& record) {
        return pending.guard([&] { return progress.is_none() || goes_on(progress(record)); });
    };
    std::vector<el::ChannelResult> results;
    {
        py::gil_scoped_release release;
        results = el::solve(solution, names, s);
    }
    py::list out;
    for (auto& r : results) {
        // Each result shares the solution's representation, so a gap can still be evaluated by
        // frequency or time after the Solution itself is gone. The result is moved because the gap
        // can be large.
        out.append(py::cast(ChannelBox{std::move(r), solution.grid.side, solution.grid.side2, slices_of(solution),
                                       solution.parameters.temperature, solution.representation}));
    }
    // The whole list is attached as .pairing, so after an interrupt the caller can still reach the
    // results the solver returned.
    pending.raise_with("pairing", out);
    return out;
}

// A Solution from stored arrays (a results file): the fields are copied.
flex::Solution make_solution(const py::dict& parameters, const py::dict& scalars, const py::handle& g,
                             const py::handle& sigma, const py::handle& chi0, const py::handle& chi_s,
                             const py::handle& chi_c, const py::handle& history)
{
    const auto opt = [](const py::handle& v) {
        return v.is_none() ? std::optional<double>() : std::optional<double>(v.cast<double>());
    };
    flex::Solution s;
    // On the DLR the grid record's N is a placeholder (2, as the program's);
    // the basis dict {"kind": "dlr", "eps", "omega_max"} makes the nodes.
    const bool dlr_basis = parameters.contains("basis") && !parameters["basis"].is_none() &&
                           parameters["basis"]["kind"].cast<std::string>() == "dlr";
    // Both a missing N and an explicit None give the placeholder, so a DLR result can be stored
    // without inventing a count.
    const int frequencies = parameters.contains("N") && !parameters["N"].is_none() ? parameters["N"].cast<int>() : 2;
    s.parameters = parameters_from(parameters["L"].cast<int>(), frequencies,
                                   parameters["T"].cast<double>(), parameters["U"].cast<double>(),
                                   parameters["t"].cast<double>(), parameters["tp"].cast<double>(),
                                   opt(parameters["n"]), opt(parameters["mu"]));
    // L is read here as a plain integer with L2 as a separate optional key, unlike the tuple
    // parameters_dict makes for unequal sides. Equal sides are turned back into the stored form
    // side2 = 0.
    const int side2 = parameters.contains("L2") ? parameters["L2"].cast<int>() : s.parameters.side;
    s.parameters.side2 = side2 == s.parameters.side ? 0 : side2;
    if (parameters.contains("hoppings")) {
        s.parameters.band = band_from(parameters["a1"].cast<std::vector<double>>(),
                                      parameters["a2"].cast<std::vector<double>>(),
                                      parameters["hoppings"].cast<std::vector<std::tuple<int, int, double>>>(),
                                      parameters.contains("symmetry_tolerance")
                                          ? parameters["symmetry_tolerance"].cast<double>()
                                          : 1e-9);
    }
    // The grid is derived from the parameters, so side2, the frequency count and the temperature
    // must all be in place by now.
    s.grid = flex::parameters_grid(s.parameters);
    if (dlr_basis) {
        // the basis the stored fields sample, made as a solve makes it
        const py::handle b = parameters["basis"];
        // This must precede field_shape(s) below: slices_of asks the representation for the node
        // count, and without it the stored DLR arrays would be held against the placeholder of 2
        // slices.
        s.representation = dlr::make_representation(s.grid, b["omega_max"].cast<double>(), b["eps"].cast<double>(), 1);
    }
    // the band the stored fields were solved on
    s.band = s.parameters.band ? flex::hopping_band(s.grid, *s.parameters.band)
                               : flex::square_band(s.grid, s.parameters.t, s.parameters.tp);
    // The scalars are taken as stored and not recomputed from the fields. A missing key raises
    // Python's KeyError.
    s.converged = scalars["converged"].cast<bool>();
    s.stop_reason = scalars["stop_reason"].cast<std::string>();
    s.iterations = scalars["iterations"].cast<int>();
    s.mu = scalars["mu"].cast<double>();
    s.density = scalars["density"].cast<double>();
    s.hartree = scalars["hartree"].cast<double>();
    s.stoner = scalars["stoner"].cast<double>();
    s.effective_U = scalars["effective_U"].cast<double>();
    s.chi_s_max = scalars["chi_s_max"].cast<double>();
    s.chi_s_max_site = scalars["chi_s_max_site"].cast<int>();
    const auto shape = field_shape(s);
    // Each of the five fields must have exactly the shape that follows from the parameters, so a
    // file whose arrays and parameters disagree is refused here and not when a field is first
    // viewed.
    s.g = complex_vector(g, shape, "G");
    s.sigma = complex_vector(sigma, shape, "sigma");
    s.chi0 = double_vector(chi0, shape, "chi0");
    s.chi_s = double_vector(chi_s, shape, "chi_s");
    s.chi_c = double_vector(chi_c, shape, "chi_c");
    s.history = history_vector(history);
    return s;
}

StateBox make_state(double mu, const py::handle& sigma, const py::handle& history, double temperature)
{
    const py::array a = py::array::ensure(sigma);
    // The rank is checked before the three extents are read, because there is no grid here to
    // compare with: the array itself defines N, L1 and L2.
    if (!a || a.ndim() != 3) {
        throw py::value_error("sigma: an array of shape (N, L1, L2) is needed");
    }
    StateBox box;
    box.frequencies = int(a.shape(0));
    box.side1 = int(a.shape(1));
    box.side2 = int(a.shape(2));
    box.temperature = temperature;
    box.state.mu = mu;
    // The expected shape comes from the array itself and therefore matches. The call serves for
    // the conversion to complex values and for the copy, so the state does not depend on the
    // caller's array.
    box.state.sigma = complex_vector(a, field_shape(box.frequencies, box.side1, box.side2), "sigma");
    box.state.history = history_vector(history);
    return box;
}

// The reference lives as long as the Python object does. The property getters take `self` as an
// object because the same handle becomes the base of the view they return.
const flex::Solution& solution_of(const py::object& self) { return self.cast<const flex::Solution&>(); }

// ---- fields by frequency and time (field_values.hpp) ----

namespace nv = numcore::python;

nv::Slices slices(const flex::Solution& s) { return nv::Slices{dlr_nodes(s.representation), s.grid}; }

nv::Slices slices(const ChannelBox& b)
{
    // Only the sides, the frequency count and beta are filled in; the rest stays zero-initialised,
    // because a channel result keeps no full grid.
    flex::Grid g{};
    g.side = b.side1;
    g.side2 = b.side2;
    g.frequencies = b.frequencies;
    g.beta = 1.0 / b.temperature;
    return nv::Slices{dlr_nodes(b.representation), g};
}

// The Matsubara indices asked for (a Python integer or an integer array) and their shape.
struct Points {
    // The shape of the input is kept apart from its flattened values, so that shaped_result can
    // put it back in front of the momentum axes. Each Points fills either index or time, never
    // both.
    std::vector<py::ssize_t> shape; // empty for a scalar
    std::vector<long> index;
    std::vector<double> time;
};

Points indices_from(const py::handle& n, const char* name)
{
    const py::array a = py::array::ensure(n);
    // Only signed and unsigned integer kinds pass, so 1.0 is refused rather than truncated and
    // True is not taken for index 1. An empty list is refused as well, since numpy makes a float
    // array of it; an empty integer array is accepted.
    if (!a || PyBool_Check(n.ptr()) || (a.dtype().kind() != 'i' && a.dtype().kind() != 'u')) {
        throw py::type_error(std::string(name) + " must be an integer or an array of integers, got " +
                             py::repr(n).cast<std::string>());
    }
    const auto v = py::array_t<long long, py::array::c_style | py::array::forcecast>::ensure(a);
    Points p;
    p.shape.assign(a.shape(), a.shape() + a.ndim());
    p.index.assign(v.data(), v.data() + v.size());
    return p;
}

Points times_from(const py::handle& tau)
{
    const py::array a = py::array::ensure(tau);
    // The letter O stands in when the conversion failed, so that dtype() is not asked of an empty
    // object.
    const char kind = a ? a.dtype().kind() : 'O';
    if (!a || PyBool_Check(tau.ptr()) || (kind != 'f' && kind != 'i' && kind != 'u')) {
        throw py::type_error("tau must be a real number or an array of real numbers, got " +
                             py::repr(tau).cast<std::string>());
    }
    const auto v = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(a);
    Points p;
    // A scalar has no axes and leaves the shape empty, while `time` still gets one value. The
    // result for a single time therefore has the shape (L1, L2), without a leading axis of length
    // 1.
    p.shape.assign(a.shape(), a.shape() + a.ndim());
    p.time.assign(v.data(), v.data() + v.size());
    return p;
}

// values (point-major, L1 * L2 per point) as a new array of shape points + (L1, L2).
template <class Element, class Stored>
py::array shaped_result(const std::vector<Stored>& values, const Points& p, int side1, int side2)
{
    // The values are copied byte by byte below, which requires Stored and Element to have the same
    // layout.
    static_assert(sizeof(Element) == sizeof(Stored));
    // Indices of shape (2, 3) on an 8 x 8 grid give an array (2, 3, 8, 8), which the 6 * 64 = 384
    // point-major values fill in order.
    std::vector<py::ssize_t> shape = p.shape;
    shape.push_back(side1);
    shape.push_back(side2);
    py::array_t<Element> out(shape);
    // With no points asked for, values.data() may be null, which memcpy does not allow even for
    // zero bytes. The array is then simply returned empty.
    if (!values.empty()) {
        std::memcpy(static_cast<void*>(out.mutable_data()), static_cast<const void*>(values.data()), values.size() * sizeof(Stored));
    }
    return out;
}

// The library's range errors as Python's ValueError.
template <class Call>
auto translated(Call&& call)
{
    // pybind11 would turn out_of_range into IndexError by itself, while the documented interface
    // promises ValueError. Other exceptions pass through unchanged.
    try {
        return call();
    } catch (const std::out_of_range& e) {
        throw py::value_error(e.what());
    }
}

enum class FieldKind { fermion, boson };

FieldKind field_kind(const std::string& name)
{
    // This is the one place where a field name from Python is validated. The functions after it
    // choose by comparing names and rely on an unknown one having been refused here.
    if (name == "g" || name == "sigma") {
        return FieldKind::fermion;
    }
    if (name == "chi0" || name == "chi_s" || name == "chi_c") {
        return FieldKind::boson;
    }
    throw py::value_error("name = '" + name + "' is not a field of the solution (g, sigma, chi0, chi_s, chi_c)");
}

const std::vector<double>& boson_field(const flex::Solution& s, const std::string& name)
{
    // Expects a name that field_kind has called bosonic, because whatever is neither chi0 nor
    // chi_s ends up as chi_c. The reference points into the solution, so nothing is copied.
    return name == "chi0" ? s.chi0 : (name == "chi_s" ? s.chi_s : s.chi_c);
}

py::array solution_at_matsubara(const flex::Solution& s, const std::string& name, const py::handle& n)
{
    // The name is judged before the indices are parsed, so an unknown field is reported first, and
    // the kind decides whether a TypeError speaks of n or m.
    const FieldKind kind = field_kind(name);
    const Points p = indices_from(n, kind == FieldKind::fermion ? "n" : "m");
    return translated([&] {
        if (kind == FieldKind::fermion) {
            const auto v = nv::fermion_at_matsubara(slices(s), name == "g" ? s.g : s.sigma, p.index);
            return shaped_result<std::complex<double>>(v, p, s.grid.side, s.grid.side2);
        }
        const auto v = nv::boson_at_matsubara(slices(s), boson_field(s, name), p.index);
        return shaped_result<double>(v, p, s.grid.side, s.grid.side2);
    });
}

py::array solution_at_time(const flex::Solution& s, const std::string& name, const py::handle& tau)
{
    const FieldKind kind = field_kind(name);
    const Points p = times_from(tau);
    return translated([&] {
        if (kind == FieldKind::fermion) {
            // The energies are measured from the solution's chemical potential, xi_k = eps_k - mu,
            // one per momentum. They are what the bare propagator 1/(i w_n - xi_k) of G needs;
            // FermionKind tells the library which of the two fields it has been given.
            std::vector<double> xi(s.band.eps.size());
            for (std::size_t i = 0; i < xi.size(); ++i) {
                xi[i] = s.band.eps[i] - s.mu;
            }
            const auto v = nv::fermion_at_time(slices(s), name == "g" ? s.g : s.sigma,
                                               name == "g" ? nv::FermionKind::propagator : nv::FermionKind::self_energy,
                                               xi, p.time);
            return shaped_result<double>(v, p, s.grid.side, s.grid.side2);
        }
        const auto v = nv::boson_at_time(slices(s), boson_field(s, name), p.time);
        return shaped_result<double>(v, p, s.grid.side, s.grid.side2);
    });
}

py::object basis_dict(const flex::Solution& s)
{
    py::dict d;
    const dlr::FlexNodes* f = dlr_nodes(s.representation);
    // The uniform grid keeps no node lists, so they are generated here in the form the DLR basis
    // stores them, and Python code can read either kind through the same keys.
    if (f == nullptr) {
        const int N = s.grid.frequencies;
        std::vector<std::int64_t> index(static_cast<std::size_t>(N));
        for (int i = 0; i < N; ++i) {
            index[std::size_t(i)] = i;
        }
        // 2N + 1 nodes with both ends included, in units of beta: N = 4 gives 0, 0.125, ..., 1.
        std::vector<double> tau(static_cast<std::size_t>(2 * N + 1));
        for (int l = 0; l <= 2 * N; ++l) {
            tau[std::size_t(l)] = double(l) / double(2 * N);
        }
        d["kind"] = "matsubara";
        d["beta"] = s.grid.beta;
        d["N"] = N;
        // array_t copies from the pointer when no base is given, so the local vectors may go out
        // of scope. Both keys use the same list because fermionic and bosonic slices are both
        // numbered 0..N-1 here.
        d["fermion_n"] = py::array_t<std::int64_t>(py::ssize_t(N), index.data());
        d["boson_m"] = py::array_t<std::int64_t>(py::ssize_t(N), index.data());
        d["tau"] = py::array_t<double>(py::ssize_t(tau.size()), tau.data());
        return d;
    }
    // The basis stores its indices as int. They are widened so that both representations give
    // int64 arrays.
    const auto ints = [](const std::vector<int>& v) {
        std::vector<std::int64_t> w(v.begin(), v.end());
        return py::array_t<std::int64_t>(py::ssize_t(w.size()), w.data());
    };
    d["kind"] = "dlr";
    d["beta"] = f->beta;
    d["Lambda"] = f->basis.lambda;
    d["eps"] = f->basis.eps;
    d["omega_max"] = f->omega_max;
    d["omega"] = py::array_t<double>(py::ssize_t(f->basis.omega.size()), f->basis.omega.data());
    d["tau"] = py::array_t<double>(py::ssize_t(f->basis.tau.size()), f->basis.tau.data());
    d["fermion_n"] = ints(f->basis.fermion_n);
    d["boson_m"] = ints(f->basis.boson_m);
    return d;
}


} // namespace

PYBIND11_MODULE(_numcore, m)
{
    m.doc() = "numcore's FLEX and pairing solvers (use the package numcore, not this module)";
    // Registers the record as a structured dtype, which has to happen before a history is viewed
    // or history_dtype is read. The member names become the column names that history_vector looks
    // up.
    PYBIND11_NUMPY_DTYPE(flex::IterationRecord, iteration, residual, mu, density, stoner, effective_U, seconds);

    // Without this translator pybind11 would report length_error as ValueError. Translators
    // registered later are tried first, and an exception not caught here travels on to the next
    // one.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) {
                std::rethrow_exception(p);
            }
        } catch (const std::length_error& e) {
            PyErr_SetString(PyExc_MemoryError, e.what());
        }
    });

    py::class_<flex::IterationRecord>(m, "IterationRecord",
                                      "One iteration of the FLEX loop, as the progress callable sees it.")
        .def_readonly("iteration", &flex::IterationRecord::iteration, "iteration number (counts on across a restart)")
        .def_readonly("residual", &flex::IterationRecord::residual, "relative L1 change of Sigma")
        .def_readonly("mu", &flex::IterationRecord::mu, "chemical potential after this iteration")
        .def_readonly("density", &flex::IterationRecord::density, "density (both spins) after this iteration")
        .def_readonly("stoner", &flex::IterationRecord::stoner, "U max_q chi0(q, 0) of this iteration's bubble")
        .def_readonly("effective_U", &flex::IterationRecord::effective_U,
                      "the U of the RPA denominators (U unless held at the Stoner limit)")
        .def_readonly("seconds", &flex::IterationRecord::seconds, "wall time since the solve began")
        .def("__repr__", [](const flex::IterationRecord& r) {
            // py::repr is used for the floats so that they print as Python writes them, with the
            // digits needed to read them back; std::to_string would cut them to six decimals.
            return "IterationRecord(iteration=" + std::to_string(r.iteration) +
                   ", residual=" + py::repr(py::float_(r.residual)).cast<std::string>() +
                   ", mu=" + py::repr(py::float_(r.mu)).cast<std::string>() + ")";
        });

    py::class_<flex::Solution>(m, "Solution", R"(A FLEX solution (from numcore.flex.solve or numcore.results.read).

Fields are read-only numpy views of the solution's own storage (no copy);
each keeps the solution alive. np.array(field) gives a writable copy.
Axis order [slice, ix, iy]: frequency slice first, then the momentum
k = 2 pi (ix / L1, iy / L2) along the reciprocal vectors b1, b2 (L1 = L2 = L
on a square grid).

Two representations of the frequency dependence (``basis["kind"]``):

* uniform grid ("matsubara"): N slices, slice n at w_n = (2n + 1) pi T for
  g and sigma and at nu_m = 2 m pi T (m = n) for the susceptibilities,
  n = 0..N-1 (f(k, -i w_n) = conj f(k, i w_n));
* DLR ("dlr"): one slice per node, r of them; slice i of g and sigma is at
  the index ``basis["fermion_n"][i]``, slice j of the susceptibilities at
  ``basis["boson_m"][j]``, in the basis's order (the most negative index
  first), so slice 0 is not the lowest frequency.

Read fields by frequency on either with ``at_matsubara(name, n)``,
``at_time(name, tau)``, ``static(name)`` (nu = 0) and ``lowest(name)``
(w_0 = pi T).

Attributes
----------
g, sigma : numpy.ndarray
    complex128 (slices, L1, L2): G(k, i w), Sigma(k, i w).
chi0 : numpy.ndarray
    float64 (slices, L1, L2): bare bubble chi0(q, i nu).
chi_s, chi_c : numpy.ndarray
    float64: chi0 / (1 - U' chi0) and chi0 / (1 + U' chi0), U' = effective_U.
history : numpy.ndarray
    Structured, one row per iteration: iteration, residual, mu, density,
    stoner, effective_U, seconds.
basis : dict
    Where the slices are (see its own help).
N : int
    Uniform grid only: the number of fermionic slices (AttributeError on the
    DLR).)")
        .def_property_readonly("g", [](py::object self) {
            // Every access builds a new array object over the same memory. The shape is taken from
            // field_shape(s), so on the DLR the first axis has one entry per node.
            const auto& s = solution_of(self);
            return view<std::complex<double>>(self, s.g, field_shape(s));
        }, "G(k, i w), complex128 (slices, L1, L2); slice i at basis['fermion_n'][i]")
        .def_property_readonly("sigma", [](py::object self) {
            const auto& s = solution_of(self);
            return view<std::complex<double>>(self, s.sigma, field_shape(s));
        }, "Sigma(k, i w), complex128 (slices, L1, L2), slice i at basis['fermion_n'][i]; the Hartree term U n/2 is in mu, not here")
        .def_property_readonly("chi0", [](py::object self) {
            const auto& s = solution_of(self);
            return view<double>(self, s.chi0, field_shape(s));
        }, "bare bubble chi0(q, i nu) = -(T/N_k) sum_k G(k + q) G(k), float64 (slices, L1, L2), slice j at basis['boson_m'][j]")
        .def_property_readonly("chi_s", [](py::object self) {
            const auto& s = solution_of(self);
            return view<double>(self, s.chi_s, field_shape(s));
        }, "spin susceptibility chi0 / (1 - U' chi0), float64 (slices, L1, L2), slice j at basis['boson_m'][j]")
        .def_property_readonly("chi_c", [](py::object self) {
            const auto& s = solution_of(self);
            return view<double>(self, s.chi_c, field_shape(s));
        }, "charge susceptibility chi0 / (1 + U' chi0), float64 (slices, L1, L2), slice j at basis['boson_m'][j]")
        .def_property_readonly("history", [](py::object self) { return history_view(self, solution_of(self).history); },
                               "one row per iteration (structured array: iteration, residual, mu, density, stoner, "
                               "effective_U, seconds)")
        .def_property_readonly("parameters", [](const flex::Solution& s) {
            py::dict d = parameters_dict(s.parameters);
            // The dictionary is built afresh on each access, so removing N here does not touch the
            // stored parameters. The placeholder would otherwise look like a real frequency count.
            if (dlr_nodes(s.representation) != nullptr) {
                d.attr("pop")("N"); // the DLR chooses its own nodes: Solution.basis
            }
            return d;
        },
                               "the model and grid solved: dict with L (int, or (L1, L2)), N (the uniform grid only), T, "
                               "U, t, tp, n (target density or None), mu (fixed chemical potential or None); for a band given by its "
                               "hoppings also a1, a2 and hoppings (rows (R1, R2, t), every R with its -R)")
        .def_property_readonly("point_group", [](const flex::Solution& s) { return s.band.symmetry.name; },
                               "the band's point group on the grid: 'C4v', 'C6v', 'C2v', ... (only the operations "
                               "that map the L1 x L2 grid onto itself)")
        .def_property_readonly("channels", [](const flex::Solution& s) { return el::channel_names(s.band); },
                               "the pairing channels numcore.eliashberg.solve solves by default on this band (the "
                               "square's five, or every pairing name of the band's group); every name of the group "
                               "is accepted (numcore.eliashberg.channel_table())")
        .def_property_readonly("basis", &basis_dict, R"(Where the fields' slices are, on both representations (a new dict each time).

Keys on both: kind ("matsubara" or "dlr"), beta, fermion_n (int64: the
Matsubara index n of each fermionic slice, w_n = (2n + 1) pi T), boson_m
(int64: the index m of each bosonic slice, nu_m = 2 m pi T), tau (the time
nodes as tau / beta). Uniform grid also N (fermion_n = boson_m = 0..N-1,
tau = l / 2N, l = 0..2N); DLR also Lambda (= beta omega_max), eps,
omega_max and omega (the real-frequency nodes, beta = 1 units). On the DLR
the slices are the nodes in the basis's order (fermion_n[0] is the most
negative index), so slice 0 is not the lowest frequency: read fields by
frequency with at_matsubara, static, lowest.)")
        .def_property_readonly("L", [](const flex::Solution& s) { return sides_object(s.grid.side, s.grid.side2); },
                               "lattice side L, or (L1, L2) when the sides differ")
        .def_property_readonly("L1", [](const flex::Solution& s) { return s.grid.side; }, "momenta along b1")
        .def_property_readonly("L2", [](const flex::Solution& s) { return s.grid.side2; }, "momenta along b2")
        .def_property_readonly("N", [](const flex::Solution& s) {
            // An AttributeError makes hasattr(solution, "N") false on the DLR, so Python code can
            // use that as a test.
            if (dlr_nodes(s.representation) != nullptr) {
                throw py::attribute_error("Solution.N belongs to the uniform grid (basis='matsubara'); this solution "
                                          "is on the DLR, whose nodes Solution.basis lists");
            }
            return s.grid.frequencies;
        }, "non-negative fermionic frequencies N of the uniform grid; on the DLR an AttributeError (see basis)")
        .def_property_readonly("T", [](const flex::Solution& s) { return s.parameters.temperature; }, "temperature T")
        .def_property_readonly("beta", [](const flex::Solution& s) { return s.grid.beta; }, "1 / T")
        .def_property_readonly("U", [](const flex::Solution& s) { return s.parameters.U; }, "on-site interaction U")
        .def_readonly("converged", &flex::Solution::converged, "True when the residual fell below the tolerance at U")
        .def_readonly("stop_reason", &flex::Solution::stop_reason,
                      "'converged', 'iteration limit', 'stopped by caller' or 'held at the Stoner limit'")
        .def_readonly("iterations", &flex::Solution::iterations, "iterations of this solve")
        .def_readonly("mu", &flex::Solution::mu, "chemical potential in G (the Hartree term U n/2 included)")
        .def_readonly("density", &flex::Solution::density, "density, both spins")
        .def_readonly("hartree", &flex::Solution::hartree, "U n / 2")
        .def_readonly("stoner", &flex::Solution::stoner, "U max_q chi0(q, 0) of the final G")
        .def_readonly("effective_U", &flex::Solution::effective_U,
                      "U' in chi_s and chi_c (U unless held at the Stoner limit)")
        .def_readonly("chi_s_max", &flex::Solution::chi_s_max, "max_q chi_s(q, 0)")
        .def_readonly("chi_s_max_site", &flex::Solution::chi_s_max_site,
                      "its momentum site s = ix * L2 + iy, on both representations: "
                      "sol.static('chi_s').flat[s] == chi_s_max (on the uniform grid also chi_s[0].flat[s]; "
                      "on the DLR the static slice is basis['boson_m'] == 0, not slice 0)")
        .def("at_matsubara", &solution_at_matsubara, py::arg("name"), py::arg("n"), R"(A field at Matsubara indices.

Parameters
----------
name : str
    "g" or "sigma" (fermionic: w_n = (2n + 1) pi T) or "chi0", "chi_s",
    "chi_c" (bosonic: nu_m = 2 m pi T).
n : int or array_like of int
    The index (indices) n or m.

Returns
-------
numpy.ndarray
    Shape ``numpy.shape(n) + (L1, L2)``: complex128 for g and sigma,
    float64 for the susceptibilities; a new array.

Raises
------
ValueError
    An unknown name; on the uniform grid an index outside the stored ones
    (fermionic -N..N-1, bosonic -(N-1)..N-1), the message naming the range.
TypeError
    n not integers.

Notes
-----
Uniform grid: the stored slice; a negative fermionic n is the conjugate of
slice -n-1 (f(-i w) = conj f(i w)), a negative bosonic m slice ``abs(m)``.
DLR: evaluated from the values at the nodes with the basis's interpolation
(the kernels 1/(omega - i nu) and tanh(omega/2)/(omega - i nu)), accurate to
the basis's eps at every index; at a node it is the stored slice.)")
        .def("at_time", &solution_at_time, py::arg("name"), py::arg("tau"), R"(A field at imaginary times, per momentum.

Parameters
----------
name : str
    "g", "sigma", "chi0", "chi_s" or "chi_c".
tau : float or array_like of float
    Times in [0, beta] (0 is 0+, beta is beta-).

Returns
-------
numpy.ndarray
    float64 of shape ``numpy.shape(tau) + (L1, L2)``: f(k, tau), real (the
    fields are even in k).

Raises
------
ValueError
    An unknown name, a tau outside [0, beta], or on the uniform grid a tau
    between its time nodes.
TypeError
    tau not real numbers.

Notes
-----
DLR: from the values at the nodes through the basis (Matsubara nodes ->
time nodes -> tau), accurate to eps at any tau. Uniform grid: the grid's own
transform at its nodes tau_l = l beta / (2N), l = 0..2N (a tau within
1e-9 beta of a node is that node); a tau between nodes is refused, since the
truncated Matsubara sums are meant at the nodes only. G goes with its bare
propagator 1/(i w_n - xi_k) taken out and its exact image added; sigma with
its tail c/(i w) + d/(i w)^2 and the susceptibilities with their tail a/nu^2
(c, d, a from the last stored frequency) taken out and their images added in
closed form. The truncated sums converge slowest at the ends: measured at
L = 8, T = 0.05, U = 2, n = 0.85, N = 1024 against the DLR, G within 8e-7,
sigma 2e-4 and the susceptibilities 1e-5 of their largest values at
tau = 0 and beta, 1e-8 at beta/2.)")
        .def("static", [](const flex::Solution& s, const std::string& name) {
            // Index 0 exists for both kinds of field but means pi T for a fermionic one, so the
            // kind is checked first and the message points to the method that fits.
            if (field_kind(name) != FieldKind::boson) {
                throw py::value_error("static: '" + name + "' is fermionic (no nu = 0); use lowest('" + name + "')");
            }
            // A Python integer has no axes, so the result is (L1, L2). Going by index instead of
            // slice position matters on the DLR, where slice 0 is not nu = 0.
            return solution_at_matsubara(s, name, py::int_(0));
        }, py::arg("name"), R"(A susceptibility at nu = 0: at_matsubara(name, 0).

Parameters
----------
name : str
    "chi0", "chi_s" or "chi_c".

Returns
-------
numpy.ndarray
    float64 (L1, L2).

Raises
------
ValueError
    For g and sigma (use lowest) and unknown names.)")
        .def("lowest", [](const flex::Solution& s, const std::string& name) {
            // The mirror of static(): index 0 of a susceptibility is nu = 0, so it is turned away
            // with the other method's name.
            if (field_kind(name) != FieldKind::fermion) {
                throw py::value_error("lowest: '" + name + "' is bosonic; its lowest frequency nu = 0 is static('" +
                                      name + "')");
            }
            return solution_at_matsubara(s, name, py::int_(0));
        }, py::arg("name"), R"(G or Sigma at the lowest fermionic frequency w_0 = pi T: at_matsubara(name, 0).

Parameters
----------
name : str
    "g" or "sigma".

Returns
-------
numpy.ndarray
    complex128 (L1, L2).

Raises
------
ValueError
    For the susceptibilities (use static) and unknown names.)")
        .def("__repr__", [](const flex::Solution& s) {
            const dlr::FlexNodes* f = dlr_nodes(s.representation);
            // The DLR shows its rank in place of N, for the same reason the N property refuses
            // there: the grid's count is a placeholder.
            return "<numcore.flex.Solution L=" + py::repr(sides_object(s.grid.side, s.grid.side2)).cast<std::string>() +
                   (f ? " DLR nodes=" + std::to_string(f->basis.rank) : " N=" + std::to_string(s.grid.frequencies)) +
                   " T=" +
                   py::repr(py::float_(s.parameters.temperature)).cast<std::string>() + " mu=" +
                   py::repr(py::float_(s.mu)).cast<std::string>() + " " + s.stop_reason + " after " +
                   std::to_string(s.iterations) + " iterations>";
        });

    py::class_<StateBox>(m, "State", R"(A state to start a solve from: mu and Sigma (and the history).

From numcore.flex.warm_start (another temperature), from a results file's
/restart group, or made from arrays: State(mu, sigma[, history]), sigma of
shape (N, L1, L2) complex (copied).)")
        .def(py::init(&make_state), py::arg("mu"), py::arg("sigma"), py::arg("history") = py::none(),
             py::arg("T") = NAN)
        .def_property_readonly("mu", [](const StateBox& b) { return b.state.mu; }, "chemical potential")
        .def_property_readonly("sigma", [](py::object self) {
            const auto& b = self.cast<const StateBox&>();
            // The view's base is the State object, so the array remains valid after the caller has
            // dropped its own reference to the state.
            return view<std::complex<double>>(self, b.state.sigma, field_shape(b.frequencies, b.side1, b.side2));
        }, "Sigma(k, i w_n), complex128 (N, L, L), read-only view")
        .def_property_readonly("history", [](py::object self) {
            return history_view(self, self.cast<const StateBox&>().state.history);
        }, "the iterations behind this state (structured array)")
        .def_property_readonly("L", [](const StateBox& b) { return sides_object(b.side1, b.side2); },
                               "lattice side L, or (L1, L2)")
        .def_readonly("N", &StateBox::frequencies, "frequency count")
        .def_readonly("T", &StateBox::temperature, "the temperature it is meant for (nan when unknown)")
        .def("__repr__", [](const StateBox& b) {
            return "<numcore.flex.State L=" + py::repr(sides_object(b.side1, b.side2)).cast<std::string>() +
                   " N=" + std::to_string(b.frequencies) +
                   " T=" + py::repr(py::float_(b.temperature)).cast<std::string>() + " mu=" +
                   py::repr(py::float_(b.state.mu)).cast<std::string>() + ">";
        });

    py::class_<el::PairingRecord>(m, "PairingRecord", "One step of a channel's eigen-search.")
        .def_property_readonly("channel", [](const el::PairingRecord& r) {
            // Records made without a name fall back on the square channel's own name, the same
            // rule channel_of applies to finished results.
            return r.name.empty() ? std::string(el::channel_name(r.channel)) : std::string(r.name);
        }, "channel name")
        .def_readonly("iterations", &el::PairingRecord::iterations, "applications of the kernel so far")
        .def_readonly("eigenvalue", &el::PairingRecord::lambda, "current estimate of lambda")
        .def_readonly("residual", &el::PairingRecord::residual, "current residual")
        .def("__repr__", [](const el::PairingRecord& r) {
            return std::string("PairingRecord(channel='") +
                   (r.name.empty() ? std::string(el::channel_name(r.channel)) : std::string(r.name)) +
                   "', iterations=" + std::to_string(r.iterations) +
                   ", eigenvalue=" + py::repr(py::float_(r.lambda)).cast<std::string>() + ")";
        });

    py::class_<ChannelBox>(m, "ChannelResult", R"(The leading pairing eigenvalue and gap of one channel.

Read the gap by frequency with at_matsubara(n), at_time(tau) and lowest().

Attributes
----------
gap : numpy.ndarray
    Delta(k, i w), float64 (slices, L1, L2), its slices those of the
    solution's g (uniform grid: n = 0..N-1; DLR: the nodes
    ``basis["fermion_n"]``), real and even in w, normalised to
    ``max_k abs(Delta(k, i pi T)) = 1`` and positive where that maximum is
    first reached; a read-only view.
eigenvalue : float
    lambda, the largest positive eigenvalue (0 when the channel has none).
channel, group, irrep, row : str
    The name asked for, the point group, the representation, the row.)")
        .def_property_readonly("channel", [](const ChannelBox& b) { return channel_of(b.result); },
                               "channel name: the name asked for (the first asked of the names of one channel): any name of "
                               "the band's group, e.g. d_x2y2, B1g, p_x, f_x(x2-3y2)")
        .def_property_readonly("group", [](const ChannelBox& b) { return b.result.group; },
                               "the point group the channel belongs to ('' when read from an older file)")
        .def_property_readonly("irrep", [](const ChannelBox& b) { return b.result.irrep; },
                               "its irreducible representation with parity ('B1g', 'E2g', ...; '' when unknown)")
        .def_property_readonly("row", [](const ChannelBox& b) { return b.result.row; },
                               "the row solved of a two-dimensional representation ('p_x', 'd_x2y2'), else ''")
        .def_property_readonly("eigenvalue", [](const ChannelBox& b) { return b.result.lambda; },
                               "lambda, the largest positive eigenvalue (0 when the channel has none)")
        .def_property_readonly("converged", [](const ChannelBox& b) { return b.result.converged; },
                               "True when the eigen-search reached its tolerance")
        .def_property_readonly("stopped", [](const ChannelBox& b) { return b.result.stopped; },
                               "True when ended by the progress callable or Ctrl-C")
        .def_property_readonly("iterations", [](const ChannelBox& b) { return b.result.iterations; },
                               "applications of the kernel")
        .def_property_readonly("residual", [](const ChannelBox& b) { return b.result.residual; },
                               "``abs(K x - lambda x)`` of the unit eigenvector of the symmetrised kernel (NaN when read "
                               "from a file)")
        .def_property_readonly("gap", [](py::object self) {
            const auto& b = self.cast<const ChannelBox&>();
            // The gap is stored as real numbers with the same slices and order as the solution's
            // g, so the two arrays can be compared index by index.
            return view<double>(self, b.result.gap, field_shape(b.frequencies, b.side1, b.side2));
        }, "Delta(k, i w), float64 (slices, L1, L2), the slices of the solution's g")
        .def_readonly("T", &ChannelBox::temperature, "temperature of the solution")
        .def("at_matsubara", [](const ChannelBox& b, const py::handle& n) {
            const Points p = indices_from(n, "n");
            return translated([&] {
                // The gap goes through the even_fermion functions rather than those for G and
                // Sigma: it is real, so the results come back as doubles.
                return shaped_result<double>(nv::even_fermion_at_matsubara(slices(b), b.result.gap, p.index), p,
                                             b.side1, b.side2);
            });
        }, py::arg("n"), R"(The gap at fermionic Matsubara indices, w_n = (2n + 1) pi T.

Parameters
----------
n : int or array_like of int

Returns
-------
numpy.ndarray
    float64 of shape ``numpy.shape(n) + (L1, L2)``: Delta(k, i w_n), real
    and even in w_n (n and -n-1 give the same values; on the DLR to the
    order of the basis's eps).

Raises
------
ValueError
    On the uniform grid an index outside -N..N-1 (the message names it).
TypeError
    n not integers.

Notes
-----
As Solution.at_matsubara: the stored slice on the uniform grid, the basis's
interpolation on the DLR (the real part: the gap is real).)")
        .def("at_time", [](const ChannelBox& b, const py::handle& tau) {
            const Points p = times_from(tau);
            return translated([&] {
                return shaped_result<double>(nv::even_fermion_at_time(slices(b), b.result.gap, p.time), p, b.side1,
                                             b.side2);
            });
        }, py::arg("tau"), R"(The gap's image in imaginary time, Delta(k, tau) = T sum_n exp(-i w_n tau) Delta(k, i w_n).

Parameters
----------
tau : float or array_like of float
    Times in [0, beta].

Returns
-------
numpy.ndarray
    float64 of shape ``numpy.shape(tau) + (L1, L2)``.

Raises
------
ValueError
    A tau outside [0, beta], or on the uniform grid between its nodes
    l beta / (2N) (the plain truncated sum is given at the nodes only).)")
        .def("lowest", [](const ChannelBox& b) {
            // Index 0 lies in -N..N-1 for every N >= 1, so unlike at_matsubara this call needs no
            // translation of range errors.
            const Points p = indices_from(py::int_(0), "n");
            return shaped_result<double>(nv::even_fermion_at_matsubara(slices(b), b.result.gap, p.index), p, b.side1,
                                         b.side2);
        }, "Delta(k, i pi T), float64 (L1, L2): at_matsubara(0) (its largest ``abs(value)`` is 1 by the normalisation)")
        .def("__repr__", [](const ChannelBox& b) {
            return std::string("<numcore.eliashberg.ChannelResult ") + channel_of(b.result) +
                   " eigenvalue=" + py::repr(py::float_(b.result.lambda)).cast<std::string>() +
                   (b.result.converged ? " converged" : (b.result.stopped ? " stopped" : " not converged")) + ">";
        });

    // n, mu, start and progress have no default but accept None. The sizes and counts stay 64-bit
    // as far as the checks in solve(), so a huge Python integer gets a message about its range
    // rather than one about its type.
    m.def("solve", &solve, py::arg("L"), py::arg("N"), py::arg("T"), py::arg("U"), py::arg("t"), py::arg("tp"),
          py::arg("n").none(true), py::arg("mu").none(true), py::arg("tolerance"), py::arg("max_iterations"),
          py::arg("mixing"), py::arg("mixing_weight"), py::arg("anderson_depth"), py::arg("density_tolerance"),
          py::arg("stoner_limit"), py::arg("threads"), py::arg("start").none(true), py::arg("progress").none(true),
          py::arg("basis") = "matsubara", py::arg("eps") = 1e-10, py::arg("omega_max") = 0.0,
          py::arg("stoner_limit_final") = 0.0, py::arg("symmetrise") = false, py::arg("L2") = 0,
          py::arg("a1") = py::none(), py::arg("a2") = py::none(), py::arg("hoppings") = py::none(),
          py::arg("hold_secant") = "log_distance", py::arg("temperature_name") = "T");
    m.def("lattice_vectors", [](const std::string& name, double ratio) {
        const numcore::lattice::Lattice l = numcore::lattice::lattice_preset(name, ratio);
        return py::make_tuple(py::make_tuple(l.a1.x, l.a1.y), py::make_tuple(l.a2.x, l.a2.y));
    });
    m.def("warm_start", &warm_start, py::arg("previous"), py::arg("T"), py::arg("N"));
    m.def("pairing", &pairing, py::arg("solution"), py::arg("channels"), py::arg("tolerance"),
          py::arg("max_iterations"), py::arg("subspace"), py::arg("threads"), py::arg("progress").none(true));
    m.def("find_crossing", [](const std::vector<double>& temperatures, const std::vector<double>& lambdas) {
        // The result is unpacked into a plain tuple (bracketed, temperature, note), so the type
        // Crossing needs no binding of its own.
        const el::Crossing c = el::find_crossing(temperatures, lambdas);
        return py::make_tuple(c.bracketed, c.temperature, c.note);
    });
    m.def("make_solution", &make_solution);
    m.def("channel_table", [] {
        py::dict out;
        for (const el::ChannelTableRow& r : el::channel_table()) {
            // A group's list is created when its first row turns up, so the groups come out in the
            // order of the table. The cast below refers to the list stored in the dict and does
            // not copy it, which is why append has a lasting effect.
            if (!out.contains(r.group)) {
                out[py::str(r.group)] = py::list();
            }
            out[py::str(r.group)].cast<py::list>().append(py::make_tuple(r.irrep, r.name, r.singlet ? "even" : "odd"));
        }
        return out;
    });
    m.def("select_channels", [](const flex::Solution& s, const std::vector<std::string>& names) {
        // Each name is tried alone before the selection, because only then is it known which one
        // failed and can be quoted in the message.
        for (const std::string& name : names) {
            try {
                (void)el::describe_channel(s.band, name);
            } catch (const std::invalid_argument& e) {
                std::string why = e.what();
                const std::string prefix = "eliashberg: ";
                // The library's own prefix is cut off so that the message does not name two
                // sources; a text without it is kept as it is.
                if (why.rfind(prefix, 0) == 0) {
                    why = why.substr(prefix.size());
                }
                throw py::value_error("channels: unknown channel '" + name + "': " + why);
            }
        }
        // At this point every name has been described successfully. `names` and `of_asked` go back
        // together as a pair.
        const el::ChannelSelection c = el::select_channels(s.band, names);
        return py::make_tuple(c.names, c.of_asked);
    });
    m.def("channel_result", [](const std::string& name, double lambda, bool converged, int iterations,
                               const py::handle& gap, double temperature, const std::string& group,
                               const std::string& irrep, const std::string& row, const py::object& solution) {
        ChannelBox b;
        // The representation is shared with the solution given, so at_matsubara and at_time know
        // the DLR nodes. With None the gap is read as lying on the uniform grid.
        if (!solution.is_none()) {
            b.representation = solution.cast<const flex::Solution&>().representation; // where the gap's slices are
        }
        // the square's channel of that name, else s or p by the parity of its representation
        const auto square = el::channel_from_name(name);
        // A name outside the square's channels is classed by the last letter of its irrep: "E1u"
        // ends in u and becomes p, "B1g" becomes s. The empty test comes first because back()
        // needs at least one character.
        b.result.channel = square ? *square : (!irrep.empty() && irrep.back() == 'u' ? el::Channel::p : el::Channel::s);
        b.result.name = name;
        b.result.group = group;
        b.result.irrep = irrep;
        b.result.row = row;
        b.result.lambda = lambda;
        b.result.converged = converged;
        b.result.iterations = iterations;
        // No residual is passed in, so NaN marks it as unknown; 0 would read as perfect
        // convergence.
        b.result.residual = NAN;
        const py::array a = py::array::ensure(gap);
        // The gap defines the grid by its own three extents, so the rank must be known before they
        // are read.
        if (!a || a.ndim() != 3) {
            throw py::value_error("gap_" + name + ": an array of shape (N, L1, L2) is needed");
        }
        b.frequencies = int(a.shape(0));
        b.side1 = int(a.shape(1));
        b.side2 = int(a.shape(2));
        b.result.gap = double_vector(a, field_shape(b.frequencies, b.side1, b.side2), "gap");
        b.temperature = temperature;
        return b;
    }, py::arg("name"), py::arg("lambda_"), py::arg("converged"), py::arg("iterations"), py::arg("gap"),
       py::arg("temperature"), py::arg("group"), py::arg("irrep"), py::arg("row"),
       py::arg("solution") = py::none());
    m.def("memory_bytes", [](long long L, long long N, const std::string& mixing, long long anderson_depth,
                             long long L2) {
        flex::Settings s;
        s.mixing = mixing_from(mixing);
        try {
            // The depth is judged while it is still 64 bits wide, so the cast on the next line
            // cannot change its value.
            numcore::validate::check_anderson_depth(anderson_depth);
            s.anderson_depth = int(anderson_depth);
            // `false` asks for the uniform-grid count, in which N is the number of frequencies and
            // must be an FFT length.
            return numcore::validate::memory_bytes(L, L2, N, false, s);
        } catch (const numcore::validate::Refusal& r) {
            // The checks reached from here refuse sides, N or the Anderson depth, so the
            // temperature name is a filler that does not show up in a message.
            raise_refusal(r, "T", false);
        }
    });
    m.def("defaults", [] {
        // The values are read from default-constructed structs, so the Python side can take its
        // defaults from the C++ ones and a change there needs no second edit here.
        const flex::Parameters p;
        const flex::Settings s;
        const el::Settings e;
        py::dict d;
        d["L"] = p.side;
        d["N"] = p.frequencies;
        d["T"] = p.temperature;
        d["U"] = p.U;
        d["t"] = p.t;
        d["tp"] = p.tp;
        d["tolerance"] = s.tolerance;
        d["max_iterations"] = s.max_iterations;
        d["mixing"] = s.mixing == flex::Mixing::anderson ? "anderson" : "linear";
        d["mixing_weight"] = s.mixing_weight;
        d["anderson_depth"] = s.anderson_depth;
        d["density_tolerance"] = s.density_tolerance;
        d["stoner_limit"] = s.stoner_limit;
        d["stoner_limit_final"] = s.stoner_limit_final;
        d["symmetrise"] = s.symmetrise;
        d["hold_secant"] = s.hold_secant == flex::HoldSecant::log_distance ? "log_distance" : "inverse_distance";
        d["threads"] = s.threads;
        // The pairing solver has a tolerance and an iteration limit of its own, so these carry a
        // prefix to keep them from overwriting the FLEX entries of the same name.
        d["pairing_tolerance"] = e.tolerance;
        d["pairing_max_iterations"] = e.max_iterations;
        d["pairing_subspace"] = e.subspace;
        py::list channels;
        for (const auto c : el::all_channels) {
            channels.append(el::channel_name(c));
        }
        d["channels"] = channels;
        return d;
    });
    // Lets Python allocate history arrays with the same layout the views use. It depends on the
    // dtype registration at the top of this function.
    m.attr("history_dtype") = py::dtype::of<flex::IterationRecord>();

    // The classes are shown, and documented, where the package offers them.
    for (const char* name : {"Solution", "State", "IterationRecord"}) {
        m.attr(name).attr("__module__") = "numcore.flex";
    }
    for (const char* name : {"ChannelResult", "PairingRecord"}) {
        m.attr(name).attr("__module__") = "numcore.eliashberg";
    }
}
