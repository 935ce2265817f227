// The closed-loop model as plain C++ functions, with the same stepper and tolerances as the example:
// the baseline that the run through the deliverables is measured against. The diagram is evaluated in
// the same order (the decoupling block once with zero jerk, once with the commanded jerks).
#pragma once

#include <array>
#include <cmath>
#include <vector>

#include <boost/numeric/odeint.hpp>

#include "decoupling_outputs.h"
#include "tracking.h"

namespace plain {

inline void wheelsetDerivatives(double *dx, const double *x, const double *u, double Jzz, double m1)
{
    const double invJzz = 1.0 / Jzz, invM1 = 1.0 / m1;
    const double c = std::cos(x[0]), s = std::sin(x[0]);
    dx[0] = x[4];
    dx[1] = c * x[3];
    dx[2] = s * x[3];
    dx[3] = invM1 * u[0];
    dx[4] = invJzz * u[1];
}

struct Result {
    std::size_t steps;
    tracking::State end;
};

// The diagram's rates at (z, t): the decoupling block once with zero jerk, once with the commanded
// jerks, then the Wheelset block with force m1 a and torque Jzz dw/dt.
inline void closedLoop(const tracking::Options &o, const tracking::State &z, tracking::State &dz, double t)
{
    double u[8] = {0, 0, z[0], z[1], z[2], z[3], z[4], z[5]}, y[8];
    decouplingOutputsDouble(y, u);
    const tracking::Reference r = tracking::reference(t);
    u[0] = tracking::commandedJerk(r.X, y[2], y[3], y[4]);
    u[1] = tracking::commandedJerk(r.Y, y[5], y[6], y[7]);
    decouplingOutputsDouble(y, u);
    const double w[2] = {o.m1 * z[5], o.Jzz * y[1]};
    wheelsetDerivatives(dz.data(), z.data(), w, o.Jzz, o.m1);
    dz[5] = y[0];
}

// The run, with the state at every output time in *states when asked.
inline Result run(const tracking::Options &o, std::vector<tracking::State> *states = nullptr)
{
    auto system = [&o](const tracking::State &z, tracking::State &dz, double t) { closedLoop(o, z, dz, t); };
    namespace odeint = boost::numeric::odeint;
    auto stepper = odeint::make_dense_output(o.absTol, o.relTol, odeint::runge_kutta_dopri5<tracking::State>());
    tracking::State z = {o.x0[0], o.x0[1], o.x0[2], o.x0[3], o.x0[4], 0.0};
    const std::vector<double> times = tracking::outputTimes(o);
    Result r{};
    if (states) states->clear();
    r.steps = odeint::integrate_times(stepper, system, z, times.begin(), times.end(), o.outputStep,
                                      [&](const tracking::State &s, double) {
                                          r.end = s;
                                          if (states) states->push_back(s);
                                      });
    return r;
}

} // namespace plain
