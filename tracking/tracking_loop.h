// The run's loop, on any evaluation of the closed loop's rates: the engine's run through the two
// blocks and the same model as plain C++ take the same steps, checks and rows, so that what differs
// between them is the evaluation alone. Each of Odeint's methods is driven through one of two
// adapters, so that the checks and the rows are the same code for all.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

#include <boost/numeric/odeint.hpp>

#include "tracking.h"

namespace tracking {

// The first step the solver tries, s: a constant, so that the output step changes no step.
constexpr double kFirstStep = 0.05;

namespace solver {

namespace odeint = boost::numeric::odeint;
using odeint::detail::less_eq_with_sign;

// Odeint's dense-output steppers (Dormand-Prince 5(4), Bulirsch-Stoer): steps of their own length,
// and any state within the last step from the method's own interpolation, at no cost.
template <typename Dense>
class DenseSteps {
public:
    static constexpr bool cheapInside = true;
    explicit DenseSteps(Dense stepper) : stepper_(std::move(stepper)) {}
    void start(const State &z, double t, double dt) { stepper_.initialize(z, t, dt); }
    // One accepted step, shortened to end at `limit` where it would pass it.
    template <typename System>
    void step(System &system, double limit)
    {
        if (!less_eq_with_sign(time() + stepper_.current_time_step(), limit, stepper_.current_time_step())) {
            stepper_.initialize(stepper_.current_state(), time(), limit - time());
        }
        stepper_.do_step(system);
    }
    double time() const { return stepper_.current_time(); }
    const State &state() const { return stepper_.current_state(); }
    double stepSize() const { return stepper_.current_time_step(); } // the next step the control proposes
    template <typename System>
    void stateAt(System &, double t, State &x) { stepper_.calc_state(t, x); }

private:
    Dense stepper_;
};

// What the methods without dense output share: they step to each time where a state is wanted (the
// next output time), as Odeint's integrate_times does, landing on it exactly. The state and rates at
// the last step's ends are kept; a state inside the step is one Fehlberg 7(8) step from its start:
// 12 evaluations, which are counted.
class EndsKept {
public:
    static constexpr bool cheapInside = false;
    double time() const { return t_; }
    const State &state() const { return x_; }
    double stepSize() const { return dt_; }
    template <typename System>
    void stateAt(System &system, double t, State &x)
    {
        if (t == t_) x = x_;
        else if (t == tBefore_) x = before_;
        else inside_.do_step(system, before_, dxdtBefore_, tBefore_, x, t - tBefore_);
    }
    // Where component k, which changes sign over the last step, is 0 on the cubic through its values
    // and rates at the step's ends: a first guess, found without an evaluation.
    double zeroGuess(std::size_t k) const
    {
        const double h = t_ - tBefore_, y0 = before_[k], y1 = x_[k], m0 = h * dxdtBefore_[k], m1 = h * dxdt_[k];
        auto cubic = [&](double s) {
            return (2 * s * s * s - 3 * s * s + 1) * y0 + (s * s * s - 2 * s * s + s) * m0 + (3 * s * s - 2 * s * s * s) * y1 +
                   (s * s * s - s * s) * m1;
        };
        double low = 0, high = 1;
        for (int i = 0; i < 60; ++i) {
            const double mid = 0.5 * (low + high);
            ((cubic(mid) > 0) == (y1 > 0) ? high : low) = mid;
        }
        return tBefore_ + 0.5 * (low + high) * h;
    }

protected:
    void begin(const State &z, double t, double dt)
    {
        x_ = before_ = z;
        t_ = tBefore_ = t;
        dt_ = dt;
        rated_ = false;
    }
    // The step's start, with its rates, kept before the step is tried.
    template <typename System>
    void keepStart(System &system)
    {
        if (!rated_) system(x_, dxdt_, t_);
        before_ = x_;
        dxdtBefore_ = dxdt_;
        tBefore_ = t_;
    }
    // Tries steps of `trial` (t, h) -> accepted from the kept start until one is accepted, shortened
    // to end at `limit` where it would pass it; the caller then holds the rates at the new end in
    // dxdt_.
    template <typename Trial>
    void stepWith(double limit, Trial trial)
    {
        // Odeint's own bound on the rejected trials of one step.
        for (int attempt = 0; attempt < 500; ++attempt) {
            const bool shortened = !(t_ + dt_ < limit);
            double h = shortened ? limit - t_ : dt_, t = t_;
            if (trial(t, h)) {
                t_ = shortened ? limit : t;
                // A step shortened to reach the limit proposes a shorter next one than the control
                // would: the longer goes on, as in integrate_times.
                dt_ = shortened ? std::max(dt_, h) : h;
                rated_ = true;
                return;
            }
            dt_ = h;
        }
        throw odeint::step_adjustment_error("no step within the tolerances");
    }

