// The sweep's threads run no further ahead of the rows written than their window: a writer held up
// (a slow disk, a full pipe) holds the memory to the window's, not the grid's.
#include "support.h"

#include "sweep.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST(Sweep, ThreadsRunNoFurtherAheadOfTheWriterThanTheirWindow)
{
    tracking::Scenario base;
    base.endTime = 0.2; // short runs: a held writer would see thousands of them done
    base.window = 0.1;
    sweep::Grid grid;
    grid.axes = {{"v0", 0.5, 5.0, 10000, "--speed"}};
    const unsigned threads = 2;
    const std::size_t window = sweep::kWindowPerThread * threads;
    // The first row's write held for a second, then a stop asked: the points taken by then are
    // the ones finished and written, each in its place, and without the window they would be most
    // of the grid.
    std::atomic<int> interrupt{sweep::kGoOn};
    std::size_t written = 0, outOfPlace = 0;
    const std::size_t end = sweep::run(grid, base, 0, sweep::size(grid), threads,
                                       [&](const sweep::Point &p) {
                                           double v0, none;
                                           sweep::point(grid, written, &v0, &none);
                                           outOfPlace += p.at[0] != v0;
                                           if (written++ > 0) return;
                                           std::this_thread::sleep_for(std::chrono::seconds(1));
                                           interrupt = sweep::kFinish;
                                       },
                                       &interrupt);
    EXPECT_EQ(end, written);
    EXPECT_LE(written, window) << "points run ahead of the first row's write";
    EXPECT_EQ(outOfPlace, 0u) << "rows written that are not their grid point's";
    EXPECT_GE(written, threads) << "the points in hand when the stop came are finished and written";
}

} // namespace
