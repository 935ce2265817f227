// The solver's methods by name, and the one a run uses when it leaves the choice to the tool.
#include "methods.h"

#include <algorithm>
#include <cmath>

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
//     does. So it is the cheaper of the two from about 1e-8 down, rows or not;
//   - Adams-Bashforth-Moulton stepping freely costs kAdamsFree of Dormand-Prince's steps per
//     simulated second at 1e-10, times (tolerance / 1e-10)^-kAdamsSlope; stepping to each output
//     time it takes at least one step per output step, each kAdamsStepCost of Dormand-Prince's (2
//     evaluations of the rates against 6, but the arithmetic of its variable coefficients). The
//     speed's turns within its steps cost nothing more: they are found on the interpolant of the
//     ends it keeps (events.h). Stepping freely it is the cheapest at every tolerance; held to the
//     0.05 s grid, from 1e-7 down; held to a finer grid, never.
// Fehlberg 7(8) is never chosen: one of the three is faster at every tolerance and grid measured.
// The tolerance taken is the larger of the two, which sets the steps.
namespace {
constexpr double kDopri5Steps = 59.0, kDopri5Slope = 0.172, kRowCost = 0.05;
constexpr double kBulirschStoerCost = 29.5, kBulirschStoerSlope = 0.070;
constexpr double kAdamsFree = 12.9, kAdamsSlope = 0.089, kAdamsStepCost = 0.78;
} // namespace

Method chosen(const Scenario &o)
{
    if (o.method != Method::automatic) return o.method;
    const double scale = std::max(o.relTol, o.absTol) / 1e-10;
    const double rows = o.rows ? 1.0 / o.outputStep : 0.0;
    const double dopri5 = kDopri5Steps * std::pow(scale, -kDopri5Slope) + kRowCost * rows;
    const double bulirschStoer = kBulirschStoerCost * std::pow(scale, -kBulirschStoerSlope) + kRowCost * rows;
    const double adams = std::max(kAdamsFree * std::pow(scale, -kAdamsSlope), kAdamsStepCost * rows);
    if (adams < dopri5 && adams < bulirschStoer) return Method::adamsBashforthMoulton;
    return bulirschStoer < dopri5 ? Method::bulirschStoer : Method::dopri5;
}

} // namespace tracking
