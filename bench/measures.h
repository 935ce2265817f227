// What the benchmarks measure a run by: its thread CPU time and its positions at the output times.
#pragma once

#include <ctime>
#include <functional>
#include <vector>

#include "tracking.h"

// X and Y of every row, in turn.
inline std::vector<double> xyOf(const tracking::Result &r)
{
    std::vector<double> xy;
    for (const tracking::Row &row : r.rows) {
        xy.push_back(row.z[1]);
        xy.push_back(row.z[2]);
    }
    return xy;
}

// The thread's CPU time of one call: what the method costs, whatever else the shared machine runs.
inline double cpuSeconds(const std::function<void()> &run)
{
    timespec a{}, b{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    run();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    return static_cast<double>(b.tv_sec - a.tv_sec) + 1e-9 * static_cast<double>(b.tv_nsec - a.tv_nsec);
}
