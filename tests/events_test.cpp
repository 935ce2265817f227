// The turning points of the speed found on the interpolant of the ends a method without dense output
// keeps, against the same run's turning points probed with steps of Fehlberg 7(8): the same steps
// and rows, the smallest speed within the bound the interpolant keeps, and evaluations that no
// longer grow with the sign changes of the acceleration.
#include "support.h"

#include "tracking.h"
#include "tracking_loop.h"

namespace {

// The state a run without blocks on its paths integrates.
using Loop = tracking::StateOf<tracking::kLoopStates>;

// An adapter whose interpolant is never there: every turning point probed, as the search does
// where the interpolant's own estimate is too large.
template <typename Base>
struct Probed : Base {
    using Base::Base;
    typename Base::Interpolant interpolant(std::size_t) const { return {}; }
};

template <typename Steps>
tracking::Result runOn(const tracking::Scenario &o, tracking::Method method)
{
    tracking::ClosedLoop loop(o);
    EXPECT_EQ(loop.restart(o), "");
    Steps steps(o.absTol, o.relTol);
    using State = typename Steps::state_type;
    auto rates = [&loop](const State &z, State &dz, double t) { loop.rates(z, dz, t); };
    auto inputs = [&loop](const State &z, double t, tracking::Row &row) {
        const tracking::ClosedLoop::Evaluation e = loop.evaluate(z, t);
        row.force = e.force;
        row.torque = e.torque;
    };
    return tracking::solver::integrateWith(steps, method, o, loop.initialState<std::tuple_size_v<State>>(), rates, inputs,
                                           tracking::Watch{});
}

struct Case {
    const char *what;
    tracking::PathKind path;
    double pole;
    double tolerance;
};

template <typename Steps>
void compareWithProbes(tracking::Method method)
{
    const Case cases[] = {
        {"figure of eight", tracking::PathKind::lissajous, -2, 1e-10},
        {"figure of eight, loose", tracking::PathKind::lissajous, -2, 1e-6},
        {"line", tracking::PathKind::line, -2, 1e-10},
        {"circle", tracking::PathKind::circle, -2, 1e-8},
        {"line, fast poles", tracking::PathKind::line, -6, 1e-12},
        {"figure of eight, slow poles", tracking::PathKind::lissajous, -0.5, 1e-4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << " " << tracking::name(method));
        tracking::Scenario o;
        o.method = method;
        o.reference.kind = c.path;
        o.absTol = o.relTol = c.tolerance;
        o.poles = {tracking::Poles{c.pole, c.pole, c.pole}, tracking::Poles{c.pole, c.pole, c.pole}};
        const tracking::Result fromEnds = runOn<Steps>(o, method), probed = runOn<Probed<Steps>>(o, method);
        ASSERT_EQ(fromEnds.failure, "");
        ASSERT_EQ(probed.failure, "");
        // The probes are states off the steps: the steps and the rows are the same bits.
        EXPECT_EQ(fromEnds.steps, probed.steps);
        ASSERT_EQ(fromEnds.rows.size(), probed.rows.size());
        for (std::size_t i = 0; i < probed.rows.size(); ++i) ASSERT_EQ(fromEnds.rows[i].z, probed.rows[i].z) << i;
        // The bound kept: a tenth of what the step control allows a step's error in the speed.
        const double v = probed.figures.minSpeed;
        EXPECT_NEAR(fromEnds.figures.minSpeed, v, 0.1 * (c.tolerance + c.tolerance * v));
        EXPECT_LE(fromEnds.evaluations, probed.evaluations);
    }
}

TEST(Events, TurningPointsFromTheEndsKeepTheProbesSmallestSpeed)
{
    compareWithProbes<tracking::solver::MultistepSteps<Loop>>(tracking::Method::adamsBashforthMoulton);
    compareWithProbes<tracking::solver::ControlledSteps<Loop>>(tracking::Method::fehlberg78);
}

// On a constant-speed path the acceleration changes sign near 0 again and again: probed, each
// change costs steps of Fehlberg 7(8); from the ends, the run costs what its steps cost (two
// evaluations a step, a rejected trial one, and the first step's rates).
TEST(Events, ManySignChangesCostWhatTheStepsCost)
{
    tracking::Scenario o;
    o.method = tracking::Method::adamsBashforthMoulton;
    o.reference.kind = tracking::PathKind::line;
    const tracking::Result fromEnds = runOn<tracking::solver::MultistepSteps<Loop>>(o, o.method);
    const tracking::Result probed = runOn<Probed<tracking::solver::MultistepSteps<Loop>>>(o, o.method);
    ASSERT_EQ(fromEnds.failure, "");
    EXPECT_GT(probed.evaluations, 4 * probed.steps);
    EXPECT_LT(fromEnds.evaluations, 2.1 * static_cast<double>(fromEnds.steps));
}

} // namespace
