// The run's loop, on any evaluation of the closed loop's rates: the engine's run through the two
// blocks and the same model as plain C++ take the same steps, checks and rows, so that what differs
// between them is the evaluation alone.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <boost/numeric/odeint.hpp>

#include "tracking.h"

namespace tracking {

// Integrates from `initial` at t = 0 with the options' stepper, tolerances and output times.
// rates(z, dz, t) gives the rates; inputs(z, t, row) fills a row's force and torque when the options
// record them.
template <typename Rates, typename Inputs>
Result integrate(const Options &options, State z, Rates &&rates, Inputs &&inputs)
{
    Result result;
    namespace odeint = boost::numeric::odeint;
    using odeint::detail::less_eq_with_sign;
    auto stepper = odeint::make_dense_output(options.absTol, options.relTol, odeint::runge_kutta_dopri5<State>());
    auto system = [&](const State &x, State &dx, double t) {
        ++result.evaluations;
        rates(x, dx, t);
    };
    auto finite = [](const State &x) { return std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); }); };
    char why[256];
    auto stop = [&](Stop kind, const char *format, double t) {
        std::snprintf(why, sizeof why, format, t);
        result.failure = why;
        result.stop = kind;
        result.stopTime = t;
    };

    const std::vector<double> times = outputTimes(options);
    result.rows.reserve(times.size());
    auto observe = [&](const State &x, double t) {
        // The rows need the reference's position only: two sines, not the eight trigonometric
        // calls of its derivatives (the same expressions, so the same bits).
        Row row{t, x, 10.0 * std::sin(0.2 * t), 5.0 * std::sin(0.4 * t)};
        if (options.recordInputs) inputs(x, t, row);
        result.rows.push_back(row);
    };

    // The steps of Odeint's integrate_times for a dense-output stepper, with the run's checks
    // after each: the same steps, so the same bits, and a stop where a run can go no further.
    if (z[3] == 0.0) {
        stop(Stop::speedZero, "the speed is 0 at t = %g s, where the decoupling block divides by it (the speed-0 singularity)", 0.0);
        return result;
    }
    {
        State dz;
        rates(z, dz, 0.0);
        if (!finite(dz)) {
            stop(Stop::notFinite, "the state's rates are not finite at t = %g s", 0.0);
            return result;
        }
    }
    const double last = times.back();
    auto next = times.begin();
    try {
        stepper.initialize(z, *next, options.outputStep);
        observe(z, *next++);
        double speed = z[3];
        while (next != times.end()) {
            while (next != times.end() && less_eq_with_sign(*next, stepper.current_time(), stepper.current_time_step())) {
                stepper.calc_state(*next, z);
                observe(z, *next++);
            }
            if (next == times.end()) break;
            if (less_eq_with_sign(stepper.current_time() + stepper.current_time_step(), last, stepper.current_time_step())) {
                stepper.do_step(system);
            } else {
                stepper.initialize(stepper.current_state(), stepper.current_time(), last - stepper.current_time());
                stepper.do_step(system);
            }
            ++result.steps;
            const State &now = stepper.current_state();
            const double t = stepper.current_time(), dt = stepper.current_time_step();
            if (!finite(now)) {
                stop(Stop::notFinite, "the state stopped being finite at t = %.6g s", t);
                break;
            }
            if (now[3] == 0.0 || (now[3] < 0) != (speed < 0)) {
                stop(Stop::speedZero, "the speed reached 0 at t = %.6g s, where the decoupling block divides by it (the speed-0 "
                     "singularity)", t);
                break;
            }
            speed = now[3];
            if (!(dt > 1e-12 * std::max(1.0, std::abs(t)))) {
                stop(Stop::stalled, "the solver stalled at t = %.6g s: its step size collapsed", t);
                break;
            }
            if (result.steps >= kMaxSteps) {
                stop(Stop::stalled, "the solver stalled at t = %.6g s: it took the most steps a run may take", t);
                break;
            }
        }
    } catch (const odeint::odeint_error &) {
        stop(Stop::stalled, "the solver stalled at t = %.6g s: it could not meet the tolerances", stepper.current_time());
    }

    if (!result.rows.empty()) result.minSpeed = std::abs(result.rows.front().z[3]);
    for (const Row &row : result.rows) {
        result.minSpeed = std::min(result.minSpeed, std::abs(row.z[3]));
        if (row.t > 15.0) {
            result.hasRowsAfter15 = true;
            result.maxErrorAfter15 = std::max({result.maxErrorAfter15, std::abs(row.z[1] - row.Xr), std::abs(row.z[2] - row.Yr)});
        }
    }
    return result;
}

} // namespace tracking
