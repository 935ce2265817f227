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

// The first step the solver tries, s: a constant, so that the output step changes no step.
constexpr double kFirstStep = 0.05;

// Integrates from `initial` at t = 0 with the options' stepper, tolerances and output times.
// rates(z, dz, t) gives the rates; inputs(z, t, row) fills a row's force and torque when the options
// record them. The watch, when given, takes the rows and may abandon the run.
template <typename Rates, typename Inputs>
Result integrate(const Options &options, State z, Rates &&rates, Inputs &&inputs, const Watch &watch = {})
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

    const OutputTimes times = outputTimesOf(options);
    if (!watch.row) result.rows.reserve(times.size());
    auto observe = [&](const State &x, double t) {
        // The rows need the reference's position only: two sines, not the eight trigonometric
        // calls of its derivatives (the same expressions, so the same bits).
        Row row{t, x, 10.0 * std::sin(0.2 * t), 5.0 * std::sin(0.4 * t)};
        if (options.recordInputs) inputs(x, t, row);
        if (watch.row) watch.row(row);
        else result.rows.push_back(row);
    };
    Figures &f = result.figures;
    auto account = [&](const State &x, double t, bool first) {
        const double speed = std::abs(x[3]);
        const double error = std::max(std::abs(x[1] - 10.0 * std::sin(0.2 * t)), std::abs(x[2] - 5.0 * std::sin(0.4 * t)));
        f.minSpeed = first ? speed : std::min(f.minSpeed, speed);
        f.finalError = error;
        if (t > options.errorFrom) {
            f.maxErrorAfter = f.hasPointsAfter ? std::max(f.maxErrorAfter, error) : error;
            f.hasPointsAfter = true;
        }
        if (options.recordInputs) {
            Row applied{t, x, 0, 0};
            inputs(x, t, applied);
            f.forceLow = first ? applied.force : std::min(f.forceLow, applied.force);
            f.forceHigh = first ? applied.force : std::max(f.forceHigh, applied.force);
            f.torqueLow = first ? applied.torque : std::min(f.torqueLow, applied.torque);
            f.torqueHigh = first ? applied.torque : std::max(f.torqueHigh, applied.torque);
        }
    };
    // The time in (low, high] where `changed` first holds on the dense output of the last step,
    // given that it holds at high and not at low: bisection to the last bit of the time.
    auto locate = [&](double low, double high, auto changed) {
        State x;
        for (;;) {
            const double mid = low + 0.5 * (high - low);
            if (!(mid > low && mid < high)) return high;
            stepper.calc_state(mid, x);
            (changed(x) ? high : low) = mid;
        }
    };

    // The steps of Odeint's integrate_times for a dense-output stepper, with the run's checks
    // after each: the same steps, so the same bits, and a stop where a run can go no further.
    account(z, 0.0, true);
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
    const double last = times.end;
    std::size_t next = 0;
    // The rows up to time `until` (within the last step), on its dense output.
    auto rowsUpTo = [&](double until) {
        for (; next < times.size() && less_eq_with_sign(times[next], until, stepper.current_time_step()); ++next) {
            stepper.calc_state(times[next], z);
            observe(z, times[next]);
        }
    };
    try {
        stepper.initialize(z, times[0], kFirstStep);
        observe(z, times[next++]);
        while (next < times.size()) {
            rowsUpTo(stepper.current_time());
            if (next == times.size()) break;
            const State before = stepper.current_state();
            const double t0 = stepper.current_time();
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
            // The speed's turning point within the step lies where the acceleration changes sign:
            // there the smallest |v| of the step is, and a sign change of the speed between the
            // step's ends may hide there too.
            const bool positive = before[3] > 0;
            auto crossed = [positive](const State &x) { return x[3] == 0.0 || (x[3] > 0) != positive; };
            double crossing = crossed(now) ? t : NAN;
            if ((before[5] < 0 && now[5] > 0) || (before[5] > 0 && now[5] < 0)) {
                const bool rising = before[5] < 0;
                const double turn = locate(t0, t, [rising](const State &x) { return (x[5] > 0) == rising && x[5] != 0; });
                State x;
                stepper.calc_state(turn, x);
                if (crossed(x)) crossing = turn;
                else f.minSpeed = std::min(f.minSpeed, std::abs(x[3]));
            }
            if (!std::isnan(crossing)) {
                const double at = locate(t0, crossing, crossed);
                rowsUpTo(at);
                State x;
                stepper.calc_state(at, x);
                account(x, at, false);
                f.minSpeed = 0;
                stop(Stop::speedZero, "the speed reached 0 at t = %.9g s, where the decoupling block divides by it (the speed-0 "
                     "singularity)", at);
                break;
            }
            account(now, t, false);
            if (!(dt > 1e-12 * std::max(1.0, std::abs(t)))) {
                stop(Stop::stalled, "the solver stalled at t = %.6g s: its step size collapsed", t);
                break;
            }
            if (static_cast<double>(result.steps) >= options.maxSteps) {
                stop(Stop::stalled, "the solver stalled at t = %.6g s: it took the most steps a run may take", t);
                break;
            }
            if (watch.step && !watch.step(t)) {
                stop(Stop::abandoned, "the run was abandoned at t = %.6g s", t);
                break;
            }
        }
    } catch (const odeint::odeint_error &) {
        stop(Stop::stalled, "the solver stalled at t = %.6g s: it could not meet the tolerances", stepper.current_time());
    }
    return result;
}

} // namespace tracking
