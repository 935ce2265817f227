// Where a sweep's threads wait: a point far slower than the rest holds no thread up while the window
// has room, and a writer held up is counted as the sweep's own wait, not as the threads' work.
#include "support.h"

#include "sweep.h"

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <map>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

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

// Each other thread's CPU time so far (Linux's schedstat), by thread id, but those in `besides`.
std::map<long, unsigned long long> othersCpu(const std::map<long, unsigned long long> &besides = {})
{
    std::map<long, unsigned long long> cpu;
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks) return cpu;
    const long self = static_cast<long>(gettid());
    while (const dirent *e = readdir(tasks)) {
        const long id = std::atol(e->d_name);
        if (id <= 0 || id == self || besides.count(id)) continue;
        std::ifstream(std::string("/proc/self/task/") + e->d_name + "/schedstat") >> cpu[id];
    }
    closedir(tasks);
    return cpu;
}

// Until every other thread of the process but those in `besides` (a sanitizer's own, which wake
// up now and then) has run no instruction for a fifth of a second: each is blocked, as a sweep's
// thread waiting for room is.
void untilOthersBlocked(const std::map<long, unsigned long long> &besides)
{
    for (auto before = othersCpu(besides);;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto now = othersCpu(besides);
        if (now == before) return;
        before = now;
    }
}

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

// A writer held up (a disk that stalls) until the other thread has filled its window and waits
// for room: the time is the writes' and the room's, the sweep's own waits, and not CPU time.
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
    Clock::duration held{};
    const auto before = othersCpu();
    const std::size_t n = sweep::size(grid);
    EXPECT_EQ(sweep::run(grid, base, 0, n, threads,
                         [&](const sweep::Point &) {
                             if (written++ > 0) return;
                             const Clock::time_point from = Clock::now();
                             untilOthersBlocked(before);
                             held = Clock::now() - from;
                         },
                         nullptr, &t),
              n);
    const double seconds = std::chrono::duration<double>(held).count();
    EXPECT_GE(t.writing, 0.9 * seconds) << "the writer's time held up";
    EXPECT_GT(t.room, 0.0) << "the other thread, blocked, did not wait for room";
    EXPECT_LT(t.busy(), t.cpu / (t.cpu + 0.9 * seconds));
}

} // namespace
