// Where a sweep's threads wait: a point far slower than the rest holds no thread up while the window
// has room, and a writer held up is counted as the sweep's own wait, not as the threads' work.
#include "support.h"

#include "sweep.h"

#include <chrono>
#include <thread>

namespace {

// A start 10 km behind the reference with the actuator's force as the axis: at 800 N the run spends
// all of it at the limit, some hundred times the steps of the grid's other points, which converge
// at once with forces of 2e8 N and more.
struct SlowFirst {
    tracking::Scenario base;
    sweep::Grid grid;
    SlowFirst()
    {
        base.x0[1] = -1e4;
        base.relTol = base.absTol = 1e-4;
        grid.axes = {{"max-force", 800.0, 1e12, 4096, ""}};
    }
    std::size_t steps(std::size_t index) const
    {
        double force, none;
        sweep::point(grid, index, &force, &none);
        const tracking::Scenario o = sweep::scenarioAt(grid, base, force, none);
        tracking::ClosedLoop loop(o);
        return tracking::run(o, loop).steps;
    }
};

TEST(SweepBusy, ASlowPointStallsNoThreadWhileTheWindowHasRoom)
{
    const SlowFirst s;
    // The fixture: the first point is the slow one, and the window's other points, run by the
    // other thread, take several times its steps.
    const std::size_t slow = s.steps(0), fast = std::max(s.steps(1), s.steps(sweep::size(s.grid) - 1));
    ASSERT_GT(slow, 100 * fast);
    const unsigned threads = 2;
    ASSERT_GT((sweep::kWindowPerThread * threads - 1) * fast, 5 * slow);

    sweep::Timing t;
    std::size_t written = 0;
    const std::size_t n = sweep::size(s.grid);
    EXPECT_EQ(sweep::run(s.grid, s.base, 0, n, threads, [&](const sweep::Point &) { ++written; }, nullptr, &t), n);
    EXPECT_EQ(written, n);
    EXPECT_EQ(t.room, 0.0) << "a thread waited for room behind the slow point";
    EXPECT_GT(t.cpu, 0.0);
    EXPECT_GE(t.busy(), 0.0);
    EXPECT_LE(t.busy(), 1.0);
}

// A writer held for half a second (a disk that stalls): the time is the writes', and the other
// thread, its window full, waits for room; neither counts as CPU time.
TEST(SweepBusy, AWriterHeldUpIsTheSweepsOwnWait)
{
    tracking::Scenario base;
    base.endTime = 0.2;
    base.window = 0.1;
    sweep::Grid grid;
    grid.axes = {{"v0", 0.5, 5.0, 6000, "--speed"}};
    const unsigned threads = 2;
    sweep::Timing t;
    std::size_t written = 0;
    const std::size_t n = sweep::size(grid);
    EXPECT_EQ(sweep::run(grid, base, 0, n, threads,
                         [&](const sweep::Point &) {
                             if (written++ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
                         },
                         nullptr, &t),
              n);
    EXPECT_GE(t.writing, 0.45);
    EXPECT_GT(t.room, 0.0) << "the other thread ran on past its window";
    EXPECT_LT(t.busy(), t.cpu / (t.cpu + 0.45));
    EXPECT_GE(t.tail, 0.0);
}

} // namespace
