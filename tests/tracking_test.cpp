// The closed-loop example: the Wheelset block follows the reference through the decoupling block,
// and the loop really produces the third derivatives the decoupling block promises.
#include "support.h"

#include "plain_model.h"
#include "reference_table.h"
#include "tracking.h"
#include "tracking_loop.h"

namespace {

// Every value of the rows, for comparing two runs bit by bit.
std::vector<double> flatRows(const tracking::Result &r)
{
    std::vector<double> v;
    for (const tracking::Row &row : r.rows) {
        v.push_back(row.t);
        v.insert(v.end(), row.z.begin(), row.z.end());
        v.insert(v.end(), {row.Xr, row.Yr, row.force, row.torque});
    }
    return v;
}

TEST(Tracking, DefaultsTrackTheReferenceWithoutStopping)
{
    tracking::Result r = tracking::run({});
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.rows.size(), 801u);
    EXPECT_DOUBLE_EQ(r.rows.back().t, 40.0);
    EXPECT_TRUE(r.figures.judged);
    EXPECT_LT(r.figures.judgedError, 1e-8);
    EXPECT_GT(r.figures.minSpeed, 0.5);
    EXPECT_GT(r.steps, 0u);
    // With these rows the default is Adams-Bashforth-Moulton: two evaluations a step at least.
    EXPECT_EQ(r.method, tracking::Method::adamsBashforthMoulton);
    EXPECT_GE(r.evaluations, 2 * r.steps);
    // Early on the error is still large: the figure above is the controller's, not a tautology.
    EXPECT_GT(std::abs(r.rows[20].z[2] - r.rows[20].Yr), 0.1);
}

TEST(Tracking, ThirdDerivativesEqualTheCommandedJerks)
{
    tracking::Scenario options;
    tracking::Result r = tracking::run(options);
    ASSERT_EQ(r.error, "");
    tracking::ClosedLoop loop(options);
    ASSERT_EQ(loop.error(), "");
    // X'' and Y'' are functions of the state (decoupling outputs y[4], y[7]); their rate along the
    // solution is the directional difference along dz.
    const double h = 1e-4;
    double worst = 0;
    for (std::size_t i = 0; i < r.rows.size(); i += 8) {
        const auto &row = r.rows[i];
        auto e = loop.evaluate(row.z, row.t);
        tracking::State ahead = row.z, behind = row.z;
        for (int k = 0; k < 6; ++k) {
            ahead[k] += h * e.dz[k];
            behind[k] -= h * e.dz[k];
        }
        auto ea = loop.evaluate(ahead, row.t), eb = loop.evaluate(behind, row.t);
        double jerkX = (ea.decoupling[4] - eb.decoupling[4]) / (2 * h);
        double jerkY = (ea.decoupling[7] - eb.decoupling[7]) / (2 * h);
        worst = std::max({worst, std::abs(jerkX - e.jerkX) / (1 + std::abs(e.jerkX)),
                          std::abs(jerkY - e.jerkY) / (1 + std::abs(e.jerkY))});
    }
    EXPECT_LT(worst, 1e-7);
}

// The benchmarks' baseline is the same model as plain C++ through the example's own loop; its figures
// mean something only while it computes what the run through the blocks computes.
const tracking::Method kMethods[] = {tracking::Method::dopri5, tracking::Method::fehlberg78, tracking::Method::bulirschStoer,
                                     tracking::Method::adamsBashforthMoulton, tracking::Method::automatic};

// The methods without dense output, which step to each output time.
bool stepsToOutputs(tracking::Method method)
{
    return method == tracking::Method::fehlberg78 || method == tracking::Method::adamsBashforthMoulton;
}

TEST(Tracking, PlainBaselineTakesTheSameStepsToTheBit)
{
    for (tracking::Method method : kMethods) for (double tolerance : {1e-4, 1e-10}) {
        SCOPED_TRACE(tracking::name(method));
        tracking::Scenario o;
        o.relTol = o.absTol = tolerance;
        o.recordInputs = true;
        o.method = method;
        const tracking::Result engine = tracking::run(o), plain = plain::run(o);
        ASSERT_EQ(engine.error, "");
        EXPECT_EQ(engine.method, tracking::chosen(o));
        EXPECT_EQ(plain.failure, "");
        EXPECT_EQ(plain.steps, engine.steps) << tolerance;
        EXPECT_EQ(plain.evaluations, engine.evaluations) << tolerance;
        ASSERT_EQ(plain.rows.size(), engine.rows.size());
        EXPECT_TRUE(testing_support::sameBits(flatRows(plain), flatRows(engine))) << tolerance;
    }
}

