// Odeint's adaptive Adams-Bashforth-Moulton with its controller, restated for the run's small state
// of fixed size: variable step, order 1 to 8, predict from the rates of the steps before, evaluate,
// correct, evaluate again. The same arithmetic in the same order, so the same bits as
// odeint::controlled_adams_bashforth_moulton (tests/adams_test.cpp holds the two side by side),
// but with its loops over the state kept in registers, nothing left unset that is read, and no
// rotating buffers indexed modulo their size: the step's time outside the evaluations is a chain
// of dependent operations, and Odeint's stores and reloads each link of it.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <tuple>
#include <utility>

namespace tracking::solver {

// Odeint's step control for it (its pid_step_adjuster of the basic kind), with one power where
// Odeint takes one for each component: it takes the largest over the components of 1 / (1 / e^q),
// e each one's error against the tolerances, and that is increasing in e while pow's error is below
// an ulp (glibc documents 0.52), so the largest e gives it. Only components within 2^-30 of the
// largest, whose powers could be within an ulp of its own, are raised as Odeint does. The types
// and threshold() are what Odeint's controller asks of a step adjuster, for the side-by-side test.
template <typename State>
struct AdamsStepControl {
    using state_type = State;
    using value_type = double;
    using deriv_type = State;
    using time_type = double;
    static double threshold() { return 0.9; }

    AdamsStepControl(double absTol, double relTol) : absTol(absTol), relTol(relTol) {}
    double adjust_stepsize(std::size_t steps, double dt, State &err, const State &x, const State &dxdt)
    {
        double largest = 0;
        for (std::size_t i = 0; i < err.size(); ++i) {
            err[i] = std::abs(err[i]) / (absTol + relTol * (1.0 * std::abs(x[i]) + 1.0 * std::abs(dt) * std::abs(dxdt[i])));
            largest = std::max(largest, err[i]);
        }
        // The exponent as Odeint forms it: -beta / (order + 1), the power of its negation taken.
        const double q = -(-(init >= 2 ? 1.0 : 0.7) / static_cast<double>(steps + 1));
        double most = 0;
        for (std::size_t i = 0; i < err.size(); ++i) {
            if (!(err[i] >= largest - largest * 0x1p-30)) continue;
            const double raised = 1 / (1 / std::pow(err[i], q));
            most = std::max(most, std::abs(raised));
        }
        double ratio = 1 / most;
        ratio = 1.0 + 1.0 * std::atan((ratio - 1) / 1.0);
        if (ratio * dt >= dtmax) ratio = dtmax / dt;
        init = ratio >= threshold() ? init + 1 : 0;
        return dt * ratio;
    }

    double absTol, relTol;
    double dtmax = 1.0;
    std::size_t init = 0;
};

template <typename State, typename Control>
class AdaptiveAdams {
public:
    static constexpr std::size_t kN = std::tuple_size_v<State>, kOrder = 8, kC = kOrder + 2;

    explicit AdaptiveAdams(Control control) : control_(std::move(control))
    {
        for (std::size_t i = 0; i < kC; ++i) {
            c_[i] = 1.0 / static_cast<double>(i + 1);
            c_[kC + i] = 1.0 / static_cast<double>((i + 1) * (i + 2));
        }
        g_[0] = c_[0];
        g_[1] = c_[kC];
        betas_[0][0] = betas_[1][0] = 1;
    }
    AdaptiveAdams(const AdaptiveAdams &) = delete; // beta_ and phi_ point into the object
    AdaptiveAdams &operator=(const AdaptiveAdams &) = delete;

