// The run's Adams-Bashforth-Moulton against Odeint's, trial by trial: from the same state, time
// and step, each trial accepted or rejected alike and the state, time and next step the same to
// the bit, through the start-up, rejections and changes of order both ways.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>

#include <boost/numeric/odeint.hpp>

#include "adams.h"

namespace {

namespace odeint = boost::numeric::odeint;
using tracking::solver::AdamsStepControl;
using tracking::solver::AdaptiveAdams;

// Odeint's controller makes its step control itself: a control whose tolerances are its type's.
template <typename State, int Exponent>
struct Control : AdamsStepControl<State> {
    Control() : AdamsStepControl<State>(std::pow(10.0, Exponent), std::pow(10.0, Exponent)) {}
};

// Odeint's controller reads parts of its state before it writes them; made in zeroed storage (a
// holder with the compiler's own constructor, value-initialised), it reads 0 there.
template <typename State, int Exponent>
struct ZeroedOdeint {
    odeint::controlled_adams_bashforth_moulton<odeint::adaptive_adams_bashforth_moulton<8, State>, Control<State, Exponent>> stepper;
};

// Two Van der Pol oscillators, one driven, a fast relaxation and their product: steps that grow
// and shrink, and trials rejected where the oscillators turn fast. Any components past the sixth
// decay.
template <typename State>
void rates(const State &x, State &dx, double t)
{
    dx[0] = x[1];
    dx[1] = 4.0 * (1.0 - x[0] * x[0]) * x[1] - x[0];
    dx[2] = x[3];
    dx[3] = 0.5 * (1.0 - x[2] * x[2]) * x[3] - x[2] + std::sin(3.0 * t);
    dx[4] = -50.0 * (x[4] - std::cos(t));
    dx[5] = x[0] * x[2];
    for (std::size_t k = 6; k < x.size(); ++k) dx[k] = -static_cast<double>(k) * x[k];
}

template <typename State>
bool same(const State &a, const State &b)
{
    return std::memcmp(a.data(), b.data(), sizeof a) == 0;
}

template <std::size_t N, int Exponent>
void sideBySide()
{
    using State = std::array<double, N>;
    SCOPED_TRACE("state of " + std::to_string(N) + ", tolerances 1e" + std::to_string(Exponent));
    auto theirs = std::make_unique<ZeroedOdeint<State, Exponent>>();
    auto ours = std::make_unique<AdaptiveAdams<State, Control<State, Exponent>>>(Control<State, Exponent>());
    auto system = [](const State &x, State &dx, double t) { rates(x, dx, t); };
    State x{};
    x[0] = 2.0;
    x[2] = 0.5;
    for (std::size_t k = 4; k < N; ++k) x[k] = 1.0;
    State y = x;
    double t = 0, dt = 1e-3, u = t, du = dt;
    std::size_t accepted = 0, rejected = 0, lowered = 0, highest = 0;
    for (std::size_t order = ours->order(); t < 20.0 && accepted + rejected < 200000;) {
        const bool a = theirs->stepper.try_step(system, x, t, dt) == odeint::success;
        const bool b = ours->tryStep(system, y, u, du);
        ASSERT_EQ(a, b) << "trial " << accepted + rejected << " at t = " << t;
        ASSERT_TRUE(same(x, y) && t == u && dt == du) << "trial " << accepted + rejected << " at t = " << t << ": dt " << dt << " and " << du;
        (a ? accepted : rejected)++;
        lowered += ours->order() < order;
        order = ours->order();
        highest = std::max(highest, order);
    }
    EXPECT_GE(t, 20.0);
    // What the comparison went through: a start-up to the top order, rejections and lowered orders.
    EXPECT_EQ(highest, 8u);
    EXPECT_GT(rejected, 10u);
    EXPECT_GT(lowered, 10u);
}

TEST(AdaptiveAdams, EveryTrialIsOdeintsToTheBit)
{
    sideBySide<6, -6>();
    sideBySide<6, -10>();
    sideBySide<7, -8>();
    sideBySide<10, -12>();
}

} // namespace
