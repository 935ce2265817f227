// The events a run watches within each step, declared as conditions on a component of the state,
// and the one search that finds where a condition is first reached. A new event (a limit's entry
// or exit, say) is a declaration here, found by the same search, and what the loop does with it
// (Run::stoppedAtEvent in tracking_loop.h).
#pragma once

#include <cmath>
#include <cstddef>

#include "tracking.h"

namespace tracking {

// A component of the state leaving the side of 0 it started a step on. `zeroReaches`: 0 itself
// counts as reached (the speed: the decoupling block divides by it), else only a strict change of
// sign does (the acceleration: a 0 that it touches and leaves is no turning point). `flat`: what is
// read at the event does not change to first order about it (the speed at its turning point), so a
// method whose states inside a step cost evaluations may stop its search early. `read`: the
// component read at a flat event (the speed at its turning point).
struct Event {
    std::size_t component;
    bool zeroReaches;
    bool flat;
    std::size_t read = kAcceleration;

    // Whether the value has reached the event, the step having started at `start`.
    bool reached(double start, double value) const
    {
        if (zeroReaches) return value == 0.0 || (value > 0) != (start > 0);
        return (start < 0 && value > 0) || (start > 0 && value < 0);
    }
    template <typename State>
    bool reached(const State &start, const State &x) const
    {
        return reached(start[component], x[component]);
    }
};

// The speed's zero, where the run stops: the decoupling block divides by the speed.
constexpr Event kSpeedZero{kSpeed, true, false};
// The speed's turning point, where the acceleration changes sign: there lies the smallest |v| of a
// step, and a sign change of the speed between the step's ends may hide there too.
constexpr Event kTurningPoint{kAcceleration, false, true, kSpeed};

namespace solver {

// The Illinois method for the zero of component k within the whole last step, from low (its start,
// value yLow) to high (its end, the other sign): the time of the last probe, and the state there in x.
template <typename Steps, typename System, typename State>
double illinois(Steps &steps, System &system, std::size_t k, double low, double yLow, double high, State &x)
{
    double yHigh = steps.state()[k];
    const double width = std::ldexp(high - low, -30);
    double at = steps.zeroGuess(k), previous = NAN, probed = high;
    int kept = 0; // the end kept by the last two probes (-1 low, 1 high): Illinois halves its value
    for (int i = 0; i < 60; ++i) {
        if (!(at > low && at < high)) at = low + 0.5 * (high - low);
        steps.stateAt(system, at, x);
        probed = at;
        if (x[k] == 0 || std::abs(at - previous) <= width || !(high - low > width)) break;
        if ((x[k] > 0) == (yHigh > 0)) {
            high = at;
            yHigh = x[k];
            if (kept == -1) yLow *= 0.5;
            kept = -1;
        } else {
            low = at;
            yLow = x[k];
            if (kept == 1) yHigh *= 0.5;
            kept = 1;
        }
        previous = at;
        at = (low * yHigh - high * yLow) / (yHigh - yLow);
    }
    return probed;
}

// A flat event within the last step of a method whose states inside a step cost evaluations, found
// on the interpolant of the ends it keeps (steppers.h) without one: the event's time to the last bit
// on the quintic of its component, and the state there from the quintics. Kept only where the value
// read there is within what the adapter allows (a tenth of what its step control allows a step's
// error) of the cubic's, so within that of the true value, and farther than that from 0, so that its
// sign is the true one; else false, and the state is probed.
template <typename Steps, typename State>
bool fromInterpolant(const Steps &steps, const Event &event, const State &start, double low, double high, State &x, double &at)
{
    const auto component = steps.interpolant(event.component);
    if (!component.there) return false;
    double value, lower;
    for (;;) {
        const double mid = low + 0.5 * (high - low);
        if (!(mid > low && mid < high)) break;
        component.at(mid, value, lower);
        (event.reached(start[event.component], value) ? high : low) = mid;
    }
    for (std::size_t k = 0; k < x.size(); ++k) steps.interpolant(k).at(high, x[k], lower);
    steps.interpolant(event.read).at(high, value, lower);
    const double allowed = steps.allowed(value);
    if (!(std::abs(value - lower) <= allowed && std::abs(value) > 2 * allowed)) return false;
    at = high;
    return true;
}

// Where an event is first reached within the last step of `steps`, from `low` (not reached; the
// step's start) to `high` (reached), and the state there in x. To the last bit of the time by
// bisection, where a state inside the step is free or the event is not flat. Otherwise (a state
// inside the step is a step of Fehlberg 7(8)) by the Illinois method on the component, from the
// guess of the cubic through its values and rates at the step's ends, until a probe moves by less
// than 2^-30 of the step: the value read there is flat, so that is its value too (that search
// spans the whole step, as the cubic's guess does).
template <typename Steps, typename System, typename State>
double locate(Steps &steps, System &system, const Event &event, const State &start, double low, double high, State &x)
{
    if constexpr (!Steps::cheapInside) {
        if (event.flat) {
            if (double at; fromInterpolant(steps, event, start, low, high, x, at)) return at;
            return illinois(steps, system, event.component, low, start[event.component], high, x);
        }
    }
    for (;;) {
        const double mid = low + 0.5 * (high - low);
        if (!(mid > low && mid < high)) break;
        steps.stateAt(system, mid, x);
        (event.reached(start, x) ? high : low) = mid;
    }
    steps.stateAt(system, high, x);
    return high;
}

} // namespace solver

} // namespace tracking
