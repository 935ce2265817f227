#include "tracking.h"
#include "tracking_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tracking {

namespace {

std::vector<engine::Array> wheelsetParams(const Scenario &o)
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

OutputTimes outputTimesOf(const Scenario &options)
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

std::vector<double> outputTimes(const Scenario &options)
{
    const OutputTimes times = outputTimesOf(options);
    std::vector<double> all(times.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = times[i];
    return all;
}

ClosedLoop::ClosedLoop(const Scenario &options)
    : wheelset_(options.blocks + "/wheelset.mexa64", "Wheelset", wheelsetParams(options)),
      decoupling_(options.blocks + "/decoupling.mexa64", "decoupling", decouplingParams())
{
    useScenario(options);
    error_ = wheelset_.initialize();
    if (error_.empty()) error_ = decoupling_.initialize();
}

const std::string &ClosedLoop::restart(const Scenario &options)
{
    // The same parameter values: the blocks are set up already, and a new run needs only its
    // initial conditions again (flag 102), as an engine starts the next run of an unchanged model.
    const bool same = error_.empty() && options.x0 == options_.x0 && options.Jzz == options_.Jzz && options.m1 == options_.m1;
    useScenario(options);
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

// What an evaluation reads of the scenario, worked out once: the gains of the poles (validated
// before a run), what the controller assumes and the limits.
void ClosedLoop::useScenario(const Scenario &options)
{
    options_ = options;
    path_ = ReferencePath(options.reference);
    std::string unused;
    for (std::size_t axis = 0; axis < 2; ++axis) gains_[axis] = gainsOf(options.poles[axis], &unused);
    mass_ = options.massAssumed();
    inertia_ = options.inertiaAssumed();
    maxForce_ = options.maxForce;
    maxTorque_ = options.maxTorque;
    limited_ = std::isfinite(maxForce_) || std::isfinite(maxTorque_);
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
    const Reference r = path_.at(t);
    const double jerkX = commandedJerk(gains_[0], r.X, y[2], y[3], y[4]);
    const double jerkY = commandedJerk(gains_[1], r.Y, y[5], y[6], y[7]);

    u[0] = jerkX;
    u[1] = jerkY;
    decoupling_.outputs();
    if (e) {
        e->jerkX = jerkX;
        e->jerkY = jerkY;
        std::copy_n(y, 8, e->decoupling.begin());
    }

    // The controller's force and torque are what it assumes the vehicle needs for the acceleration
    // and yaw acceleration it asks for; the actuators give them up to their limits (a clamp at an
    // infinite limit is the value itself, but a run without limits skips it).
    double force = mass_ * z[5], torque = inertia_ * y[1];
    if (limited_) {
        force = std::clamp(force, -maxForce_, maxForce_);
        torque = std::clamp(torque, -maxTorque_, maxTorque_);
    }
    if (e) {
        e->force = force;
        e->torque = torque;
    }
    wheelset_.u()[0] = force;
    wheelset_.u()[1] = torque;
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

Result run(const Scenario &options)
{
    if (std::string invalid = validate(options); !invalid.empty()) return notRun(invalid);
    // Blocks loaded and set up for these options; the run sets them up again only where it must
    // (the initial conditions).
    ClosedLoop loop(options);
    return run(options, loop);
}

Result run(const Scenario &options, ClosedLoop &loop, const Watch &watch)
{
    if (std::string invalid = validate(options); !invalid.empty()) return notRun(invalid);
    if (!loop.restart(options).empty()) return notRun(loop.error());
    return integrate(
        options, loop.initialState(), [&loop](const State &z, State &dz, double t) { loop.rates(z, dz, t); },
        [&](const State &z, double t, Row &row) {
            const ClosedLoop::Evaluation e = loop.evaluate(z, t);
            row.force = e.force;
            row.torque = e.torque;
        },
        watch);
}

} // namespace tracking