TEST(Tracking, WrongParameterShapeStopsTheSetUpWithTheBlocksMessage)
{
    tracking::Scenario options;
    options.x0 = {0.1, 0.2, 0.3, 0.4};
    // The run refuses the options before it loads anything; the blocks, given them, say why too.
    EXPECT_EQ(tracking::run(options).error, "--x0 takes five values (heading, X, Y, speed, yaw rate), not 4");
    EXPECT_EQ(tracking::ClosedLoop(options).error(), "X0 must have dimensions: 5 by 1");
    options = {};
    options.m1 = 0; // a value, not a shape: the blocks accept it, the run does not
    EXPECT_EQ(tracking::ClosedLoop(options).error(), "");
    EXPECT_EQ(tracking::run(options).error, "--m1 must be a positive finite number, not 0");
}

// Block instances set up again give what fresh ones give: the same options twice (only the initial
// conditions are loaded again), then other initial states (the parameters are rewritten).
TEST(Tracking, ALoadedClosedLoopRunsAgainLikeAFreshOne)
{
    tracking::Scenario options;
    options.endTime = 5.0;
    tracking::ClosedLoop loop(options);
    auto states = [](const tracking::Result &r) {
        std::vector<double> v;
        for (const tracking::Row &row : r.rows) v.insert(v.end(), row.z.begin(), row.z.end());
        return v;
    };
    const std::vector<double> fresh = states(tracking::run(options));
    EXPECT_EQ(states(tracking::run(options, loop)), fresh);
    EXPECT_EQ(states(tracking::run(options, loop)), fresh);
    tracking::Scenario other = options;
    other.x0 = {0.3, 1.0, -2.0, 1.5, 0.1};
    EXPECT_EQ(states(tracking::run(other, loop)), states(tracking::run(other)));
    EXPECT_EQ(states(tracking::run(options, loop)), fresh);
}

// A speed that changes sign is found where it does on the dense output, also when the solver's step
// passes over both changes at once; the smallest |v| is the turning point's. The model: v' = a,
// a' = c, so v = v0 + a0 t + c t^2 / 2, which the solver follows exactly in long steps.
TEST(Tracking, TheSpeedsZeroAndTurningPointAreFoundWithinASteps)
{
    struct Case {
        double v0, a0, c;
        double crossing; // NaN: none
        double minSpeed;
    };
    const Case cases[] = {
        {1.2345, -1, 0, 1.2345, 0},          // falling through 0
        {-1.2345, 1, 0, 1.2345, 0},          // rising through 0
        {1.9, -2, 1, 2 - std::sqrt(0.2), 0}, // down through 0 and back up, both within one step
        {2.5, -2, 1, NAN, 0.5},              // down to 0.5 at t = 2 and back up
    };
    for (const Case &c : cases) for (tracking::Method method : kMethods) for (double step : {0.05, 4.0}) {
            SCOPED_TRACE(testing::Message() << c.v0 << " " << c.a0 << " " << c.c << " step " << step << " "
                                            << tracking::name(method));
            tracking::Scenario o;
            o.endTime = 10;
            o.outputStep = step;
            o.method = method;
            const tracking::State z{0, 0, 0, c.v0, 0, c.a0};
            std::vector<double> rowTimes;
            tracking::Watch watch{[&](const tracking::Row &row) { rowTimes.push_back(row.t); }, {}};
            const tracking::Result r = tracking::integrate(
                o, z,
                [&](const tracking::State &x, tracking::State &dx, double) { dx = {0, 0, 0, x[5], 0, c.c}; },
                [](const tracking::State &, double, tracking::Row &) {}, watch);
            if (std::isnan(c.crossing)) {
                EXPECT_EQ(r.stop, tracking::Stop::none) << r.failure;
                EXPECT_NEAR(r.figures.minSpeed, c.minSpeed, 1e-12);
                EXPECT_EQ(rowTimes.back(), 10.0);
                continue;
            }
            EXPECT_EQ(r.stop, tracking::Stop::speedZero);
            EXPECT_NEAR(r.stopTime, c.crossing, 1e-12);
            EXPECT_EQ(r.figures.minSpeed, 0.0);
            EXPECT_NE(r.failure.find("the speed reached 0 at t = " + std::to_string(c.crossing).substr(0, 5)),
                      std::string::npos) << r.failure;
            // The rows go up to the crossing, not to the end of the step that passed it.
            EXPECT_LE(rowTimes.back(), r.stopTime);
            EXPECT_GT(rowTimes.back() + step, r.stopTime);
    }
}

