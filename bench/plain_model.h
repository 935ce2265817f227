// The closed-loop model as plain C++ functions, run through the tool's own loop on the same scenario:
// the baseline that the run through the deliverables is measured against. The diagram is evaluated in
// the same order (the decoupling block once with zero jerk, once with the commanded jerks).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "decoupling_outputs.h"
#include "tracking.h"
#include "tracking_loop.h"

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

// The diagram of a scenario, made ready once: its rates at (z, t) are the decoupling block once with
// zero jerk, once with the commanded jerks, then the Wheelset block with the force and torque the
// controller asks for (what it assumes the vehicle needs), within the actuators' limits.
class ClosedLoop {
public:
    explicit ClosedLoop(const tracking::Scenario &o)
        : o_(o), path_(o.reference), mass_(o.massAssumed()), inertia_(o.inertiaAssumed())
    {
        std::string unused;
        for (std::size_t axis = 0; axis < 2; ++axis) gains_[axis] = tracking::gainsOf(o.poles[axis], &unused);
        // The paths' blocks taken to be the example lag with tau > 0 (its one parameter).
        for (std::size_t path = 0; path < 2; ++path) lagged_[path] = o.pathBlocks[path].given();
    }
    // The force and torque it applies go to applied[0] and applied[1] when asked.
    template <typename State>
    void operator()(const State &z, State &dz, double t, double *applied = nullptr) const
    {
        evaluate<true>(z, dz, t, last_.applied);
        if (applied) std::copy_n(last_.applied, 2, applied);
        std::copy(z.begin(), z.end(), last_.z.begin());
        last_.t = t;
        last_.n = z.size();
    }
    // The force and torque alone, without the rates, as the tool's rows and figures take them; at
    // the state and time of the last rates (bit for bit), theirs, as the tool's loop remembers them.
    template <typename State>
    void inputs(const State &z, double t, double *applied) const
    {
        if (z.size() == last_.n && std::memcmp(&t, &last_.t, sizeof t) == 0 &&
            std::memcmp(z.data(), last_.z.data(), z.size() * sizeof(double)) == 0) {
            std::copy_n(last_.applied, 2, applied);
            return;
        }
        State unused;
        evaluate<false>(z, unused, t, applied);
    }

private:
    template <bool Rates, typename State>
    void evaluate(const State &z, State &dz, double t, double *applied) const
    {
        double u[8] = {0, 0, z[0], z[1], z[2], z[3], z[4], z[5]}, y[8];
        decouplingOutputsDouble(y, u);
        const tracking::Reference r = path_.at(t);
        u[0] = tracking::commandedJerk(gains_[0], r.X, y[2], y[3], y[4]);
        u[1] = tracking::commandedJerk(gains_[1], r.Y, y[5], y[6], y[7]);
        decouplingOutputsDouble(y, u);
        double command[2] = {mass_ * z[5], inertia_ * y[1]};
        // A first-order lag on a path, x' = (u - x) / tau, y = x, its state after the loop's own
        // (in path order), as the tool lays out a block's.
        std::size_t at = 6;
        for (std::size_t path = 0; path < 2; ++path) {
            if (!lagged_[path]) continue;
            if constexpr (Rates) dz[at] = (command[path] - z[at]) / o_.pathBlocks[path].params[0].values[0];
            command[path] = z[at++];
        }
        const double w[2] = {std::clamp(command[0], -o_.maxForce, o_.maxForce), std::clamp(command[1], -o_.maxTorque, o_.maxTorque)};
        if (applied) {
            applied[0] = w[0];
            applied[1] = w[1];
        }
        if constexpr (!Rates) return;
        wheelsetDerivatives(dz.data(), z.data(), w, o_.Jzz, o_.m1);
        dz[5] = y[0];
        std::fill(dz.begin() + static_cast<std::ptrdiff_t>(at), dz.end(), 0.0);
    }

    const tracking::Scenario &o_;
    tracking::ReferencePath path_;
    std::array<tracking::Gains, 2> gains_;
    double mass_, inertia_;
    std::array<bool, 2> lagged_{};
    struct Last {
        tracking::State z{};
        double t = 0;
        std::size_t n = 0;
        double applied[2] = {0, 0};
    };
    mutable Last last_;
};

// The run through the example's own loop (the same steps, checks and rows, the force and torque
// when asked), with the diagram evaluated here, on a state of N (as the tool's: the loop's six
// without lags).
template <std::size_t N>
tracking::Result runSized(const tracking::Scenario &o)
{
    const tracking::StateOf<N> z = {o.x0[0], o.x0[1], o.x0[2], o.x0[3], o.x0[4], 0.0}; // a lag's state starts at 0
    const ClosedLoop loop(o);
    using State = tracking::StateOf<N>;
    return tracking::integrate(
        o, z, [&loop](const State &x, State &dx, double t) { loop(x, dx, t); },
        [&loop](const State &x, double t, tracking::Row &row) {
            double applied[2];
            loop.inputs(x, t, applied);
            row.force = applied[0];
            row.torque = applied[1];
        });
}

inline tracking::Result run(const tracking::Scenario &o)
{
    if (!o.pathBlocks[0].given() && !o.pathBlocks[1].given()) return runSized<tracking::kLoopStates>(o);
    return runSized<std::tuple_size_v<tracking::State>>(o);
}

} // namespace plain
