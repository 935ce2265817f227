// The steppers' adapters: each method (Odeint's, Adams-Bashforth-Moulton as adams.h restates it)
// driven through one of two interfaces, dense output or the ends of the last step kept, so that the
// run's loop (tracking_loop.h), its events and its observers are the same code for all.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include <array>

#include <boost/math/special_functions/binomial.hpp>
#include <boost/numeric/odeint.hpp>

#include "adams.h"
#include "tracking.h"

// Odeint's Bulirsch-Stoer takes a binomial coefficient for each term of its dense output's finite
// differences, and Boost.Math's factorial behind it builds its constexpr table of 171 entries on
// every call: most of that method's time outside the evaluations. Its orders need n up to 17; to
// n = 18 every factorial is exact in a double, so Boost.Math's quotient is the exact integer, and a
// table made once gives the same bits.
namespace boost::math {
template <>
inline double binomial_coefficient<double>(unsigned n, unsigned k)
{
    static constexpr std::size_t kRows = 19;
    static constexpr auto pascal = [] {
        std::array<std::array<double, kRows>, kRows> c{};
        for (std::size_t i = 0; i < kRows; ++i) {
            c[i][0] = c[i][i] = 1;
            for (std::size_t j = 1; j < i; ++j) c[i][j] = c[i - 1][j - 1] + c[i - 1][j];
        }
        return c;
    }();
    if (n < kRows && k <= n) return pascal[n][k];
    return binomial_coefficient<double>(n, k, policies::policy<>());
}
} // namespace boost::math

