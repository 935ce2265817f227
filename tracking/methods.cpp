// The solver's methods by name, and the one a run uses when it leaves the choice to the tool.
#include "methods.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>

#include "reference.h"
#include "reference_table.h"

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
//     evaluations of the rates against 6, but the arithmetic of its variable coefficients; taken
//     where the two cross on the 0.05 s grid, 1e-6 to 1e-7, where Dormand-Prince's long steps cost
//     it less a step than at 1e-10: the complex poles -1 +- 2i, -3 put Adams-Bashforth-Moulton at
//     1e-6 1.14 to 1.27 x Dormand-Prince in five studies, with 0.78 fitted at 1e-10; both figures
//     from before the figures took the last rates' signals, below). The
//     speed's turns within its steps cost nothing more: they are found on the interpolant of the
//     ends it keeps (events.h). Stepping freely it is the cheapest at every tolerance; held to the
//     0.05 s grid, from 1e-7 down; held to a finer grid, never.
// Since the figures and rows take the signals of the last rates where they ask at the same state
// and time (ClosedLoop::inputs), a step of Dormand-Prince is an evaluation cheaper (6 where it was
// 7 with the figures' own at its end) and one of Adams-Bashforth-Moulton two (where it was 3), while
// Bulirsch-Stoer, whose few steps ask for few figures, gains nothing: a default run
// (one_run, 1e-10, 0.05 s, 6 interleaved rounds) took 0.91 of its time by Dormand-Prince, 0.78 by
// Adams-Bashforth-Moulton, the same by Bulirsch-Stoer. The terms are in Dormand-Prince's steps, so
// Bulirsch-Stoer's and the rows' were multiplied by 1.1 and Adams-Bashforth-Moulton's by 0.86 (its
// step held to the grid 0.9 to 0.78, free 12.9 to 11.1).
// Bulirsch-Stoer's dense output costs kBulirschStoerRowCost more a row than Dormand-Prince's: so on
// the 0.01 s grid it is the cheaper from 1e-8 down, on 0.005 s from 1e-9. (At twice that row cost the
// crossover on 0.005 s sat at 1e-9, and at 1e-8 Dormand-Prince took up to 1.38 x the fastest at
// equal error in five studies: circle r 20, 1.17 to 1.38 x, Bulirsch-Stoer 1.00 to 1.25 x; the
// poles -3, 1.12 to 1.23 x, Bulirsch-Stoer 1.00 to 1.11 x.)
// Fehlberg 7(8) is never chosen: one of the three is faster at every tolerance and grid measured.
// The tolerance taken is the larger of the two, which sets the steps.
//
// What the scenario is changes that (bench/scenario_study over bench/scenarios.list, at equal
// error, measured the kinds):
//   - on a line the reference is smooth, and once the start's error has decayed Dormand-Prince
//     takes steps far longer than the figure of eight's: it is the fastest at every tolerance and
//     grid measured (the others by up to 3.5 x), so it is taken there;
//   - on a table of samples likewise, but for its knots: where the quintic's pieces are long against
//     the output step (at least kTablePieceSteps of them), Adams-Bashforth-Moulton held to the grid
//     keeps its order across them, while Dormand-Prince's error at the knots grows to 20 to 100
//     times the tolerance from 1e-10 down, so that at equal error it must run tighter than the
//     grid's steps cost: from kTableAdamsTolerance down Adams-Bashforth-Moulton is taken there,
//     where its steps to the grid cost less than Dormand-Prince's on the figure of eight (on the
//     0.05 s grid, not on 0.01 s or finer).
//     Where the pieces are as short as the output step (a logger's samples), its history spans a
//     knot at every step, it cuts its steps (3,963 at 1e-11 on 800 output steps) and is not taken;
//   - the methods that take their own steps take more of them as the controller's error decays
//     faster: their steps scale with (|Re p| / 2)^kPoleExponent, |Re p| the fastest decay rate of
//     the six poles (2 by default; a complex pair's oscillation adds few: -0.5 +- 3i takes 0.92 of
//     the default's steps), while Adams-Bashforth-Moulton held to the grid does not;
//   - away from the default's poles, either way, Bulirsch-Stoer costs more at equal error than that
//     scale says: with faster poles it takes more extrapolation stages a step (at 1e-8 on -6, more
//     than at 1e-9), with slower its few long steps leave an error far above the tolerance (3e-9 at
//     1e-10 on -0.5, against Dormand-Prince's 9e-11), so that it must run tighter to be as exact.
//     Its scale is multiplied by the poles' ratio to the default's, whichever way it goes, to
//     kBulirschStoerPoleExponent, the ratio that of the fastest decay rate or, where it is larger,
//     the inverse of the slowest real pole's (a slow pole among faster ones leaves the same long
//     error: -0.3, -0.6, -1 put Bulirsch-Stoer at 1e-9 on 0.005 s at 1.10 to 1.23 x the fastest;
//     a complex pair's oscillation does not, -0.5 +- 3i, -2 takes it from 1e-8): so on the 0.005 s
//     grid it is taken from 1e-8 or 1e-9 on the faster poles, and from 1e-9 or 1e-10 on the slower;
//   - with a limit on the actuators the methods lose their order at its corners, Bulirsch-Stoer the
//     most: where the path itself asks more than the limit allows (the controller's mass times the
//     reference's largest acceleration along it, its inertia times the largest yaw acceleration,
//     within kLimitHeadroom of a limit), the limit holds for much of the run (30 of 40 s at 400 N),
//     Bulirsch-Stoer costs 1.4 to 2.1 x Dormand-Prince where it would be chosen, and it is not
//     taken; where the path asks less, the limit holds only while the start's error decays (2.6 s
//     at 1000 N and 1500 N m), and its corners cost Bulirsch-Stoer kLimitCost of its steps;
//   - a controller that assumes less mass than the plant's (m1) pushes less than its poles ask, and
//     Bulirsch-Stoer takes more steps for it: at 1e-8 on 0.005 s, 106 with 1200 kg (and 3000 kg m^2)
//     against the default's 54, where Dormand-Prince takes 1,014 against 957. Its cost is multiplied
//     by (m1 / the controller's mass)^kMassExponent there, so it is not taken at 1e-8 with 1200 kg
//     (1.19 x Dormand-Prince's instructions at equal error on 0.005 s, 1.24 x on 0.01 s, where the
//     default takes it from 1e-8; in time 1.09 to 1.15 x the fastest on 0.005 s, against
//     Dormand-Prince's 1.00 to 1.04, in seven studies), and still is from 1e-9. A controller that
//     assumes more mass is left alone: with 1800 kg it took 75 steps, and was 1.01 to 1.09 x the
//     fastest at 1e-8.
//   - on a circle, with real poles, Bulirsch-Stoer is about as exact as Dormand-Prince at the same
//     tolerance (at 1e-8 on 0.005 s: 4.4e-10 m against 5.6e-10 m on the default circle, 3.5e-10
//     against 3.7e-10 clockwise, 3.5e-9 against 2.6e-9 at 20 m and 0.5 rad/s), where on the figure
//     of eight, with a complex pair of poles (on the circle too) or another mass it leaves 4 to 5
//     times Dormand-Prince's error (3.8e-9 against 8.8e-10 m): its cost is kCircleCost of its own
//     there, so that on the 0.005 s grid it is taken from 1e-8, not 1e-9 (Dormand-Prince at 1e-8
//     took 1.06 to 1.54 x the fastest at equal error in seven studies, Bulirsch-Stoer 1.00 to 1.12 x).
// All of it is read off the command's options alone (a table's pieces from the file the options
// name), so a command runs the same method everywhere.
namespace {
constexpr double kDopri5Steps = 59.0, kDopri5Slope = 0.172, kRowCost = 0.055;
constexpr double kBulirschStoerCost = 32.5, kBulirschStoerSlope = 0.070, kBulirschStoerRowCost = 0.022;
constexpr double kAdamsFree = 11.1, kAdamsSlope = 0.089, kAdamsStepCost = 0.78;
constexpr double kPoleExponent = 0.8, kBulirschStoerPoleExponent = 0.25;
constexpr double kTablePieceSteps = 4, kTableAdamsTolerance = 1e-10;
constexpr double kLimitHeadroom = 1.2, kLimitCost = 1.5;
constexpr double kMassExponent = 0.5, kCircleCost = 0.8;
constexpr double kLongStepsDecay = 0.65, kTighter = 10, kTightest = 1e-12;

// Whether a limit on the actuators is within kLimitHeadroom of what the path itself asks of it,
// the reference sampled at kSamples equal steps over the run (every 0.1 s of the default's 40 s).
bool limitsHoldThePath(const Scenario &o)
{
    constexpr std::size_t kSamples = 400;
    double force = 0, torque = 0;
    const ReferencePath path(o.reference);
    for (std::size_t k = 0; k <= kSamples; ++k) {
        const double t = o.endTime * static_cast<double>(k) / static_cast<double>(kSamples);
        const Reference r = path.at(t);
        const double x1 = r.X[1], y1 = r.Y[1], x2 = r.X[2], y2 = r.Y[2], x3 = r.X[3], y3 = r.Y[3];
        const double v2 = x1 * x1 + y1 * y1;
        if (!(v2 > 1e-12)) continue;
        const double along = (x1 * x2 + y1 * y2) / std::sqrt(v2);
        const double yawRate = (x1 * y2 - y1 * x2) / v2;
        const double yawAcceleration = (x1 * y3 - y1 * x3) / v2 - 2 * yawRate * (x1 * x2 + y1 * y2) / v2;
        force = std::max(force, o.massAssumed() * std::fabs(along));
        torque = std::max(torque, o.inertiaAssumed() * std::fabs(yawAcceleration));
    }
    return o.maxForce < kLimitHeadroom * force || o.maxTorque < kLimitHeadroom * torque;
}
} // namespace

