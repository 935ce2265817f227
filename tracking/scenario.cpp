#include "scenario.h"

#include <cstdio>
#include <cstdlib>

#include "identity.h"
#include "reference_table.h"
#include "tracking.h"

namespace tracking {

const char *name(PathKind kind)
{
    switch (kind) {
    case PathKind::line: return "line";
    case PathKind::circle: return "circle";
    case PathKind::table: return "table";
    case PathKind::lissajous: break;
    }
    return "lissajous";
}

std::string roundTripText(double v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.15g", v);
    if (std::strtod(b, nullptr) != v && !std::isnan(v)) std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

namespace {

std::string poleText(const std::complex<double> &p)
{
    std::string text = roundTripText(p.real());
    if (p.imag() != 0) text += (p.imag() > 0 ? "+" : "-") + roundTripText(std::abs(p.imag())) + "i";
    return text;
}

} // namespace

Gains gainsOf(const Poles &p, std::string *error)
{
    error->clear();
    for (const std::complex<double> &q : p) {
        if (!std::isfinite(q.real()) || !std::isfinite(q.imag())) {
            *error = "the poles must be finite, not " + polesText(p);
            return {};
        }
        if (!(q.real() < 0)) {
            *error = "the pole " + poleText(q) + " is not in the left half-plane: the error would not decay";
            return {};
        }
    }
    // The polynomial (s - p1)(s - p2)(s - p3) = s^3 + k2 s^2 + k1 s + k0. All three real: summed and
    // multiplied as they come, so that -2, -2, -2 gives 6, 12 and 8 exactly. A complex pair a +- bi
    // with the real c: (s^2 - 2a s + a^2 + b^2)(s - c).
    int complexAt = -1;
    for (int i = 0; i < 3; ++i) {
        if (p[i].imag() != 0) {
            complexAt = i;
            break;
        }
    }
    if (complexAt < 0) {
        const double a = p[0].real(), b = p[1].real(), c = p[2].real();
        return {-(a + b + c), a * b + a * c + b * c, -(a * b * c)};
    }
    const int other = complexAt + 1, real = 3 - complexAt - other;
    if (complexAt > 1 || p[other] != std::conj(p[complexAt]) || p[real].imag() != 0) {
        *error = "the poles " + polesText(p) + " are not real or a complex pair with its conjugate: the gains would not be real";
        return {};
    }
    const double a = p[complexAt].real(), b = p[complexAt].imag(), c = p[real].real(), r2 = a * a + b * b;
    return {-2 * a - c, r2 + 2 * a * c, -c * r2};
}

namespace {

std::string positive(const char *option, double v)
{
    if (std::isfinite(v) && v > 0) return "";
    return std::string(option) + " must be a positive finite number, not " + roundTripText(v);
}

std::string finite(const char *option, double v)
{
    if (std::isfinite(v)) return "";
    return std::string(option) + " must be a finite number, not " + roundTripText(v);
}

// A limit: positive, or infinite for none.
std::string limit(const char *option, double v)
{
    if (v > 0) return "";
    return std::string(option) + " must be a positive number (or none), not " + roundTripText(v);
}

// NaN stands for the plant's value.
std::string assumed(const char *option, double v) { return std::isnan(v) ? "" : positive(option, v); }

} // namespace

std::string validate(const Scenario &o)
{
    if (o.x0.size() != 5) return "--x0 takes five values (heading, X, Y, speed, yaw rate), not " + std::to_string(o.x0.size());
    for (std::size_t i = 0; i < o.x0.size(); ++i) {
        if (!std::isfinite(o.x0[i])) return "--x0 value " + std::to_string(i + 1) + " must be finite, not " + roundTripText(o.x0[i]);
    }
    const Path &r = o.reference;
    for (const std::string &m :
         {positive("--jzz", o.Jzz), positive("--m1", o.m1), positive("--rtol", o.relTol), positive("--atol", o.absTol),
          positive("--end", o.endTime), positive("--step", o.outputStep), assumed("--controller-mass", o.controllerMass),
          assumed("--controller-inertia", o.controllerInertia), limit("--max-force", o.maxForce),
          limit("--max-torque", o.maxTorque), positive("--threshold", o.threshold), finite("--x-amplitude", r.amplitude[0]),
          finite("--x-frequency", r.frequency[0]), finite("--x-phase", r.phase[0]), finite("--y-amplitude", r.amplitude[1]),
          finite("--y-frequency", r.frequency[1]), finite("--y-phase", r.phase[1]), finite("--line-x", r.start[0]),
          finite("--line-y", r.start[1]), finite("--line-heading", r.heading), finite("--line-speed", r.speed),
          finite("--circle-x", r.centre[0]), finite("--circle-y", r.centre[1]), positive("--circle-radius", r.radius),
          finite("--circle-rate", r.rate)}) {
        if (!m.empty()) return m;
    }
    if (!(o.relTol >= kLeastTolerance && o.relTol <= 1)) {
        return "--rtol must be from " + roundTripText(kLeastTolerance) + " (a double's rounding) to 1, not " + roundTripText(o.relTol);
    }
    if (!(std::isfinite(o.window) && o.window >= 0)) {
        return "--window must be a finite number of seconds from 0, not " + roundTripText(o.window);
    }
    for (int axis = 0; axis < 2; ++axis) {
        std::string why;
        gainsOf(o.poles[static_cast<std::size_t>(axis)], &why);
        if (!why.empty()) return std::string(axis == 0 ? "--poles-x" : "--poles-y") + ": " + why;
    }
    if (r.kind == PathKind::table) {
        if (!r.samples) return "--reference table needs the table's file: --table FILE";
        // The run is from 0 to the end time; a table is not extrapolated.
        if (!(r.samples->first() <= 0 && r.samples->last() >= o.endTime)) {
            return "--table " + r.table + " covers t = " + roundTripText(r.samples->first()) + " to " + roundTripText(r.samples->last()) +
                   " s, and the run's 0 to --end " + roundTripText(o.endTime) + " s must lie within it (a table is not extrapolated)";
        }
    }
    if (!(o.maxSteps >= 1 && o.maxSteps <= kMaxSteps && o.maxSteps == std::floor(o.maxSteps))) {
        return "--max-steps must be a whole number from 1 to " + roundTripText(kMaxSteps) + ", not " + roundTripText(o.maxSteps);
    }
    const double rows = o.endTime / o.outputStep + 1;
    if (!(rows <= kMaxRows)) {
        return "--step " + roundTripText(o.outputStep) + " with --end " + roundTripText(o.endTime) + " asks for " + roundTripText(std::ceil(rows)) +
               " rows; at most " + roundTripText(kMaxRows) + " are written";
    }
    return "";
}

const std::vector<Numeric> &numerics()
{
    using S = Scenario;
    static const std::vector<Numeric> all = {
        {"theta0", "rad", "initial heading (of --x0)", [](S &s) -> double & { return s.x0[0]; }, false},
        {"X0", "m", "initial X (of --x0)", [](S &s) -> double & { return s.x0[1]; }, false},
        {"Y0", "m", "initial Y (of --x0)", [](S &s) -> double & { return s.x0[2]; }, false},
        {"v0", "m/s", "initial speed (of --x0)", [](S &s) -> double & { return s.x0[3]; }, false},
        {"omega0", "rad/s", "initial yaw rate (of --x0)", [](S &s) -> double & { return s.x0[4]; }, false},
        {"jzz", "kg m^2", "the plant's yaw moment of inertia", [](S &s) -> double & { return s.Jzz; }},
        {"m1", "kg", "the plant's mass", [](S &s) -> double & { return s.m1; }},
        {"x-amplitude", "m", "lissajous: amplitude of Xr", [](S &s) -> double & { return s.reference.amplitude[0]; }},
        {"x-frequency", "rad/s", "lissajous: angular frequency of Xr", [](S &s) -> double & { return s.reference.frequency[0]; }},
        {"x-phase", "rad", "lissajous: phase of Xr", [](S &s) -> double & { return s.reference.phase[0]; }},
        {"y-amplitude", "m", "lissajous: amplitude of Yr", [](S &s) -> double & { return s.reference.amplitude[1]; }},
        {"y-frequency", "rad/s", "lissajous: angular frequency of Yr", [](S &s) -> double & { return s.reference.frequency[1]; }},
        {"y-phase", "rad", "lissajous: phase of Yr", [](S &s) -> double & { return s.reference.phase[1]; }},
        {"line-x", "m", "line: X at t = 0", [](S &s) -> double & { return s.reference.start[0]; }},
        {"line-y", "m", "line: Y at t = 0", [](S &s) -> double & { return s.reference.start[1]; }},
        {"line-heading", "rad", "line: direction, from the X axis", [](S &s) -> double & { return s.reference.heading; }},
        {"line-speed", "m/s", "line: speed along it", [](S &s) -> double & { return s.reference.speed; }},
        {"circle-x", "m", "circle: X of the centre", [](S &s) -> double & { return s.reference.centre[0]; }},
        {"circle-y", "m", "circle: Y of the centre", [](S &s) -> double & { return s.reference.centre[1]; }},
        {"circle-radius", "m", "circle: radius (the path starts at angle 0, east of the centre)",
         [](S &s) -> double & { return s.reference.radius; }},
        {"circle-rate", "rad/s", "circle: angular speed, positive anticlockwise", [](S &s) -> double & { return s.reference.rate; }},
        {"controller-mass", "kg", "the mass the controller assumes (plant: --m1)", [](S &s) -> double & { return s.controllerMass; }},
        {"controller-inertia", "kg m^2", "the inertia the controller assumes (plant: --jzz)",
         [](S &s) -> double & { return s.controllerInertia; }},
        {"max-force", "N", "the largest |force| the actuator gives (none: no limit)", [](S &s) -> double & { return s.maxForce; }},
        {"max-torque", "N m", "the largest |torque| the actuator gives (none: no limit)", [](S &s) -> double & { return s.maxTorque; }},
        {"threshold", "m", "a run tracks when its largest position error in the window is below this",
         [](S &s) -> double & { return s.threshold; }},
        {"window", "s", "the figures of the error are taken from this time to --end", [](S &s) -> double & { return s.window; }},
        {"rtol", "", "relative tolerance of the solver", [](S &s) -> double & { return s.relTol; }},
        {"atol", "", "absolute tolerance of the solver", [](S &s) -> double & { return s.absTol; }},
        {"end", "s", "end time (the last row is at this time)", [](S &s) -> double & { return s.endTime; }},
        {"step", "s", "time between output rows (a single run's only)", [](S &s) -> double & { return s.outputStep; }},
        {"max-steps", "", "the most solver steps a run may take; a run that needs more stops",
         [](S &s) -> double & { return s.maxSteps; }},
    };
    return all;
}

const char *pathOf(const std::string &name)
{
    if (name.rfind("x-", 0) == 0 || name.rfind("y-", 0) == 0) return "lissajous";
    if (name.rfind("line-", 0) == 0) return "line";
    if (name.rfind("circle-", 0) == 0) return "circle";
    return nullptr;
}

const Numeric *numeric(const std::string &name)
{
    for (const Numeric &n : numerics()) {
        if (name == n.name) return &n;
    }
    return nullptr;
}

std::string optionText(const Numeric &n, const Scenario &s)
{
    const double v = n.get(s);
    const std::string name = n.name;
    if ((name == "controller-mass" || name == "controller-inertia") && std::isnan(v)) return "plant";
    if ((name == "max-force" || name == "max-torque") && std::isinf(v) && v > 0) return "none";
    if (name == "max-steps" && v == std::floor(v) && std::abs(v) < 1e15) {
        char b[32];
        std::snprintf(b, sizeof b, "%.0f", v);
        return b;
    }
    return roundTripText(v);
}

std::string polesText(const Poles &poles)
{
    std::string text;
    for (const std::complex<double> &p : poles) {
        text += (text.empty() ? "" : ",") + poleText(p);
    }
    return text;
}

std::string describe(const Scenario &s, const std::vector<std::string> &varied, bool withStep)
{
    auto isVaried = [&](const std::string &name) {
        for (const std::string &v : varied) {
            if (v == name) return true;
        }
        return false;
    };
    auto value = [&](const char *name) { return isVaried(name) ? std::string("varied") : optionText(*numeric(name), s); };
    auto options = [&](std::initializer_list<const char *> names) {
        std::string text;
        for (const char *n : names) text += std::string(" --") + n + " " + value(n);
        return text;
    };
    std::string x0;
    for (const char *n : {"theta0", "X0", "Y0", "v0", "omega0"}) x0 += (x0.empty() ? "" : ",") + (isVaried(n) ? n : value(n));
    std::string reference = std::string(" --reference ") + name(s.reference.kind);
    switch (s.reference.kind) {
    case PathKind::lissajous:
        reference += options({"x-amplitude", "x-frequency", "x-phase", "y-amplitude", "y-frequency", "y-phase"});
        break;
    case PathKind::line: reference += options({"line-x", "line-y", "line-heading", "line-speed"}); break;
    case PathKind::circle: reference += options({"circle-x", "circle-y", "circle-radius", "circle-rate"}); break;
    case PathKind::table:
        // The table by its contents as well as by its name: the same name may hold another table
        // elsewhere or later.
        reference += " --table " + s.reference.table;
        if (s.reference.samples) {
            reference += " (t = " + roundTripText(s.reference.samples->first()) + " to " + roundTripText(s.reference.samples->last()) +
                         " s, SHA-256 " + sweep::fileSha256(s.reference.table) + ")";
        }
        break;
    }
    // The method the runs use: an automatic choice is recorded as what it chose.
    std::string gains;
    for (int axis = 0; axis < 2; ++axis) {
        std::string why;
        const Gains g = gainsOf(s.poles[static_cast<std::size_t>(axis)], &why);
        gains += std::string(axis == 0 ? "X" : ", Y") + " " + roundTripText(g.k2) + ", " + roundTripText(g.k1) + ", " + roundTripText(g.k0);
    }
    return "# vehicle: --x0 " + x0 + options({"m1", "jzz"}) + "\n" +
           "# reference:" + reference + "\n" +
           "# controller: --poles-x " + polesText(s.poles[0]) + " --poles-y " + polesText(s.poles[1]) +
           options({"controller-mass", "controller-inertia"}) + " (gains k2, k1, k0: " + gains + ")\n" +
           "# limits:" + options({"max-force", "max-torque"}) + "\n" +
           "# judged:" + options({"threshold", "window"}) + "\n" +
           "# solver:" + options({"rtol", "atol", "end"}) + (withStep ? options({"step"}) : "") + options({"max-steps"}) +
           " --method " + name(chosen(s)) + "\n";
}

} // namespace tracking
