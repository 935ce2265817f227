// The observers the run's loop (tracking_loop.h) hands its states to: the figures, taken at every
// step and event, and the rows, taken at the output times. The third, the caller's Watch (progress,
// and the rows as they are made), is called from these and from the loop.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <boost/numeric/odeint.hpp>

#include "reference.h"
#include "tracking.h"

namespace tracking::solver {

using boost::numeric::odeint::detail::less_eq_with_sign;

// What the figures and the rows take of a state besides the state itself: the reference's position
// and the inputs (force and torque, commanded and applied). A method that steps to each output time
// hands both observers the same state at the same time, and there they are worked out once for both
// (the same expressions, so the same bits). Without rows, nothing is kept.
template <typename State, typename Inputs>
class Signals {
public:
    Signals(const Scenario &scenario, Inputs &inputs) : path_(scenario.reference), inputs_(inputs), kept_(scenario.rows) {}
    // The reference's position at t in Xr and Yr, and the inputs at (x, t) where `withInputs`; the
    // row's state is not set.
    const Row &at(const State &x, double t, bool withInputs)
    {
        if (!(kept_ && known_ && t == row_.t && std::memcmp(x.data(), x_.data(), sizeof x_) == 0)) {
            if (kept_) x_ = x;
            row_ = Row{t, {}, 0, 0};
            path_.position(t, &row_.Xr, &row_.Yr);
            known_ = true;
            inputsKnown_ = false;
        }
        if (withInputs && !inputsKnown_) {
            inputs_(x, t, row_);
            inputsKnown_ = true;
        }
        return row_;
    }

private:
    const ReferencePath path_;
    Inputs &inputs_;
    const bool kept_;
    Row row_{};
    State x_{};
    bool known_ = false, inputsKnown_ = false;
};

// The figures of a run and its verdict (see Figures): at its start, after every accepted step,
// where the speed turns within a step and where the run stops at the speed's zero; finish() gives
// the verdict at the end.
template <typename Signals>
class FiguresObserver {
public:
    FiguresObserver(Figures &figures, const Scenario &scenario, Signals &signals) : f_(figures), scenario_(scenario), signals_(signals)
    {
    }
    // The state at time t; `first`: the run's start.
    template <typename State>
    void at(const State &x, double t, bool first)
    {
        const double speed = std::abs(x[kSpeed]);
        const Row &row = signals_.at(x, t, true);
        const double error = positionError(x[kX] - row.Xr, x[kY] - row.Yr);
        f_.minSpeed = first ? speed : std::min(f_.minSpeed, speed);
        f_.maxError = first ? error : std::max(f_.maxError, error);
        if (t > scenario_.window) window(t, error, first);
        settling(t, error, first);
        applied(row, t, first);
        accounted_ = t;
        lastError_ = error;
    }
    // The state at the speed's turning point within a step: the step's smallest |v|.
    template <typename State>
    void turningPoint(const State &x)
    {
        f_.minSpeed = std::min(f_.minSpeed, std::abs(x[kSpeed]));
    }
    // The state where the speed reached 0, at time t: the run's last.
    template <typename State>
    void speedZero(const State &x, double t)
    {
        at(x, t, false);
        f_.minSpeed = 0;
    }
    // The run's end, stopped (at stopTime) or not: the RMS, the settling time and the verdict.
    void finish(Stop stop, double stopTime)
    {
        if (f_.judged) f_.rmsError = std::sqrt(squares_ / (accounted_ - scenario_.window));
        f_.settlingTime = above_ ? NAN : settledAt_;
        switch (stop) {
        case Stop::speedZero:
        case Stop::notFinite: f_.verdict = Verdict::singular; break;
        case Stop::stalled: f_.verdict = Verdict::stalled; break;
        case Stop::none:
        case Stop::abandoned:
            f_.verdict = f_.judged && f_.judgedError < scenario_.threshold ? Verdict::tracks : Verdict::doesNotTrack;
            break;
        }
        f_.failureTime = stop == Stop::none || stop == Stop::abandoned ? NAN : stopTime;
    }

private:
    // A state after the window's start: the judged error, and error^2 by the trapezoid from the
    // last state (from the window's start, the error there taken on the line between the two).
    void window(double t, double error, bool first)
    {
        f_.judgedError = f_.judged ? std::max(f_.judgedError, error) : error;
        f_.judged = true;
        if (first) return;
        double from = accounted_, before = lastError_;
        if (from < scenario_.window) {
            before += (error - lastError_) * ((scenario_.window - from) / (t - from));
            from = scenario_.window;
        }
        squares_ += (t - from) * (before * before + error * error) / 2;
    }
    // Where the error last fell below the threshold: between the last state at or above it and the
    // next, on the line between them.
    void settling(double t, double error, bool first)
    {
        const bool above = !(error < scenario_.threshold);
        if (!above && !first && above_) {
            settledAt_ = accounted_ + (t - accounted_) * ((lastError_ - scenario_.threshold) / (lastError_ - error));
        }
        above_ = above;
    }
    // The force and torque commanded and applied at time t (in `row`), and the time at the limits
    // since the last state.
    void applied(const Row &row, double t, bool first)
    {
        f_.forceLow = first ? row.force : std::min(f_.forceLow, row.force);
        f_.forceHigh = first ? row.force : std::max(f_.forceHigh, row.force);
        f_.torqueLow = first ? row.torque : std::min(f_.torqueLow, row.torque);
        f_.torqueHigh = first ? row.torque : std::max(f_.torqueHigh, row.torque);
        f_.peakForce = std::max(f_.peakForce, std::abs(row.force));
        f_.peakTorque = std::max(f_.peakTorque, std::abs(row.torque));
        f_.peakForceCommand = std::max(f_.peakForceCommand, std::abs(row.forceCommand));
        f_.peakTorqueCommand = std::max(f_.peakTorqueCommand, std::abs(row.torqueCommand));
        if (std::abs(row.force) >= scenario_.maxForce) f_.forceLimited += t - accounted_;
        if (std::abs(row.torque) >= scenario_.maxTorque) f_.torqueLimited += t - accounted_;
    }

