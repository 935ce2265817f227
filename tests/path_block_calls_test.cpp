// What one evaluation of the loop takes from the blocks on its actuator paths, at states set by hand:
// each block's output from this evaluation's input and states, with or without states of its own and
// feedthrough, and the rates of every state it has, in the layout's place. A block without states
// is asked for its output alone; its output must still reach the limit. The signals without the
// rates (for the figures and the rows) are the same.
#include "support.h"

#include <cmath>
#include <functional>

#include "tracking.h"

namespace {

using testing_support::mexFile;

// A block on a path, and what it gives for input u at states x: its output, and the rates of x.
struct PathCase {
    const char *file; // empty: no block on the path
    const char *param;
    std::size_t states;
    std::function<double(double u, const double *x)> output;
    std::function<double(double u, const double *x, std::size_t i)> rate;
};

const PathCase none{"", "", 0, nullptr, nullptr};
// The example lag: y = x (u at tau = 0), x' = (u - x) / tau (0 at tau = 0).
const PathCase lag{"lag", "0.05", 1, [](double, const double *x) { return x[0]; },
                   [](double u, const double *x, std::size_t) { return (u - x[0]) / 0.05; }};
const PathCase lagAtZero{"lag", "0", 1, [](double u, const double *) { return u; },
                         [](double, const double *, std::size_t) { return 0.0; }};
// The test blocks (tests/loop_block/shaped.cpp): y = K u (+ x[0]), x[i]' = u - (i + 1) x[i].
const PathCase half{"loop_pure_gain", "0.5", 0, [](double u, const double *) { return 0.5 * u; }, nullptr};
const PathCase minusTwo{"loop_pure_gain", "-2", 0, [](double u, const double *) { return -2 * u; }, nullptr};
const PathCase three{"loop_three_states", "2", 3, [](double u, const double *x) { return 2 * u + x[0]; },
                     [](double u, const double *x, std::size_t i) { return u - static_cast<double>(i + 1) * x[i]; }};

TEST(PathBlockCalls, EachEvaluationTakesOutputsAndRatesOfItsOwnStates)
{
    const std::pair<PathCase, PathCase> cases[] = {
        {half, minusTwo},
        {none, half},
        {half, none},
        {lag, three},
        {three, half},
        {lagAtZero, lag},
        {three, none},
    };
    for (const auto &[force, torque] : cases) {
        const PathCase *paths[2] = {&force, &torque};
        SCOPED_TRACE(std::string("force ") + force.file + " " + force.param + ", torque " + torque.file + " " + torque.param);
        tracking::Scenario o;
        std::string error;
        for (std::size_t path = 0; path < 2; ++path) {
            if (!*paths[path]->file) continue;
            o.pathBlocks[path].file = "./" + mexFile(paths[path]->file);
            o.pathBlocks[path].params = {*tracking::parseBlockParam(paths[path]->param, &error)};
        }
        tracking::ClosedLoop loop(o);
        ASSERT_EQ(loop.error(), "");
        const tracking::Layout &l = loop.layout();
        // Two states one after the other, so that what an evaluation leaves behind cannot pass for the
        // next one's answer: the block states differ, and so do the commands.
        for (double shift : {0.0, 0.75}) {
            SCOPED_TRACE(shift);
            tracking::State z = loop.initialState();
            z[tracking::kAcceleration] = 0.3 + shift;
            for (std::size_t i = l.pathBlockState[0]; i < l.states; ++i) z[i] = 0.25 * static_cast<double>(i) - 1.5 + shift;
            // The signals alone first, as the figures and the rows take them, so that neither can
            // pass with what the other left in the blocks' vectors.
            const tracking::ClosedLoop::Evaluation in = loop.inputs(z, 1.25 + shift);
            const tracking::ClosedLoop::Evaluation e = loop.evaluate(z, 1.25 + shift);
            const double commands[2] = {e.forceCommand, e.torqueCommand}, outputs[2] = {e.forceBlock, e.torqueBlock};
            for (std::size_t path = 0; path < 2; ++path) {
                const PathCase &p = *paths[path];
                ASSERT_EQ(l.pathBlockStates[path], p.states) << path;
                ASSERT_NE(commands[path], 0.0) << path; // a gain's output must tell it from its input
                const double *x = z.data() + l.pathBlockState[path];
                EXPECT_EQ(outputs[path], p.output ? p.output(commands[path], x) : commands[path]) << path;
                for (std::size_t i = 0; i < p.states; ++i) {
                    EXPECT_EQ(e.dz[l.pathBlockState[path] + i], p.rate(commands[path], x, i)) << path << " state " << i;
                }
            }
            for (std::size_t i = l.states; i < e.dz.size(); ++i) EXPECT_EQ(e.dz[i], 0.0) << i;
            // The signals alone are the same, to the bit, with no rates asked for.
            const double signals[][2] = {{in.forceCommand, e.forceCommand}, {in.torqueCommand, e.torqueCommand},
                                         {in.forceBlock, e.forceBlock},     {in.torqueBlock, e.torqueBlock},
                                         {in.force, e.force},               {in.torque, e.torque}};
            for (const auto &[got, want] : signals) EXPECT_EQ(got, want);
            EXPECT_EQ(in.decoupling, e.decoupling);
            for (double rate : in.dz) EXPECT_EQ(rate, 0.0);
        }
    }
}

// The signals of the last rates asked for are taken again only at their state and time, bit for bit,
// and never across a restart with other options: elsewhere each is what a loop that was asked for no
// rates gives.
TEST(PathBlockCalls, TheLastRatesSignalsServeOnlyTheirOwnStateAndTime)
{
    std::string error;
    tracking::Scenario o;
    o.pathBlocks[0].file = "./" + mexFile("lag");
    o.pathBlocks[0].params = {*tracking::parseBlockParam("0.05", &error)};
    tracking::Scenario other = o;
    other.poles[0] = tracking::Poles{-3.0, -3.0, -3.0};
    tracking::ClosedLoop loop(o), fresh(o), freshOther(other);
    ASSERT_EQ(loop.error(), "");
    ASSERT_EQ(fresh.error(), "");
    ASSERT_EQ(freshOther.error(), "");
    tracking::State z = loop.initialState(), dz{};
    z[tracking::kAcceleration] = 0.3;
    z[loop.layout().pathBlockState[0]] = 200;
    const double t = 1.25;
    tracking::State blockMoved = z, speedMoved = z;
    blockMoved[loop.layout().pathBlockState[0]] = 250;
    speedMoved[3] += 0.5;
    struct Case {
        const char *what;
        const tracking::State &z;
        double t;
        bool restart;
    };
    const Case cases[] = {
        {"at the rates' own state and time", z, t, false},
        {"the block's state moved", blockMoved, t, false},
        {"the speed moved", speedMoved, t, false},
        {"a later time", z, t + 0.5, false},
        {"after a restart with other poles", z, t, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(loop.restart(o), "");
        loop.rates(z, dz, t);
        if (c.restart) {
            ASSERT_EQ(loop.restart(other), "");
        }
        const tracking::ClosedLoop::Evaluation got = loop.inputs(c.z, c.t), want = (c.restart ? freshOther : fresh).inputs(c.z, c.t);
        const double signals[][2] = {{got.forceCommand, want.forceCommand}, {got.torqueCommand, want.torqueCommand},
                                     {got.forceBlock, want.forceBlock},     {got.torqueBlock, want.torqueBlock},
                                     {got.force, want.force},               {got.torque, want.torque},
                                     {got.jerkX, want.jerkX},               {got.jerkY, want.jerkY}};
        for (const auto &[g, w] : signals) EXPECT_EQ(g, w);
        EXPECT_EQ(got.decoupling, want.decoupling);
        for (double rate : got.dz) EXPECT_EQ(rate, 0.0);
    }
}

} // namespace
