// The solver's methods by name, and the one a run uses when it leaves the choice to the tool.
#include "methods.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace tracking {

const char *name(Method method)
{
    switch (method) {
    case Method::dopri5: return "dopri5";
    case Method::fehlberg78: return "fehlberg78";
    case Method::bulirschStoer: return "bulirsch-stoer";
    case Method::adamsBashforthMoulton: return "adams-bashforth-moulton";
    case Method::automatic: break;
    }
    return "auto";
}

bool methodNamed(const std::string &text, Method *method)
{
    for (Method m : {Method::automatic, Method::dopri5, Method::fehlberg78, Method::bulirschStoer, Method::adamsBashforthMoulton}) {
        if (text == name(m)) {
            *method = m;
            return true;
        }
    }
    return false;
}

// The automatic choice predicts the time of the three methods that can be the fastest on this model
// as the steps each takes times the time of one of its steps, in steps of Dormand-Prince 5(4) per
// simulated second, from fits to this model's runs on the loaded files (bench/work_precision writes
// the runs they come from over the output grids and tolerances, and make bench prints the choice
// against the fastest run, at equal tolerance and at equal error):
//   - Dormand-Prince 5(4) takes its own steps, kDopri5Steps per simulated second at tolerance 1e-10,
//     times (tolerance / 1e-10)^-kDopri5Slope, and gives the rows from its dense output at kRowCost
//     of its steps a row;
//   - Bulirsch-Stoer takes few steps, dearer as the tolerance falls (more extrapolation stages): it
//     costs kBulirschStoerCost of Dormand-Prince's steps per simulated second at 1e-10, times
//     (tolerance / 1e-10)^-kBulirschStoerSlope, and its dense output costs about what Dormand-Prince's
//     does, but for kBulirschStoerRowCost (below);
//   - Adams-Bashforth-Moulton stepping freely costs kAdamsFree of Dormand-Prince's steps per
//     simulated second at 1e-10, times (tolerance / 1e-10)^-kAdamsSlope; stepping to each output
//     time it takes at least one step per output step, each kAdamsStepCost of Dormand-Prince's (2
//     evaluations of the rates against 6, but the arithmetic of its variable coefficients). The
//     speed's turns within its steps cost nothing more: they are found on the interpolant of the
//     ends it keeps (events.h). Stepping freely it is the cheapest at every tolerance; held to the
//     0.05 s grid, from 1e-7 down; held to a finer grid, never.
// Bulirsch-Stoer's dense output costs kBulirschStoerRowCost more a row than Dormand-Prince's: so on
// the 0.005 s grid it is the cheaper from 1e-9 down, on 0.01 s from 1e-8.
// Fehlberg 7(8) is never chosen: one of the three is faster at every tolerance and grid measured.
// The tolerance taken is the larger of the two, which sets the steps.
//
// What the scenario is changes that (bench/scenario_study over bench/scenarios.list, at equal
// error, measured the kinds):
//   - on a line or a table of samples the reference is smooth between a few corners, and once the
//     start's error has decayed Dormand-Prince takes steps far longer than the figure of eight's:
//     it is the fastest at every tolerance and grid measured (the others by up to 3.5 x), so it is
//     taken there;
//   - the methods that take their own steps take more of them as the controller's fastest pole
//     grows: their steps scale with (|p| / 2)^kPoleExponent, |p| the largest magnitude of the six
//     poles (2 by default), while Adams-Bashforth-Moulton held to the grid does not;
//   - with a limit on the actuators the methods lose their order at its corners, Bulirsch-Stoer the
//     most (1.4 to 2.1 x Dormand-Prince where it would be chosen): it is not taken.
// All of it is read off the command's options alone, so a command runs the same method everywhere.
namespace {
constexpr double kDopri5Steps = 59.0, kDopri5Slope = 0.172, kRowCost = 0.05;
constexpr double kBulirschStoerCost = 29.5, kBulirschStoerSlope = 0.070, kBulirschStoerRowCost = 0.04;
constexpr double kAdamsFree = 12.9, kAdamsSlope = 0.089, kAdamsStepCost = 0.78;
constexpr double kPoleExponent = 0.8;
} // namespace

Method chosen(const Scenario &o)
{
    if (o.method != Method::automatic) return o.method;
    if (o.reference.kind == PathKind::line || o.reference.kind == PathKind::table) return Method::dopri5;
    double fastest = 0;
    for (const Poles &axis : o.poles) {
        for (const std::complex<double> &p : axis) fastest = std::max(fastest, std::abs(p));
    }
    const double poles = std::pow(fastest / 2.0, kPoleExponent);
    const double scale = std::max(o.relTol, o.absTol) / 1e-10;
    const double rows = o.rows ? 1.0 / o.outputStep : 0.0;
    const double dopri5 = kDopri5Steps * std::pow(scale, -kDopri5Slope) * poles + kRowCost * rows;
    const double bulirschStoer = std::isinf(o.maxForce) && std::isinf(o.maxTorque)
                                     ? kBulirschStoerCost * std::pow(scale, -kBulirschStoerSlope) * poles +
                                           (kRowCost + kBulirschStoerRowCost) * rows
                                     : INFINITY;
    const double adams = std::max(kAdamsFree * std::pow(scale, -kAdamsSlope) * poles, kAdamsStepCost * rows);
    if (adams < dopri5 && adams < bulirschStoer) return Method::adamsBashforthMoulton;
    return bulirschStoer < dopri5 ? Method::bulirschStoer : Method::dopri5;
}

} // namespace tracking