    Figures &f_;
    const Scenario &scenario_;
    Signals &signals_;
    double accounted_ = 0; // the time of the last state accounted
    double lastError_ = 0; // and its position error
    double squares_ = 0;   // the integral of error^2 over the window up to there
    bool above_ = false;   // the last state's error is not below the threshold
    double settledAt_ = 0; // where the error last fell below the threshold
};

// The rows at the output times (when the scenario wants them): handed to the watch as they are
// made, or kept in `rows`.
template <typename Signals>
class RowsObserver {
public:
    RowsObserver(const Scenario &scenario, Signals &signals, const Watch &watch, std::vector<Row> &rows)
        : scenario_(scenario), signals_(signals), watch_(watch), rows_(rows), times_(outputTimesOf(scenario))
    {
        if (scenario.rows && !watch.row) rows.reserve(times_.size());
    }
    bool wanted() const { return scenario_.rows; }
    const OutputTimes &times() const { return times_; }
    // The output time the run reaches next.
    double nextTime() const { return times_[next_]; }
    // The row at the start.
    template <typename State>
    void start(const State &z)
    {
        if (wanted()) record(z, times_[0]);
        ++next_;
    }
    // The rows up to time `until`, within the last step of `steps`.
    template <typename Steps, typename System>
    void upTo(Steps &steps, System &system, double until)
    {
        if (!wanted()) return;
        typename Steps::state_type x;
        for (; next_ < times_.size() && less_eq_with_sign(times_[next_], until, steps.stepSize()); ++next_) {
            steps.stateAt(system, times_[next_], x);
            record(x, times_[next_]);
        }
    }
    // Whether the run is done: every row made, or without rows, its last step at the end time.
    template <typename Steps>
    bool done(const Steps &steps) const
    {
        return wanted() ? next_ == times_.size() : less_eq_with_sign(times_.end, steps.time(), steps.stepSize());
    }

private:
    template <typename State>
    void record(const State &x, double t)
    {
        // The rows need the reference's position, and the inputs where they are recorded.
        const Row &signals = signals_.at(x, t, scenario_.recordInputs);
        Row row{t, widened(x), signals.Xr, signals.Yr};
        if (scenario_.recordInputs) takeInputs(signals, row);
        if (watch_.row) watch_.row(row);
        else rows_.push_back(row);
    }

    const Scenario &scenario_;
    Signals &signals_;
    const Watch &watch_;
    std::vector<Row> &rows_;
    const OutputTimes times_;
    std::size_t next_ = 0;
};

} // namespace tracking::solver