    // One trial of a step of dt from (x, t), as Odeint's controller makes it: true, with x and t at
    // the step's end, where accepted; dt is then the next step the control proposes, else the
    // shorter step to try.
    template <typename System>
    bool tryStep(System &system, State &x, double &t, double &dt)
    {
        const std::size_t eo = eo_;
        predict(t, dt);
        State rates;
        if (stepsInit_ == 1) {
            // The first step: the differences of the rates before it are all the start's rates.
            system(x, rates, t);
            for (std::size_t i = 0; i < differencesKept(); ++i) phi_[1][i] = rates;
        }
        // The prediction, each component summed in the order Odeint sums it.
        State out;
        double weights[kOrder + 1];
        for (std::size_t i = 0; i < eo; ++i) weights[i] = dt * g_[i] * beta_[0][i];
        for (std::size_t k = 0; k < kN; ++k) {
            double sum = x[k];
            for (std::size_t i = 0; i < eo; ++i) sum = sum + weights[i] * phi_[1][i][k];
            out[k] = sum;
        }
        State predicted;
        system(out, predicted, t + dt);
        differences(predicted);
        const double a = dt * g_[eo];
        State err;
        for (std::size_t k = 0; k < kN; ++k) {
            out[k] = out[k] + a * phi_[0][eo][k];
            err[k] = a * phi_[0][eo][k];
        }
        const double tried = dt;
        dt = control_.adjust_stepsize(eo, dt, err, out, predicted);
        if (!(dt / tried >= Control::threshold())) return false;
        system(out, rates, t + tried);
        differences(rates);
        confirm();
        t += tried;
        // The errors the orders about this one would make, for the next step's order, at the step
        // the control proposes (an order's estimate not made now keeps its last value).
        const auto estimate = [&](std::size_t order) {
            const double s = dt * gs_[order];
            double largest = 0;
            for (std::size_t k = 0; k < kN; ++k) largest = std::max(largest, std::abs(s * phi_[1][order][k]));
            return largest;
        };
        errs_[2] = estimate(eo);
        if (eo > 1) errs_[1] = estimate(eo - 1);
        if (eo > 2) errs_[0] = estimate(eo - 2);
        if (eo < kOrder && eo_ < stepsInit_ - 1) errs_[3] = estimate(eo + 1);
        eo_ = nextOrder(eo_, stepsInit_ - 1);
        x = out;
        return true;
    }
    std::size_t order() const { return eo_; }

private:
    // The coefficients of a step of dt from t, from the times of the steps before.
    void predict(double t, double dt)
    {
        ts_[0] = t;
        for (std::size_t i = 1; i < eo_ + 1 && i < stepsInit_; ++i) {
            const double diff = ts_[0] - ts_[i];
            beta_[0][i] = beta_[0][i - 1] * (ts_[0] + dt - ts_[i - 1]) / diff;
        }
        for (std::size_t i = 2; i < eo_ + 2 && i < stepsInit_ + 1; ++i) {
            const double diff = ts_[0] + dt - ts_[i - 1];
            for (std::size_t j = 0; j < eo_ + 1 - i + 1; ++j) c_[kC * i + j] = c_[kC * (i - 1) + j] - c_[kC * (i - 1) + j + 1] * dt / diff;
            g_[i] = c_[kC * i];
        }
    }
    // How many divided differences of the rates a step keeps: two above its order, fewer while
    // starting.
    std::size_t differencesKept() const { return std::min({eo_ + 3, stepsInit_ + 2, kC}); }
    // The divided differences of the rates with `rates` the newest, each component's chain of
    // subtractions in registers.
    void differences(const State &rates)
    {
        State *now = phi_[0];
        const State *before = phi_[1];
        const std::size_t end = differencesKept();
        double b[kC];
        for (std::size_t i = 1; i < end; ++i) b[i] = -beta_[0][i - 1];
        for (std::size_t k = 0; k < kN; ++k) {
            double d = rates[k];
            now[0][k] = d;
            for (std::size_t i = 1; i < end; ++i) {
                d = 1.0 * d + b[i] * before[i - 1][k];
                now[i][k] = d;
            }
        }
    }
    // The step accepted: its coefficients and differences become the step before's.
    void confirm()
    {
        std::swap(beta_[0], beta_[1]);
        State *oldest = phi_[2];
        phi_[2] = phi_[1];
        phi_[1] = phi_[0];
        phi_[0] = oldest;
        for (std::size_t i = kOrder; i > 0; --i) ts_[i] = ts_[i - 1];
        if (stepsInit_ < kOrder + 1) ++stepsInit_;
    }
    // Odeint's default order adjuster: down where the lower orders' errors are below this one's,
    // up (while starting, or where the higher's is well below it) by one at a time.
    std::size_t nextOrder(std::size_t order, std::size_t init) const
    {
        const double errc = errs_[2];
        double errm1 = 3 * errc, errm2 = 3 * errc;
        if (order > 2) errm2 = errs_[0];
        if (order >= 2) errm1 = errs_[1];
        std::size_t lower = order;
        if (order == 2 && errm1 <= 0.5 * errc) lower = order - 1;
        else if (order > 2 && errm2 < errc && errm1 < errc) lower = order - 1;
        if (init < order) return order + 1;
        if (lower == order - 1) return order - 1;
        if (order <= kOrder) {
            const double errp = errs_[3];
            if (order > 1 && errm1 < errc && errp != 0) return order - 1;
            if (order < kOrder && errp < (0.5 - 0.25 * static_cast<double>(order) / static_cast<double>(kOrder)) * errc) return order + 1;
        }
        return order;
    }

    Control control_;
    std::size_t eo_ = 1, stepsInit_ = 1; // the order, and the steps taken (to kOrder + 1)
    double betas_[2][kOrder + 1]{};
    double *beta_[2] = {betas_[0], betas_[1]}; // this step's, the step before's
    State phis_[3][kC]{};
    State *phi_[3] = {phis_[0], phis_[1], phis_[2]}; // this step's differences, the step before's, the one before
    double g_[kC]{}, c_[kC * kC]{}, ts_[kOrder + 1]{}; // ts_[i]: the start of the step i before this one
    std::array<double, 4> errs_{}; // the estimates of orders -2, -1, 0 and +1 about the order
    static constexpr double gs_[14] = {1.0,          -1.0 / 2,       -1.0 / 12,      -1.0 / 24,           -19.0 / 720,
                                       -3.0 / 160,   -863.0 / 60480, -275.0 / 24192, -33953.0 / 3628800, 35.0 / 4436,
                                       40.0 / 5891,  37.0 / 6250,    25.0 / 4771,    40.0 / 8547};
};

} // namespace tracking::solver
