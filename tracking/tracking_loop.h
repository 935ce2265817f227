// The run's loop, on any evaluation of the closed loop's rates: the engine's run through the two
// blocks and the same model as plain C++ take the same steps, checks and rows, so that what differs
// between them is the evaluation alone. It is made of three parts, each in its own file: the
// steppers' adapters (steppers.h), the events watched within each step (events.h) and the
// observers that take the states (observers.h); here they are put together.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include <boost/numeric/odeint.hpp>

#include "events.h"
#include "observers.h"
#include "steppers.h"
#include "tracking.h"

namespace tracking {

// The first step the solver tries, s: a constant, so that the output step changes no step.
constexpr double kFirstStep = 0.05;

namespace solver {

// The rates, each evaluation counted.
template <typename Rates>
struct Counted {
    Rates &rates;
    std::size_t &evaluations;
    template <typename State>
    void operator()(const State &x, State &dx, double t) const
    {
        ++evaluations;
        rates(x, dx, t);
    }
};

template <typename State>
bool finite(const State &x)
{
    return std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); });
}

// One run on one adapter's steps: the steps of Odeint's integrate_times, with the run's events and
// checks after each (the same steps, so the same bits), and a stop where a run can go no further.
// Its state is the adapter's.
template <typename Steps, typename Rates, typename Inputs>
class Run {
public:
    using State = typename Steps::state_type;

    Run(Steps &steps, Method method, const Scenario &scenario, Rates &rates, Inputs &inputs, const Watch &watch)
        : steps_(steps), scenario_(scenario), rates_(rates), watch_(watch), system_{rates, result_.evaluations},
          signals_(scenario, inputs), figures_(result_.figures, scenario, signals_), rows_(scenario, signals_, watch, result_.rows)
    {
        result_.method = method;
    }

    Result go(State z)
    {
        figures_.at(z, 0.0, true);
        if (!startsSound(z)) return finished();
        try {
            steps_.start(z, rows_.times()[0], kFirstStep);
            rows_.start(z);
            while (stepOnce()) {
            }
        } catch (const odeint::odeint_error &) {
            stop(Stop::stalled, "the solver stalled at t = %.6g s: it could not meet the tolerances", steps_.time());
        }
        return finished();
    }

private:
    // The result, its figures finished with the verdict.
    Result finished()
    {
        figures_.finish(result_.stop, result_.stopTime);
        return std::move(result_);
    }

    // The checks at the start: a speed of 0, rates that are not finite.
    bool startsSound(const State &z)
    {
        if (z[kSpeed] == 0.0) {
            stop(Stop::speedZero, "the speed is 0 at t = %g s, where the decoupling block divides by it (the speed-0 singularity)", 0.0);
            return false;
        }
        State dz;
        rates_(z, dz, 0.0);
        if (!finite(dz)) {
            stop(Stop::notFinite, "the state's rates are not finite at t = %g s", 0.0);
            return false;
        }
        return true;
    }

    // The rows up to the last step's end, then one more step with its events and checks: false
    // where the run is done or stops.
    bool stepOnce()
    {
        rows_.upTo(steps_, system_, steps_.time());
        if (rows_.done(steps_)) return false;
        const State before = steps_.state();
        const double t0 = steps_.time();
        // A method without dense output steps to each output time in turn.
        steps_.step(system_, Steps::cheapInside || !rows_.wanted() ? rows_.times().end : rows_.nextTime());
        ++result_.steps;
        const State &now = steps_.state();
        const double t = steps_.time(), dt = steps_.stepSize();
        if (!finite(now)) {
            stop(Stop::notFinite, "the state stopped being finite at t = %.6g s", t);
            return false;
        }
        if (stoppedAtEvent(before, t0)) return false;
        figures_.at(now, t, false);
        return goesOn(t, dt);
    }