// Every method gives its rows at the output times themselves, the end time last, and a run that
// keeps no rows ends at the end time too.
TEST(Tracking, EveryMethodGivesTheRowsAtTheOutputTimes)
{
    for (tracking::Method method : kMethods) {
        SCOPED_TRACE(tracking::name(method));
        tracking::Scenario o;
        o.endTime = 7.9;
        o.outputStep = 0.3;
        o.method = method;
        const tracking::Result r = tracking::run(o);
        ASSERT_EQ(r.failure, "");
        std::vector<double> times;
        for (const tracking::Row &row : r.rows) times.push_back(row.t);
        EXPECT_EQ(times, tracking::outputTimes(o));
        if (stepsToOutputs(tracking::chosen(o))) {
            // Stepping to each output time, it lands on each exactly: its rows are its steps' states.
            std::vector<double> ends;
            tracking::ClosedLoop loop(o);
            tracking::run(o, loop, {[](const tracking::Row &) {}, [&](double t) { ends.push_back(t); return true; }});
            for (std::size_t i = 1; i < times.size(); ++i) {
                EXPECT_TRUE(std::binary_search(ends.begin(), ends.end(), times[i])) << times[i];
            }
        }
        o.rows = false;
        std::vector<double> stepTimes;
        tracking::ClosedLoop loop(o);
        const tracking::Result alone = tracking::run(o, loop, {{}, [&](double t) { stepTimes.push_back(t); return true; }});
        EXPECT_TRUE(alone.rows.empty());
        ASSERT_FALSE(stepTimes.empty());
        EXPECT_EQ(stepTimes.back(), 7.9);
        // Without an output grid to land on, a method without dense output takes its own steps,
        // which pass over most of the output times.
        if (stepsToOutputs(tracking::chosen(o))) {
            std::size_t landed = 0;
            for (std::size_t i = 1; i + 1 < times.size(); ++i) {
                landed += std::binary_search(stepTimes.begin(), stepTimes.end(), times[i]);
            }
            EXPECT_LT(landed, times.size() / 2);
        }
    }
}

// The output times end at the end time exactly, also where the step does not divide it.
TEST(Tracking, OutputTimesEndAtTheEndTime)
{
    tracking::Scenario options;
    EXPECT_EQ(tracking::outputTimes(options).size(), 801u);
    EXPECT_EQ(tracking::outputTimes(options).back(), 40.0);
    options.endTime = 1.0;
    options.outputStep = 0.4;
    EXPECT_EQ(tracking::outputTimes(options), (std::vector<double>{0.0, 0.4, 0.8, 1.0}));
    options.endTime = 0.30000000000000004; // within rounding of 3 steps of 0.1
    options.outputStep = 0.1;
    EXPECT_EQ(tracking::outputTimes(options).size(), 4u);
}

} // namespace

