// A run integrates the loop's own six states where the actuator paths add none, and the widest state
// (room for the paths' blocks' states, its tail held at 0) where they add some. The two sizes must
// take the same steps and give the same bits: here the same scenarios run both ways on the same
// blocks, every row, figure and count compared.
#include "support.h"

#include <bit>
#include <cstdint>

#include "tracking.h"
#include "tracking_loop.h"

namespace {

// The run on the widest state, as every run was before the state was sized to the loop.
tracking::Result onWidest(const tracking::Scenario &o, tracking::ClosedLoop &loop)
{
    EXPECT_EQ(loop.restart(o), "");
    using Wide = tracking::State;
    return tracking::integrate(
        o, loop.initialState<std::tuple_size_v<Wide>>(), [&loop](const Wide &z, Wide &dz, double t) { loop.rates(z, dz, t); },
        [&loop](const Wide &z, double t, tracking::Row &row) {
            tracking::takeInputs(loop.evaluate(z, t), row);
        });
}

// The doubles of a result, as bits, in one list: a NaN is equal to itself, -0 is not 0.
std::vector<std::uint64_t> bitsOf(const tracking::Result &r)
{
    std::vector<double> v = {static_cast<double>(r.steps), static_cast<double>(r.evaluations), r.stopTime};
    const tracking::Figures &f = r.figures;
    v.insert(v.end(), {static_cast<double>(f.verdict), f.failureTime, f.judgedError, f.maxError, f.rmsError, f.settlingTime,
                       f.minSpeed, f.peakForceCommand, f.peakForce, f.peakTorqueCommand, f.peakTorque, f.forceLow, f.forceHigh,
                       f.torqueLow, f.torqueHigh, f.forceLimited, f.torqueLimited});
    for (const tracking::Row &row : r.rows) {
        v.insert(v.end(), {row.t, row.Xr, row.Yr, row.force, row.torque, row.forceCommand, row.torqueCommand, row.forceBlock,
                           row.torqueBlock});
        v.insert(v.end(), row.z.begin(), row.z.end());
    }
    std::vector<std::uint64_t> bits;
    for (double d : v) bits.push_back(std::bit_cast<std::uint64_t>(d));
    return bits;
}

TEST(StateSize, TheLoopsSixStatesGiveTheWidestStatesBits)
{
    struct Case {
        const char *what;
        void (*set)(tracking::Scenario &);
    };
    const Case cases[] = {
        {"the default with its inputs", [](tracking::Scenario &o) { o.recordInputs = true; }},
        {"a sweep's run: no rows", [](tracking::Scenario &o) { o.rows = false; }},
        {"limits held, a turn, a circle", [](tracking::Scenario &o) {
             o.reference.kind = tracking::PathKind::circle;
             o.maxForce = 800;
             o.antiWindup = 1;
             o.recordInputs = true;
         }},
        {"the speed's zero, loose", [](tracking::Scenario &o) {
             o.x0 = {-2.6179938779914944, 0, -1, 2.5, 3};
             o.absTol = o.relTol = 0.3;
         }},
        {"a gain of 1 on the force's path, no states", [](tracking::Scenario &o) {
             std::string error;
             o.pathBlocks[0].file = "./" + testing_support::mexFile("loop_pure_gain");
             o.pathBlocks[0].params = {*tracking::parseBlockParam("1", &error)};
             o.recordInputs = true;
         }},
    };
    const tracking::Method methods[] = {tracking::Method::dopri5, tracking::Method::fehlberg78, tracking::Method::bulirschStoer,
                                        tracking::Method::adamsBashforthMoulton};
    std::size_t stoppedAtZero = 0;
    for (const Case &c : cases) {
        for (tracking::Method method : methods) {
            SCOPED_TRACE(std::string(c.what) + ", " + tracking::name(method));
            tracking::Scenario o;
            o.method = method;
            o.endTime = 12;
            o.maxSteps = 5000; // a run that goes astray stops, and fails the comparison, soon
            c.set(o);
            tracking::ClosedLoop loop(o);
            ASSERT_EQ(loop.error(), "");
            const tracking::Result sized = tracking::run(o, loop);
            ASSERT_EQ(sized.error, "");
            EXPECT_EQ(loop.layout().states, tracking::kLoopStates);
            const tracking::Result wide = onWidest(o, loop);
            EXPECT_EQ(sized.failure, wide.failure);
            EXPECT_GT(sized.steps, 10u);
            stoppedAtZero += sized.stop == tracking::Stop::speedZero;
            EXPECT_EQ(sized.rows.size(), wide.rows.size());
            EXPECT_TRUE(bitsOf(sized) == bitsOf(wide));
        }
    }
    EXPECT_GE(stoppedAtZero, 1u);
}

// The reference's position and the inputs at a state, shared by the figures and the rows: worked out
// once for the same state at the same time, to the bit, and again for any other.
TEST(StateSize, SignalsAreWorkedOutOncePerStateAndTime)
{
    using Loop = tracking::StateOf<tracking::kLoopStates>;
    std::size_t calls = 0;
    auto inputs = [&calls](const Loop &x, double t, tracking::Row &row) {
        ++calls;
        row.force = x[tracking::kSpeed] + t;
    };
    tracking::Scenario o;
    tracking::solver::Signals<Loop, decltype(inputs)> signals(o, inputs);
    const Loop x{0.5, 1, 2, 3, 0, 0};
    Loop negativeZero = x;
    negativeZero[tracking::kYawRate] = -0.0;
    Loop faster = x;
    faster[tracking::kSpeed] = 4;
    struct Step {
        const char *what;
        const Loop &x;
        double t;
        bool withInputs;
        std::size_t calls; // after it
        double force;      // NaN: none asked
    };
    const Step steps[] = {
        {"a state's position alone", x, 1, false, 0, NAN},
        {"its inputs then", x, 1, true, 1, 4},
        {"the same again", x, 1, true, 1, 4},
        {"another state at the same time", faster, 1, true, 2, 5},
        {"a zero of the other sign", negativeZero, 1, true, 3, 4},
        {"the same state at another time", negativeZero, 2, true, 4, 5},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        const tracking::Row &row = signals.at(step.x, step.t, step.withInputs);
        EXPECT_EQ(calls, step.calls);
        EXPECT_EQ(row.t, step.t);
        const tracking::Reference r = tracking::reference(step.t);
        EXPECT_EQ(row.Xr, r.X[0]);
        EXPECT_EQ(row.Yr, r.Y[0]);
        if (!std::isnan(step.force)) {
            EXPECT_EQ(row.force, step.force);
        }
    }
    // Without rows, the figures alone take the signals: nothing is kept.
    o.rows = false;
    tracking::solver::Signals<Loop, decltype(inputs)> unkept(o, inputs);
    calls = 0;
    unkept.at(x, 1, true);
    unkept.at(x, 1, true);
    EXPECT_EQ(calls, 2u);
}

} // namespace