    odeint::runge_kutta_fehlberg78<State> inside_;
    State x_{}, before_{}, dxdt_{}, dxdtBefore_{};
    double t_ = 0, tBefore_ = 0, dt_ = 0;
    bool rated_ = false; // dxdt_ holds the rates at x_
};

// Odeint's controlled Fehlberg 7(8). The rate at a step's end is the next step's first stage, which
// also spares a rejected trial its first stage.
class ControlledSteps : public EndsKept {
public:
// Odeint copies a new stepper into the controller, scratch arrays and all; they are written before
// they are read, but GCC sees the copy of unset values.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    ControlledSteps(double absTol, double relTol)
        : stepper_(odeint::make_controlled(absTol, relTol, odeint::runge_kutta_fehlberg78<State>()))
    {
    }
#pragma GCC diagnostic pop
    void start(const State &z, double t, double dt) { begin(z, t, dt); }
    template <typename System>
    void step(System &system, double limit)
    {
        keepStart(system);
        stepWith(limit, [&](double &t, double &h) { return stepper_.try_step(system, x_, dxdtBefore_, t, h) == odeint::success; });
        system(x_, dxdt_, t_);
    }

private:
    odeint::controlled_runge_kutta<odeint::runge_kutta_fehlberg78<State>> stepper_;
};

// Odeint's adaptive Adams-Bashforth-Moulton, of variable step and of order up to 8: it predicts from
// the rates of the steps before and corrects with one evaluation at the prediction, so a step takes
// two evaluations (a rejected trial one), whatever its order. It starts itself at order 1 and
// raises the order as the steps come.
class MultistepSteps : public EndsKept {
public:
    MultistepSteps(double absTol, double relTol)
    {
        Adjuster::pending = {absTol, relTol};
        zeroed_ = std::make_unique<ZeroedController>();
    }
    void start(const State &z, double t, double dt) { begin(z, t, dt); }
    template <typename System>
    void step(System &system, double limit)
    {
        keepStart(system);
        // The last evaluation of an accepted step is at its end.
        auto kept = [&](const State &x, State &dx, double t) {
            system(x, dx, t);
            dxdt_ = dx;
        };
        stepWith(limit, [&](double &t, double &h) { return zeroed_->stepper.try_step(kept, x_, t, h) == odeint::success; });
    }

private:
    // Odeint's step control, with this run's tolerances: the controller makes its own by default
    // (below), so they are handed over on the thread that makes it.
    struct Adjuster : odeint::detail::pid_step_adjuster<State> {
        struct Tolerances {
            double absTol, relTol;
        };
        static inline thread_local Tolerances pending{};
        Adjuster() : pid_step_adjuster(pending.absTol, pending.relTol) {}
    };
    using Controlled = odeint::controlled_adams_bashforth_moulton<odeint::adaptive_adams_bashforth_moulton<8, State>, Adjuster>;
    // The controller leaves parts of its state unset until it writes them, yet reads two of them
    // before that: the time of the step before, on the first step, and at the top order the error
    // estimate of an order above it. Read from the stack they made two runs of the same options
    // differ, so it is made in zeroed storage: a holder with the compiler's own constructor, value-
    // initialised, is zeroed before the controller's constructor runs, and what that leaves unset
    // stays 0.
    struct ZeroedController {
        Controlled stepper;
    };
    std::unique_ptr<ZeroedController> zeroed_;
};

// The run on one adapter's steps: see integrate().
template <typename Steps, typename Rates, typename Inputs>
Result integrateWith(Steps &steps, Method method, const Scenario &options, State z, Rates &rates, Inputs &inputs,
                     const Watch &watch)
{
    Result result;
    result.method = method;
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
    const ReferencePath path(options.reference);
    if (options.rows && !watch.row) result.rows.reserve(times.size());
    auto observe = [&](const State &x, double t) {
        // The rows need the reference's position only.
        Row row{t, x, 0, 0};
        path.position(t, &row.Xr, &row.Yr);
        if (options.recordInputs) inputs(x, t, row);
        if (watch.row) watch.row(row);
        else result.rows.push_back(row);
    };
    Figures &f = result.figures;
    double accounted = 0; // the time of the last state accounted
    auto account = [&](const State &x, double t, bool first) {
        const double speed = std::abs(x[3]);
        double Xr, Yr;
        path.position(t, &Xr, &Yr);
        const double error = std::max(std::abs(x[1] - Xr), std::abs(x[2] - Yr));
        f.minSpeed = first ? speed : std::min(f.minSpeed, speed);
        f.finalError = error;
        if (t > options.window) {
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
            if (std::abs(applied.force) >= options.maxForce) f.forceLimited += t - accounted;
            if (std::abs(applied.torque) >= options.maxTorque) f.torqueLimited += t - accounted;
        }
        accounted = t;
    };
    // The time in (low, high] where `changed` first holds within the last step, given that it holds
    // at high and not at low: bisection to the last bit of the time.
    auto locate = [&](double low, double high, auto changed) {
        State x;
        for (;;) {
            const double mid = low + 0.5 * (high - low);
            if (!(mid > low && mid < high)) return high;
            steps.stateAt(system, mid, x);
            (changed(x) ? high : low) = mid;
        }
    };
    // The speed's turning point within the last step, from low to high, where the acceleration
    // changes sign (from aLow to aHigh), and the state there in x. On a dense output, by bisection to
    // the last bit; where a state inside the step costs a step, by the Illinois method on the
    // acceleration, from the guess of the cubic through its values and rates at the step's ends,
    // until a probe moves by less than 2^-30 of the step: the speed is flat there, so that is its
    // value too.
    auto turn = [&](double low, double aLow, double high, double aHigh, State &x) {
        if constexpr (Steps::cheapInside) {
            const bool rising = aLow < 0;
            const double at = locate(low, high, [rising](const State &s) { return (s[5] > 0) == rising && s[5] != 0; });
            steps.stateAt(system, at, x);
            return at;
        } else {
            const double width = std::ldexp(high - low, -30);
            double at = steps.zeroGuess(5), previous = NAN, probed = high;
            int kept = 0; // the end kept by the last two probes (-1 low, 1 high): Illinois halves its value
            for (int i = 0; i < 60; ++i) {
                if (!(at > low && at < high)) at = low + 0.5 * (high - low);
                steps.stateAt(system, at, x);
                probed = at;
                if (x[5] == 0 || std::abs(at - previous) <= width || !(high - low > width)) break;
                if ((x[5] > 0) == (aHigh > 0)) {
                    high = at;
                    aHigh = x[5];
                    if (kept == -1) aLow *= 0.5;
                    kept = -1;
                } else {
                    low = at;
                    aLow = x[5];
                    if (kept == 1) aHigh *= 0.5;
                    kept = 1;
                }
                previous = at;
                at = (low * aHigh - high * aLow) / (aHigh - aLow);
            }
            return probed;
        }
    };

    // The steps of Odeint's integrate_times, with the run's checks after each: the same steps, so
    // the same bits, and a stop where a run can go no further.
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
    // The rows up to time `until` (within the last step).
    auto rowsUpTo = [&](double until) {
        if (!options.rows) return;
        for (; next < times.size() && less_eq_with_sign(times[next], until, steps.stepSize()); ++next) {
            steps.stateAt(system, times[next], z);
            observe(z, times[next]);
        }
    };
    // Without rows, the run ends where its last step reaches the end time.
    auto done = [&] { return options.rows ? next == times.size() : less_eq_with_sign(last, steps.time(), steps.stepSize()); };
    try {
        steps.start(z, times[0], kFirstStep);
        if (options.rows) observe(z, times[0]);
        ++next;
        for (;;) {
            rowsUpTo(steps.time());
            if (done()) break;
            const State before = steps.state();
            const double t0 = steps.time();
            // A method without dense output steps to each output time in turn.
            steps.step(system, Steps::cheapInside || !options.rows ? last : times[next]);
            ++result.steps;
            const State &now = steps.state();
            const double t = steps.time(), dt = steps.stepSize();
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
                State x;
                const double at = turn(t0, before[5], t, now[5], x);
                if (crossed(x)) crossing = at;
                else f.minSpeed = std::min(f.minSpeed, std::abs(x[3]));
            }
            if (!std::isnan(crossing)) {
                const double at = locate(t0, crossing, crossed);
                rowsUpTo(at);
                State x;
                steps.stateAt(system, at, x);
                account(x, at, false);
                f.minSpeed = 0;
                stop(Stop::speedZero, "the speed reached 0 at t = %.9g s, where the decoupling block divides by it (the speed-0 "
                     "singularity)", at);
                break;
            }
            account(now, t, false);
            // A stop below is at a state that is sound: the rows up to it are kept, the last of them
            // at the stop itself where it falls on an output time.
            if (!(dt > 1e-12 * std::max(1.0, std::abs(t)))) {
                rowsUpTo(t);
                stop(Stop::stalled, "the solver stalled at t = %.6g s: its step size collapsed", t);
                break;
            }
            if (static_cast<double>(result.steps) >= options.maxSteps) {
                rowsUpTo(t);
                stop(Stop::stalled, "the solver stalled at t = %.6g s: it took the most steps a run may take", t);
                break;
            }
            if (watch.step && !watch.step(t)) {
                stop(Stop::abandoned, "the run was abandoned at t = %.6g s", t);
                break;
            }
        }
    } catch (const odeint::odeint_error &) {
        stop(Stop::stalled, "the solver stalled at t = %.6g s: it could not meet the tolerances", steps.time());
    }
    return result;
}

} // namespace solver