namespace {
Choice choose(const Scenario &o)
{
    if (o.method != Method::automatic) return {o.method, 1.0};
    const double tolerance = std::max(o.relTol, o.absTol);
    if (o.reference.kind == PathKind::line) return {Method::dopri5, 1.0};
    if (o.reference.kind == PathKind::table) {
        const ReferenceTable *table = o.reference.samples.get();
        const double piece = table && table->pieces() > 0
                                 ? (table->last() - table->first()) / static_cast<double>(table->pieces())
                                 : 0.0;
        const bool longPieces = o.rows && piece >= kTablePieceSteps * o.outputStep;
        const bool gridCheap = kAdamsStepCost / o.outputStep < kDopri5Steps * std::pow(tolerance / 1e-10, -kDopri5Slope);
        return {longPieces && gridCheap && tolerance <= kTableAdamsTolerance * (1 + 1e-9) ? Method::adamsBashforthMoulton
                                                                                          : Method::dopri5,
                1.0};
    }
    double decay = 0, slowest = INFINITY;
    bool allReal = true;
    for (const Poles &axis : o.poles) {
        for (const std::complex<double> &p : axis) {
            decay = std::max(decay, std::fabs(p.real()));
            if (p.imag() == 0) slowest = std::min(slowest, std::fabs(p.real()));
            else allReal = false;
        }
    }
    const double poles = std::pow(decay / 2.0, kPoleExponent);
    const double slow = std::isinf(slowest) ? poles : std::pow(slowest / 2.0, kPoleExponent);
    const double away = std::pow(std::max(poles, 1.0 / slow), kBulirschStoerPoleExponent);
    const double scale = tolerance / 1e-10;
    const double rows = o.rows ? 1.0 / o.outputStep : 0.0;
    const double dopri5 = kDopri5Steps * std::pow(scale, -kDopri5Slope) * poles + kRowCost * rows;
    const bool limited = !std::isinf(o.maxForce) || !std::isinf(o.maxTorque);
    const double lighter = std::pow(std::max(1.0, o.m1 / o.massAssumed()), kMassExponent);
    const bool circle = o.reference.kind == PathKind::circle && allReal;
    double bulirschStoer = kBulirschStoerCost * std::pow(scale, -kBulirschStoerSlope) * poles * away * lighter *
                               (limited ? kLimitCost : 1.0) * (circle ? kCircleCost : 1.0) +
                           (kRowCost + kBulirschStoerRowCost) * rows;
    const double adams = std::max(kAdamsFree * std::pow(scale, -kAdamsSlope) * poles, kAdamsStepCost * rows);
    // The path is sampled only where Bulirsch-Stoer would be the cheapest: a run long enough (2 ms
    // and more) that the 401 samples cost about a percent of it.
    if (limited && bulirschStoer < dopri5 && bulirschStoer <= adams && limitsHoldThePath(o)) bulirschStoer = INFINITY;
    if (adams < dopri5 && adams < bulirschStoer) return {Method::adamsBashforthMoulton, 1.0};
    if (!(bulirschStoer < dopri5)) return {Method::dopri5, 1.0};
    // Where every pole is slow, Bulirsch-Stoer's steps are long (34 in 40 s on -0.5, 78 on the
    // default's -2) and its dense output between them leaves an error far above the tolerance: at
    // 1e-10 on the 0.005 s grid 43, 32, 5.5, 2.6, 1.2 and 0.8 times it with all six poles at -0.4,
    // -0.5, -0.6, -0.7, -0.8 and -1. Below kLongStepsDecay it runs a decade tighter, for 7 % to
    // 28 % more evaluations and an error 16 to 65 times smaller (-0.4 to -0.6), so that it is as exact as
    // the others at the tolerance asked; never below kTightest, where round-off leaves it no more
    // exact (on -0.5, 0.005 s: 6.1e-12 m at 1e-13 against 3.6e-12 m at 1e-12). Limits leave it its
    // corners instead, and are left alone.
    const bool longSteps = decay < kLongStepsDecay && !limited;
    return {Method::bulirschStoer, longSteps && tolerance / kTighter >= kTightest * (1 - 1e-9) ? kTighter : 1.0};
}
} // namespace

Choice choice(const Scenario &o)
{
    return choose(o);
}

Method chosen(const Scenario &o)
{
    return choose(o).method;
}

double ranTolerance(double asked, const Choice &choice)
{
    if (choice.tighter == 1.0) return asked;
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", asked / choice.tighter);
    return std::strtod(text, nullptr);
}

} // namespace tracking
