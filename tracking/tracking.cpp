#include "tracking.h"
#include "tracking_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tracking {

namespace {

std::vector<engine::Array> wheelsetParams(const Options &o)
{
    std::vector<engine::Array> p;
    p.push_back(engine::column(o.x0));
    p.push_back(engine::scalar(o.Jzz));
    p.push_back(engine::scalar(o.m1));
    return p;
}

std::vector<engine::Array> decouplingParams()
{
    std::vector<engine::Array> p;
    p.push_back(engine::matrix(0, 0));
    return p;
}

} // namespace

double commandedJerk(const std::array<double, 4> &r, double x, double dx, double ddx)
{
    return r[3] + 6.0 * (r[2] - ddx) + 12.0 * (r[1] - dx) + 8.0 * (r[0] - x);
}

std::string validate(const Options &o)
{
    auto text = [](double v) { // the shortest of 15 or 17 digits that gives the value back
        char b[32];
        std::snprintf(b, sizeof b, "%.15g", v);
        if (std::strtod(b, nullptr) != v && !std::isnan(v)) std::snprintf(b, sizeof b, "%.17g", v);
        return std::string(b);
    };
    auto positive = [&](const char *option, double v) -> std::string {
        if (std::isfinite(v) && v > 0) return "";
        return std::string(option) + " must be a positive finite number, not " + text(v);
    };
    if (o.x0.size() != 5) return "--x0 takes five values (heading, X, Y, speed, yaw rate), not " + std::to_string(o.x0.size());
    for (std::size_t i = 0; i < o.x0.size(); ++i) {
        if (!std::isfinite(o.x0[i])) return "--x0 value " + std::to_string(i + 1) + " must be finite, not " + text(o.x0[i]);
    }
    for (const std::string &m : {positive("--jzz", o.Jzz), positive("--m1", o.m1), positive("--rtol", o.relTol),
                                 positive("--atol", o.absTol), positive("--end", o.endTime), positive("--step", o.outputStep)}) {
        if (!m.empty()) return m;
    }
    if (!(o.maxSteps >= 1 && o.maxSteps <= kMaxSteps && o.maxSteps == std::floor(o.maxSteps))) {
        return "--max-steps must be a whole number from 1 to " + text(kMaxSteps) + ", not " + text(o.maxSteps);
    }
    const double rows = o.endTime / o.outputStep + 1;
    if (!(rows <= kMaxRows)) {
        return "--step " + text(o.outputStep) + " with --end " + text(o.endTime) + " asks for " + text(std::ceil(rows)) +
               " rows; at most " + text(kMaxRows) + " are written";
    }
    return "";
}

OutputTimes outputTimesOf(const Options &options)
{
    // Multiples of the step below the end (one that lies within rounding of it is the end): i h
    // grows with i, so the count is found from the quotient and mended by the products themselves.
    const double h = options.outputStep, end = options.endTime, limit = end - 1e-9 * h;
    auto below = [&](std::size_t i) { return static_cast<double>(i) * h < limit; };
    const double guess = std::floor(limit / h);
    std::size_t n = guess > 0 && guess < 1e15 ? static_cast<std::size_t>(guess) : 0;
    while (below(n)) ++n;
    while (n > 0 && !below(n - 1)) --n;
    return {h, end, n};
}