// Integrates from `z` at t = 0 with the options' method, tolerances and output times. rates(z, dz, t)
// gives the rates; inputs(z, t, row) fills a row's force and torque when the options record them.
// The watch, when given, takes the rows and may abandon the run.
template <typename Rates, typename Inputs>
Result integrate(const Scenario &options, State z, Rates &&rates, Inputs &&inputs, const Watch &watch = {})
{
    namespace odeint = boost::numeric::odeint;
    const Method method = chosen(options);
    switch (method) {
    case Method::fehlberg78: {
        solver::ControlledSteps steps(options.absTol, options.relTol);
        return solver::integrateWith(steps, method, options, z, rates, inputs, watch);
    }
    case Method::adamsBashforthMoulton: {
        solver::MultistepSteps steps(options.absTol, options.relTol);
        return solver::integrateWith(steps, method, options, z, rates, inputs, watch);
    }
    case Method::bulirschStoer: {
        solver::DenseSteps steps(odeint::bulirsch_stoer_dense_out<State>(options.absTol, options.relTol));
        return solver::integrateWith(steps, method, options, z, rates, inputs, watch);
    }
    case Method::automatic:
    case Method::dopri5: break;
    }
    solver::DenseSteps steps(odeint::make_dense_output(options.absTol, options.relTol, odeint::runge_kutta_dopri5<State>()));
    return solver::integrateWith(steps, Method::dopri5, options, z, rates, inputs, watch);
}

} // namespace tracking