namespace tracking {

namespace solver {

namespace odeint = boost::numeric::odeint;
using odeint::detail::less_eq_with_sign;

// Odeint's methods on a state of the run's type.
template <typename State>
using Dopri5 = odeint::runge_kutta_dopri5<State>;
template <typename State>
using Fehlberg78 = odeint::runge_kutta_fehlberg78<State>;
template <typename State>
using BulirschStoer = odeint::bulirsch_stoer_dense_out<State>;

// Odeint's dense-output steppers (Dormand-Prince 5(4), Bulirsch-Stoer): steps of their own length,
// and any state within the last step from the method's own interpolation, at no cost.
template <typename Dense>
class DenseSteps {
public:
    using state_type = typename Dense::state_type;
    using State = state_type;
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
template <typename State>
class EndsKept {
public:
    using state_type = State;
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
    // Component k within the last step, without an evaluation, from the values and rates kept at
    // the ends of the last three steps: the polynomial of degree 7 through the four ends (`value`),
    // and that of degree 5 through the last three (`lower`). Their difference is about the lower's
    // error, and the higher's is smaller by the square of the steps over the time the state changes
    // in, so it bounds the higher's. Not `there` on the run's first three steps.
    struct Interpolant {
        bool there = false;
        double t0 = 0, h = 1, z[8]{}, q[8]{}; // Newton's form on the nodes z, in steps from t0
        void at(double t, double &value, double &lower) const
        {
            const double s = (t - t0) / h;
            value = q[7];
            for (int i = 6; i >= 0; --i) {
                value = q[i] + (s - z[i]) * value;
                if (i == 5) lower = q[5];
            }
            for (int i = 4; i >= 0; --i) lower = q[i] + (s - z[i]) * lower;
        }
    };
    Interpolant interpolant(std::size_t k) const
    {
        Interpolant p;
        if (!(tEnds_[0] < tEnds_[1] && tEnds_[1] < tBefore_)) return p;
        p.there = true;
        p.t0 = tBefore_;
        p.h = t_ - tBefore_;
        // Divided differences on the nodes taken twice (value and rate), the newest first: the lower
        // degree is the first six terms.
        const double h = p.h, z1 = (tEnds_[1] - tBefore_) / h, z0 = (tEnds_[0] - tBefore_) / h;
        const double z[8] = {1, 1, 0, 0, z1, z1, z0, z0};
        const double y[4] = {x_[k], before_[k], ends_[1][k], ends_[0][k]};
        const double m[4] = {h * dxdt_[k], h * dxdtBefore_[k], h * rates_[1][k], h * rates_[0][k]};
        for (int i = 0; i < 8; ++i) {
            p.z[i] = z[i];
            p.q[i] = y[i / 2];
        }
        for (int j = 1; j < 8; ++j) {
            for (int i = 7; i >= j; --i) p.q[i] = z[i] == z[i - j] ? m[i / 2] : (p.q[i] - p.q[i - 1]) / (z[i] - z[i - j]);
        }
        return p;
    }
    // What an interpolated value may be off by, at most: a tenth of what the step control allows a
    // step's error in it.
    double allowed(double value) const { return 0.1 * (absTol_ + relTol_ * std::abs(value)); }

protected:
    EndsKept(double absTol, double relTol) : absTol_(absTol), relTol_(relTol) {}
    void begin(const State &z, double t, double dt)
    {
        x_ = before_ = ends_[0] = ends_[1] = z;
        t_ = tBefore_ = tEnds_[0] = tEnds_[1] = t;
        dt_ = dt;
        rated_ = false;
    }
    // The step's start, with its rates, kept before the step is tried.
    template <typename System>
    void keepStart(System &system)
    {
        if (!rated_) system(x_, dxdt_, t_);
        ends_[0] = ends_[1];
        rates_[0] = rates_[1];
        tEnds_[0] = tEnds_[1];
        ends_[1] = before_;
        rates_[1] = dxdtBefore_;
        tEnds_[1] = tBefore_;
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

    Fehlberg78<State> inside_;
    State x_{}, before_{}, dxdt_{}, dxdtBefore_{};
    State ends_[2]{}, rates_[2]{}; // the starts of the two steps before the last, the older first
    double t_ = 0, tBefore_ = 0, tEnds_[2]{}, dt_ = 0, absTol_, relTol_;
    bool rated_ = false; // dxdt_ holds the rates at x_
};

// Odeint's controlled Fehlberg 7(8). The rate at a step's end is the next step's first stage, which
// also spares a rejected trial its first stage.
template <typename State>
class ControlledSteps : public EndsKept<State> {
    using Base = EndsKept<State>;
    using Base::begin, Base::keepStart, Base::stepWith, Base::x_, Base::dxdt_, Base::dxdtBefore_, Base::t_;

public:
    void start(const State &z, double t, double dt) { begin(z, t, dt); }
// Odeint copies a new stepper into the controller, scratch arrays and all; they are written before
// they are read, but GCC sees the copy of unset values.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    ControlledSteps(double absTol, double relTol)
        : Base(absTol, relTol), stepper_(odeint::make_controlled(absTol, relTol, Fehlberg78<State>()))
    {
    }
#pragma GCC diagnostic pop
    template <typename System>
    void step(System &system, double limit)
    {
        keepStart(system);
        stepWith(limit, [&](double &t, double &h) { return stepper_.try_step(system, x_, dxdtBefore_, t, h) == odeint::success; });
        system(x_, dxdt_, t_);
    }

private:
    odeint::controlled_runge_kutta<Fehlberg78<State>> stepper_;
};

// Adams-Bashforth-Moulton of variable step and of order up to 8 (adams.h): it predicts from the
// rates of the steps before and corrects with one evaluation at the prediction, so a step takes two
// evaluations (a rejected trial one), whatever its order. It starts itself at order 1 and raises
// the order as the steps come.
template <typename State>
class MultistepSteps : public EndsKept<State> {
    using Base = EndsKept<State>;
    using Base::begin, Base::keepStart, Base::stepWith, Base::x_, Base::dxdt_;

public:
    MultistepSteps(double absTol, double relTol)
        : Base(absTol, relTol), stepper_(std::make_unique<AdaptiveAdams<State, AdamsStepControl<State>>>(AdamsStepControl<State>(absTol, relTol)))
    {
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
        stepWith(limit, [&](double &t, double &h) { return stepper_->tryStep(kept, x_, t, h); });
    }

private:
    std::unique_ptr<AdaptiveAdams<State, AdamsStepControl<State>>> stepper_; // its storage points into itself
};

} // namespace solver

} // namespace tracking
