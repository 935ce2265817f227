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

// The automatic choice predicts the time of the two fastest methods on this model as the steps each
// takes times the time of one of its steps, from fits to this model's runs on the loaded files
// (bench/work_precision writes the runs they come from, and make bench prints the fits and the
// choice against the fastest run):
//   - Dormand-Prince 5(4) takes its own steps, kDopri5Steps per simulated second at tolerance 1e-10,
//     times (tolerance / 1e-10)^-kDopri5Slope; its rows come from its dense output at no cost;
//   - Adams-Bashforth-Moulton takes kAdamsSteps per simulated second at 1e-10, times
//     (tolerance / 1e-10)^-kAdamsSlope, but stepping to each output time at least one per output
//     step; one of its steps takes kAdamsStepCost times one of Dormand-Prince's (2 evaluations of the
//     rates against 6, but the arithmetic of its variable coefficients); and where the speed turns
//     within a step (kTurns per simulated second on this trajectory) it takes about 3.3 states inside
//     the step to find the turn, each one step of Fehlberg 7(8): kTurnCost of Dormand-Prince's steps
//     for each turn.
// Fehlberg 7(8) and Bulirsch-Stoer are never chosen: on this model one of the two is faster at every
// tolerance measured. The tolerance taken is the larger of the two, which sets the steps.
namespace {
constexpr double kDopri5Steps = 59.0, kDopri5Slope = 0.193;
constexpr double kAdamsSteps = 18.5, kAdamsSlope = 0.102, kAdamsStepCost = 0.85;
constexpr double kTurns = 11.0 / 40.0, kTurnCost = 3.3 * 2.1;
} // namespace

Method chosen(const Options &o)
{
    if (o.method != Method::automatic) return o.method;
    const double scale = std::max(o.relTol, o.absTol) / 1e-10;
    const double dopri5 = kDopri5Steps * std::pow(scale, -kDopri5Slope);
    double adams = kAdamsSteps * std::pow(scale, -kAdamsSlope);
    if (o.rows) adams = std::max(adams, 1.0 / o.outputStep);
    return kAdamsStepCost * adams + kTurns * kTurnCost < dopri5 ? Method::adamsBashforthMoulton : Method::dopri5;
}

} // namespace tracking