namespace scenario_tests {

// The error e(t) of e''' + k2 e'' + k1 e' + k0 e = 0 with these roots from e(0), e'(0), e''(0):
// distinct roots (real or a complex pair), sum_i c_i exp(p_i t) with c_i from the other two roots
// q, r as (e2 - (q + r) e1 + q r e0) / ((p_i - q)(p_i - r)); a triple root p, (e0 + (e1 - p e0) t +
// (e2 - 2 p e1 + p^2 e0) t^2 / 2) exp(p t).
double closedForm(const tracking::Poles &p, double e0, double e1, double e2, double t)
{
    using C = std::complex<double>;
    if (p[0] == p[1] && p[1] == p[2]) {
        const double q = p[0].real();
        return (e0 + (e1 - q * e0) * t + (e2 - 2 * q * e1 + q * q * e0) * t * t / 2) * std::exp(q * t);
    }
    C sum = 0;
    for (int i = 0; i < 3; ++i) {
        const C q = p[static_cast<std::size_t>((i + 1) % 3)], r = p[static_cast<std::size_t>((i + 2) % 3)], pi = p[static_cast<std::size_t>(i)];
        sum += (e2 - (q + r) * e1 + q * r * e0) / ((pi - q) * (pi - r)) * std::exp(pi * t);
    }
    return sum.real();
}

// A line and a circle tracked from a start off the path: each axis's error follows the closed form
// of its poles from the initial error, for distinct real poles, a triple one and a complex pair.
TEST(Scenario, EachAxisErrorFollowsTheClosedFormOfItsPoles)
{
    using tracking::PathKind;
    const tracking::Poles distinct{-1.0, -2.0, -3.0}, triple{-1.5, -1.5, -1.5},
        pair{std::complex<double>(-1, 2), std::complex<double>(-1, -2), -2.0};
    for (PathKind kind : {PathKind::line, PathKind::circle}) {
        for (const auto &[x, y] : {std::pair{distinct, triple}, std::pair{pair, distinct}, std::pair{triple, pair}}) {
            SCOPED_TRACE(testing::Message() << tracking::name(kind) << " " << tracking::polesText(x) << " / " << tracking::polesText(y));
            tracking::Scenario o;
            o.reference.kind = kind;
            o.reference.heading = 0.3;
            o.reference.start = {1.0, -2.0};
            o.reference.centre = {0.0, -11.0};
            o.poles = {x, y};
            o.x0 = {0.5, 0.5, -1.0, 3.0, 0.2}; // heading, X, Y, speed, yaw rate: off the path in place and rate
            o.endTime = 12.0;
            o.relTol = o.absTol = 1e-12;
            const tracking::Result r = tracking::run(o);
            ASSERT_EQ(r.error, "");
            ASSERT_EQ(r.failure, "");
            // The initial error and its rates: the acceleration starts at 0.
            const tracking::Reference at0 = tracking::reference(o.reference, 0.0);
            const double th = o.x0[0], v = o.x0[3], w = o.x0[4];
            const double ex[3] = {o.x0[1] - at0.X[0], v * std::cos(th) - at0.X[1], -v * w * std::sin(th) - at0.X[2]};
            const double ey[3] = {o.x0[2] - at0.Y[0], v * std::sin(th) - at0.Y[1], v * w * std::cos(th) - at0.Y[2]};
            ASSERT_GT(std::abs(ex[0]) + std::abs(ey[0]), 0.5) << "the start is off the path";
            double largest = 0;
            for (const tracking::Row &row : r.rows) {
                const double dx = row.z[1] - row.Xr - closedForm(x, ex[0], ex[1], ex[2], row.t);
                const double dy = row.z[2] - row.Yr - closedForm(y, ey[0], ey[1], ey[2], row.t);
                largest = std::max({largest, std::abs(dx), std::abs(dy)});
            }
            EXPECT_LT(largest, 1e-8);
        }
    }
}

// The controller's mass and inertia: the plant's own, given, change no bit; 1.2 times them leaves an
// error that a tight threshold does not pass, where the matched controller does.
TEST(Scenario, AMismatchOfOneGivesTheSameBitsAndOfOnePointTwoDoesNotTrack)
{
    tracking::Scenario matched;
    matched.recordInputs = true;
    const tracking::Result plain = tracking::run(matched);
    tracking::Scenario one = matched;
    one.controllerMass = one.m1;
    one.controllerInertia = one.Jzz;
    const tracking::Result same = tracking::run(one);
    EXPECT_TRUE(testing_support::sameBits(flatRows(same), flatRows(plain)));
    EXPECT_EQ(same.steps, plain.steps);
    EXPECT_LT(plain.figures.judgedError, 1e-8);

    for (auto [mass, inertia] : {std::pair{1.2, 1.0}, std::pair{1.0, 1.2}, std::pair{1.2, 1.2}}) {
        SCOPED_TRACE(testing::Message() << mass << " " << inertia);
        tracking::Scenario off = matched;
        off.controllerMass = mass * off.m1;
        off.controllerInertia = inertia * off.Jzz;
        const tracking::Result r = tracking::run(off);
        ASSERT_EQ(r.error, "");
        EXPECT_TRUE(r.figures.judged);
        EXPECT_GT(r.figures.judgedError, 1e-6);
    }
}

// With limits, no row and no step applies more than they allow; the time at each limit is counted;
// a limit never reached changes no bit.
TEST(Scenario, LimitsHoldAtEveryRowAndStep)
{
    tracking::Scenario o;
    o.recordInputs = true;
    const tracking::Result free = tracking::run(o);
    o.maxForce = 1e9;
    o.maxTorque = 1e9;
    EXPECT_TRUE(testing_support::sameBits(flatRows(tracking::run(o)), flatRows(free)));
    EXPECT_EQ(free.figures.forceLimited, 0.0);

    for (auto [force, torque] : {std::pair{800.0, 2000.0}, std::pair{100.0, 1e9}, std::pair{1e9, 10.0}}) {
        for (tracking::Method method : {tracking::Method::automatic, tracking::Method::dopri5}) {
            SCOPED_TRACE(testing::Message() << force << " " << torque << " " << tracking::name(method));
            o.maxForce = force;
            o.maxTorque = torque;
            o.method = method;
            const tracking::Result r = tracking::run(o);
            ASSERT_EQ(r.error, "");
            // A stall at a corner is a finding, reported as such; no other stop is expected here.
            EXPECT_TRUE(r.stop == tracking::Stop::none || r.stop == tracking::Stop::stalled || r.stop == tracking::Stop::speedZero)
                << r.failure;
            ASSERT_GT(r.rows.size(), 1u);
            for (const tracking::Row &row : r.rows) {
                ASSERT_LE(std::abs(row.force), force) << row.t;
                ASSERT_LE(std::abs(row.torque), torque) << row.t;
            }
            const tracking::Figures &f = r.figures;
            EXPECT_GE(f.forceLow, -force);
            EXPECT_LE(f.forceHigh, force);
            EXPECT_GE(f.torqueLow, -torque);
            EXPECT_LE(f.torqueHigh, torque);
            // Each limit set below what the free run applies is met, for a while.
            if (force < free.figures.forceHigh) {
                EXPECT_GT(f.forceLimited, 0.0);
            }
            if (torque < free.figures.torqueHigh) {
                EXPECT_GT(f.torqueLimited, 0.0);
            }
            EXPECT_LE(f.forceLimited, r.rows.back().t);
        }
    }
}

// The plain baseline takes the scenario as the run through the blocks does: another path, poles,
// a mismatch and limits give the same steps and bits by both.
TEST(Scenario, ThePlainBaselineRunsTheSameScenario)
{
    tracking::Scenario o;
    o.recordInputs = true;
    o.reference.kind = tracking::PathKind::circle;
    o.poles[0] = {std::complex<double>(-1, 1), std::complex<double>(-1, -1), -3.0};
    o.controllerMass = 1600;
    o.maxForce = 900;
    o.maxTorque = 3000;
    o.endTime = 20;
    const tracking::Result engine = tracking::run(o), plain = plain::run(o);
    ASSERT_EQ(engine.error, "");
    EXPECT_EQ(plain.steps, engine.steps);
    EXPECT_TRUE(testing_support::sameBits(flatRows(plain), flatRows(engine)));
    EXPECT_GT(engine.figures.forceLimited, 0.0);
}

// A table sampled from the default figure every 0.02 s, followed by its interpolation, gives the
// built-in figure's run: the same path within 1e-9 m at every row (7.9e-11 m measured).
TEST(Scenario, ATableSampledFromTheFigureGivesItsRun)
{
    std::string text = "t,X,Y\n";
    char row[96];
    for (int i = 0; i <= 2000; ++i) {
        const double t = 0.02 * i;
        std::snprintf(row, sizeof row, "%.17g,%.17g,%.17g\n", t, 10.0 * std::sin(0.2 * t), 5.0 * std::sin(0.4 * t));
        text += row;
    }
    std::string error;
    std::optional<tracking::ReferenceTable> table = tracking::ReferenceTable::parse(text, &error);
    ASSERT_TRUE(table) << error;
    tracking::Scenario o;
    const tracking::Result figure = tracking::run(o);
    o.reference.kind = tracking::PathKind::table;
    o.reference.table = "sampled";
    o.reference.samples = std::make_shared<const tracking::ReferenceTable>(std::move(*table));
    const tracking::Result sampled = tracking::run(o);
    ASSERT_EQ(sampled.error, "");
    ASSERT_EQ(sampled.failure, "");
    ASSERT_EQ(sampled.rows.size(), figure.rows.size());
    double largest = 0;
    for (std::size_t i = 0; i < figure.rows.size(); ++i) {
        const tracking::Row &a = figure.rows[i], &b = sampled.rows[i];
        largest = std::max({largest, std::abs(a.z[1] - b.z[1]), std::abs(a.z[2] - b.z[2]), std::abs(a.Xr - b.Xr), std::abs(a.Yr - b.Yr)});
    }
    EXPECT_LT(largest, 1e-9);
    EXPECT_GT(largest, 0.0) << "the table's run is its own, not the figure's";
    // The run is refused where it would leave the table's times.
    o.endTime = 40.5;
    EXPECT_NE(tracking::run(o).error.find("must lie within it (a table is not extrapolated)"), std::string::npos);
}

} // namespace scenario_tests
