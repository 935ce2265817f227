#include "tracking.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <boost/numeric/odeint.hpp>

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

std::vector<double> outputTimes(const Options &options)
{
    std::vector<double> times;
    const auto count = static_cast<std::size_t>(std::llround(options.endTime / options.outputStep));
    for (std::size_t i = 0; i <= count; ++i) times.push_back(static_cast<double>(i) * options.outputStep);
    return times;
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

State ClosedLoop::initialState()
{
    State z{}; // the acceleration starts at 0
    std::copy(wheelset_.x().begin(), wheelset_.x().end(), z.begin());
    return z;
}

ClosedLoop::Evaluation ClosedLoop::evaluate(const State &z, double t)
{
    ++evaluations_;
    Evaluation e{};
    // Fixed counts: the sizes are the blocks' (5 states and outputs, 8 decoupling signals). The
    // engine's vectors and the stepper's state never overlap, so the copies are memcpy, which the
    // compiler expands in place at these sizes (a copy that might overlap is a library call).
    std::memcpy(wheelset_.x().data(), z.data(), 5 * sizeof(double));
    wheelset_.outputs();

    // The decoupling block feeds its inputs straight through, but the position and its derivatives
    // (y[2] to y[7]) do not depend on the jerk inputs: one evaluation with zero jerk gives them, and
    // breaks the algebraic loop through the controller.
    auto &u = decoupling_.u();
    u[0] = 0.0;
    u[1] = 0.0;
    std::memcpy(u.data() + 2, wheelset_.y().data(), 5 * sizeof(double));
    u[7] = z[5];
    decoupling_.outputs();
    const auto &y = decoupling_.y();
    const Reference r = reference(t);
    e.jerkX = commandedJerk(r.X, y[2], y[3], y[4]);
    e.jerkY = commandedJerk(r.Y, y[5], y[6], y[7]);

    u[0] = e.jerkX;
    u[1] = e.jerkY;
    decoupling_.outputs();
    std::copy_n(y.begin(), 8, e.decoupling.begin());

    wheelset_.u()[0] = options_.m1 * z[5];
    wheelset_.u()[1] = options_.Jzz * y[1];
    wheelset_.derivatives();
    std::copy_n(wheelset_.dx().begin(), 5, e.dz.begin());
    e.dz[5] = y[0];
    return e;
}

Result run(const Options &options)
{
    Result result;
    ClosedLoop loop(options);
    if (!loop.error().empty()) {
        result.error = loop.error();
        return result;
    }
    namespace odeint = boost::numeric::odeint;
    auto stepper = odeint::make_dense_output(options.absTol, options.relTol, odeint::runge_kutta_dopri5<State>());
    auto system = [&loop](const State &z, State &dz, double t) { dz = loop.evaluate(z, t).dz; };

    const std::vector<double> times = outputTimes(options);
    State z = loop.initialState();
    result.rows.reserve(times.size());
    result.minSpeed = std::abs(z[3]);
    result.steps = odeint::integrate_times(stepper, system, z, times.begin(), times.end(), options.outputStep,
                                           [&](const State &s, double t) {
                                               const Reference r = reference(t);
                                               result.rows.push_back({t, s, r.X[0], r.Y[0]});
                                           });
    for (const Row &row : result.rows) {
        result.minSpeed = std::min(result.minSpeed, std::abs(row.z[3]));
        if (row.t > 15.0) {
            result.maxErrorAfter15 = std::max({result.maxErrorAfter15, std::abs(row.z[1] - row.Xr), std::abs(row.z[2] - row.Yr)});
        }
    }
    result.evaluations = loop.evaluations();
    return result;
}

} // namespace tracking