std::vector<double> outputTimes(const Options &options)
{
    const OutputTimes times = outputTimesOf(options);
    std::vector<double> all(times.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = times[i];
    return all;
}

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
//     does. So it is the cheaper of the two from about 3e-9 down, rows or not;
//   - Adams-Bashforth-Moulton takes kAdamsSteps per simulated second at 1e-10, times
//     (tolerance / 1e-10)^-kAdamsSlope, but stepping to each output time at least one per output
//     step; one of its steps takes kAdamsStepCost times one of Dormand-Prince's (2 evaluations of the
//     rates against 6, but the arithmetic of its variable coefficients); and where the speed turns
//     within a step (kTurns per simulated second on this trajectory) it takes about 3.3 states inside
//     the step to find the turn, each one step of Fehlberg 7(8): kTurnCost of Dormand-Prince's steps
//     for each turn. Stepping freely it is the cheapest from 1e-6 down; held to a fine output grid
//     (finer than about 0.02 s at 1e-10) it is not, and Bulirsch-Stoer or Dormand-Prince is.
// Fehlberg 7(8) is never chosen: one of the three is faster at every tolerance and grid measured.
// The tolerance taken is the larger of the two, which sets the steps.
namespace {
constexpr double kDopri5Steps = 59.0, kDopri5Slope = 0.193, kRowCost = 0.05;
constexpr double kBulirschStoerCost = 43.0, kBulirschStoerSlope = 0.100;
constexpr double kAdamsSteps = 18.5, kAdamsSlope = 0.102, kAdamsStepCost = 0.85;
constexpr double kTurns = 11.0 / 40.0, kTurnCost = 3.3 * 2.1;
} // namespace

Method chosen(const Options &o)
{
    if (o.method != Method::automatic) return o.method;
    const double scale = std::max(o.relTol, o.absTol) / 1e-10;
    const double rows = o.rows ? 1.0 / o.outputStep : 0.0;
    const double dopri5 = kDopri5Steps * std::pow(scale, -kDopri5Slope) + kRowCost * rows;
    const double bulirschStoer = kBulirschStoerCost * std::pow(scale, -kBulirschStoerSlope) + kRowCost * rows;
    const double adams = kAdamsStepCost * std::max(kAdamsSteps * std::pow(scale, -kAdamsSlope), rows) + kTurns * kTurnCost;
    if (adams < dopri5 && adams < bulirschStoer) return Method::adamsBashforthMoulton;
    return bulirschStoer < dopri5 ? Method::bulirschStoer : Method::dopri5;
}

Reference reference(double t)
{
    const double a = 0.2, b = 0.4;
    return {{10.0 * std::sin(a * t), 10.0 * a * std::cos(a * t), -10.0 * a * a * std::sin(a * t),
             -10.0 * a * a * a * std::cos(a * t)},
            {5.0 * std::sin(b * t), 5.0 * b * std::cos(b * t), -5.0 * b * b * std::sin(b * t),
             -5.0 * b * b * b * std::cos(b * t)}};
}

ClosedLoop::ClosedLoop(const Options &options)
    : options_(options), wheelset_(options.blocks + "/wheelset.mexa64", "Wheelset", wheelsetParams(options)),
      decoupling_(options.blocks + "/decoupling.mexa64", "decoupling", decouplingParams())
{
    error_ = wheelset_.initialize();
    if (error_.empty()) error_ = decoupling_.initialize();
}

const std::string &ClosedLoop::restart(const Options &options)
{
    // The same parameter values: the blocks are set up already, and a new run needs only its
    // initial conditions again (flag 102), as an engine starts the next run of an unchanged model.
    const bool same = error_.empty() && options.x0 == options_.x0 && options.Jzz == options_.Jzz && options.m1 == options_.m1;
    options_ = options;
    if (same) {
        wheelset_.flag(102.0);
        return error_;
    }
    double *x0 = mxGetPr(wheelset_.param(0));
    for (std::size_t i = 0; i < 5 && i < options.x0.size(); ++i) x0[i] = options.x0[i];
    *mxGetPr(wheelset_.param(1)) = options.Jzz;
    *mxGetPr(wheelset_.param(2)) = options.m1;
    error_ = wheelset_.initialize();
    if (error_.empty()) error_ = decoupling_.initialize();
    return error_;
}

State ClosedLoop::initialState()
{
    State z{}; // the acceleration starts at 0
    std::copy(wheelset_.x().begin(), wheelset_.x().end(), z.begin());
    return z;
}

inline void ClosedLoop::evaluate(const State &z, double t, State &dz, Evaluation *e)
{
    // Fixed counts: the sizes are the blocks' (5 states and outputs, 8 decoupling signals). The
    // engine's vectors and the stepper's state never overlap, so the copies are memcpy, which the
    // compiler expands in place at these sizes (a copy that might overlap is a library call).
    std::memcpy(wheelset_.x().data(), z.data(), 5 * sizeof(double));
    wheelset_.outputs();

    // The decoupling block feeds its inputs straight through, but the position and its derivatives
    // (y[2] to y[7]) do not depend on the jerk inputs: one evaluation with zero jerk gives them, and
    // breaks the algebraic loop through the controller.
    double *u = decoupling_.u().data();
    u[0] = 0.0;
    u[1] = 0.0;
    std::memcpy(u + 2, wheelset_.y().data(), 5 * sizeof(double));
    u[7] = z[5];
    decoupling_.outputs();
    const double *y = decoupling_.y().data();
    const Reference r = reference(t);
    const double jerkX = commandedJerk(r.X, y[2], y[3], y[4]);
    const double jerkY = commandedJerk(r.Y, y[5], y[6], y[7]);

    u[0] = jerkX;
    u[1] = jerkY;
    decoupling_.outputs();
    if (e) {
        e->jerkX = jerkX;
        e->jerkY = jerkY;
        std::copy_n(y, 8, e->decoupling.begin());
    }

    wheelset_.u()[0] = options_.m1 * z[5];
    wheelset_.u()[1] = options_.Jzz * y[1];
    wheelset_.derivatives();
    std::memcpy(dz.data(), wheelset_.dx().data(), 5 * sizeof(double));
    dz[5] = y[0];
}

void ClosedLoop::rates(const State &z, State &dz, double t) { evaluate(z, t, dz, nullptr); }

ClosedLoop::Evaluation ClosedLoop::evaluate(const State &z, double t)
{
    Evaluation e{};
    evaluate(z, t, e.dz, &e);
    return e;
}

namespace {

Result notRun(const std::string &error)
{
    Result result;
    result.error = error;
    return result;
}

} // namespace

Result run(const Options &options)
{
    if (std::string invalid = validate(options); !invalid.empty()) return notRun(invalid);
    // Blocks loaded and set up for these options; the run sets them up again only where it must
    // (the initial conditions).
    ClosedLoop loop(options);
    return run(options, loop);
}

Result run(const Options &options, ClosedLoop &loop, const Watch &watch)
{
    if (std::string invalid = validate(options); !invalid.empty()) return notRun(invalid);
    if (!loop.restart(options).empty()) return notRun(loop.error());
    return integrate(
        options, loop.initialState(), [&loop](const State &z, State &dz, double t) { loop.rates(z, dz, t); },
        [&](const State &z, double t, Row &row) {
            const ClosedLoop::Evaluation e = loop.evaluate(z, t);
            row.force = options.m1 * z[5];
            row.torque = options.Jzz * e.decoupling[1];
        },
        watch);
}

} // namespace tracking