    // The events of the last step, from t0 (the state `before`) to its end: the speed's turning
    // point goes to the figures, and the speed's zero, reached at the step's end or at the turning
    // point, stops the run where it is first reached, with the rows up to there.
    bool stoppedAtEvent(const State &before, double t0)
    {
        const State &now = steps_.state();
        const double t = steps_.time();
        double zero = kSpeedZero.reached(before, now) ? t : NAN;
        State x;
        if (kTurningPoint.reached(before, now)) {
            const double at = locate(steps_, system_, kTurningPoint, before, t0, t, x);
            if (kSpeedZero.reached(before, x)) zero = at;
            else figures_.turningPoint(x);
        }
        if (std::isnan(zero)) return false;
        const double at = locate(steps_, system_, kSpeedZero, before, t0, zero, x);
        rows_.upTo(steps_, system_, at);
        figures_.speedZero(x, at);
        stop(Stop::speedZero, "the speed reached 0 at t = %.9g s, where the decoupling block divides by it (the speed-0 singularity)", at);
        return true;
    }

    // The checks after a step that ended at a sound state (the rows up to it are kept, the last of
    // them at the stop itself where it falls on an output time), and the caller's watch.
    bool goesOn(double t, double dt)
    {
        if (!(dt > 1e-12 * std::max(1.0, std::abs(t)))) {
            rows_.upTo(steps_, system_, t);
            stop(Stop::stalled, "the solver stalled at t = %.6g s: its step size collapsed", t);
            return false;
        }
        if (static_cast<double>(result_.steps) >= scenario_.maxSteps) {
            rows_.upTo(steps_, system_, t);
            stop(Stop::stalled, "the solver stalled at t = %.6g s: it took the most steps a run may take", t);
            return false;
        }
        if (watch_.step && !watch_.step(t)) {
            stop(Stop::abandoned, "the run was abandoned at t = %.6g s", t);
            return false;
        }
        return true;
    }

    void stop(Stop kind, const char *format, double t)
    {
        char why[256];
        std::snprintf(why, sizeof why, format, t);
        result_.failure = why;
        result_.stop = kind;
        result_.stopTime = t;
    }

    Result result_;
    Steps &steps_;
    const Scenario &scenario_;
    Rates &rates_;
    const Watch &watch_;
    Counted<Rates> system_;
    Signals<State, Inputs> signals_; // before the observers, which share it
    FiguresObserver<Signals<State, Inputs>> figures_;
    RowsObserver<Signals<State, Inputs>> rows_;
};

// The run on one adapter's steps: see integrate().
template <typename Steps, typename Rates, typename Inputs>
Result integrateWith(Steps &steps, Method method, const Scenario &scenario, typename Steps::state_type z, Rates &rates,
                     Inputs &inputs, const Watch &watch)
{
    return Run<Steps, Rates, Inputs>(steps, method, scenario, rates, inputs, watch).go(z);
}

} // namespace solver

// Integrates from `z` at t = 0 with the options' method, tolerances and output times, on a state of
// z's type (an array of doubles). rates(z, dz, t) gives the rates; inputs(z, t, row) fills a row's
// force and torque when the options record them. The watch, when given, takes the rows and may
// abandon the run.
template <typename State, typename Rates, typename Inputs>
Result integrate(const Scenario &options, State z, Rates &&rates, Inputs &&inputs, const Watch &watch = {})
{
    namespace odeint = boost::numeric::odeint;
    // The automatic choice may run Bulirsch-Stoer tighter than asked (choice()).
    const Choice c = choice(options);
    const Method method = c.method;
    switch (method) {
    case Method::fehlberg78: {
        solver::ControlledSteps<State> steps(options.absTol, options.relTol);
        return solver::integrateWith(steps, method, options, z, rates, inputs, watch);
    }
    case Method::adamsBashforthMoulton: {
        solver::MultistepSteps<State> steps(options.absTol, options.relTol);
        return solver::integrateWith(steps, method, options, z, rates, inputs, watch);
    }
    case Method::bulirschStoer: {
        solver::DenseSteps steps(solver::BulirschStoer<State>(ranTolerance(options.absTol, c), ranTolerance(options.relTol, c)));
        return solver::integrateWith(steps, method, options, z, rates, inputs, watch);
    }
    case Method::automatic:
    case Method::dopri5: break;
    }
    solver::DenseSteps steps(odeint::make_dense_output(options.absTol, options.relTol, solver::Dopri5<State>()));
    return solver::integrateWith(steps, Method::dopri5, options, z, rates, inputs, watch);
}

} // namespace tracking
