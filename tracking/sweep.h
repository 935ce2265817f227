// Where the controller works: the closed loop run at each point of a grid over one or two of the
// scenario's numeric options (by default the initial heading and speed), each run classified. Runs
// in parallel (each worker with its own block instances) and in disjoint parts, so that a cluster's
// job array can share out a large grid; a part's file says which sweep and which part it is, and the
// parts are joined only when they are one whole sweep.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "tracking.h"

namespace sweep {

// The classes are the single run's (tracking::Verdict), in its words.
using tracking::name;
using tracking::Verdict;

// One axis of the grid: a numeric option of the scenario (tracking::numerics(), by name) from `from`
// to `to` in `count` points, both ends included; the initial heading's axis (theta0) stops before
// its end, since headings are periodic and -pi and pi are one start. The other options are the base
// scenario's.
struct Axis {
    std::string name;
    double from, to;
    int count;
    std::string option = ""; // the options that gave it, as --theta for --theta-min and the rest; else --vary
};
// The initial heading is periodic: its axis stops before its end.
bool periodic(const Axis &axis);
constexpr double kPi = 3.141592653589793;
// One or two axes, the first outer: by default theta0 from -pi up to pi in 21 points, v0 from -5 to
// 5 m/s in 21.
struct Grid {
    std::vector<Axis> axes = {{"theta0", -kPi, kPi, 21, "--theta"}, {"v0", -5.0, 5.0, 21, "--speed"}};
};

// Empty, or a message naming the first axis, or the first value of the base scenario at an axis's
// ends (the end time against the window among them), that cannot be run.
std::string validate(const Grid &grid, const tracking::Scenario &base);

std::size_t size(const Grid &grid);

// The values of grid point `index`, the first axis outer: index = firstIndex * secondCount +
// secondIndex. *second is NaN where the grid has one axis.
void point(const Grid &grid, std::size_t index, double *first, double *second);

// The grid points [first, last) of part k of n (k from 1 to n): contiguous, disjoint, in order.
void part(std::size_t total, int k, int n, std::size_t *first, std::size_t *last);

struct Point {
    std::array<double, 2> at;  // the axes' values (the second NaN on a grid of one axis)
    tracking::Figures figures; // the run's, its verdict among them
};

// The base scenario at a point of the grid's axes, as its runs are made: no rows.
tracking::Scenario scenarioAt(const Grid &grid, const tracking::Scenario &base, double first, double second);

// One run at a point with the base scenario, classified. Throws when the blocks cannot be loaded or
// set up.
Point classify(const Grid &grid, const tracking::Scenario &base, double first, double second);

// Asks a sweep to stop: kFinish takes no new run and finishes those in hand, kAbandon abandons
// those too.
enum Interrupt { kGoOn = 0,
                 kFinish = 1,
                 kAbandon = 2 };

// How many points each thread may run ahead of the first not yet emitted (kRowBytes each): at a
// thousand runs a second a thread, a run a second slower than its neighbours, or a thread the
// machine's other work keeps off its core for that long, holds no one up.
constexpr std::size_t kWindowPerThread = 1024;

// Where a sweep's threads spent their time, in thread-seconds: what they ran against what they
// waited for of the sweep's own, apart from the time the machine's other work kept them runnable but
// off a core (which a shared machine's load decides, not the sweep).
struct Timing {
    double cpu = 0;     // the threads' CPU time
    double room = 0;    // blocked for room in the window: the oldest point not yet done holds it
    double writing = 0; // the rows' writes off the CPU (a slow disk, a full pipe)
    double start = 0;   // from the sweep's start to each thread's first run, but the CPU time in it
    double tail = 0;    // from each thread's end to the last one's
    double wall = 0;    // the threads' time from the sweep's start to their end
    double queued = 0;  // runnable but not running, where the system says (Linux's schedstat); else 0
    // The threads' context switches: voluntary at the sweep's own waits, involuntary at the machine's.
    std::size_t voluntary = 0, involuntary = 0;
    double waits() const { return room + writing + start + tail; }
    // The share of the time the threads could have run that they ran.
    double busy() const { return cpu + waits() > 0 ? cpu / (cpu + waits()) : 1.0; }
};

// The grid points [first, last) on `threads` threads. Each point goes to `emit` in grid order as
// soon as it and every point before it are done, on one thread at a time; no point is taken
// kWindowPerThread * threads or more after the first not yet emitted. `interrupt`, when given,
// is read between runs and at every step. Returns the end of what was emitted: [first, end) are
// all emitted, the same bits whatever the number of threads. Rethrows a run's failure. `timing`,
// when given, takes where the threads' time went.
std::size_t run(const Grid &grid, const tracking::Scenario &base, std::size_t first, std::size_t last,
                unsigned threads, const std::function<void(const Point &)> &emit,
                const std::atomic<int> *interrupt = nullptr, Timing *timing = nullptr);
// The most bytes a point's row may take in the window (a point itself takes fewer).
constexpr std::size_t kRowBytes = 384;
// What a sweep does with its points: `format` makes a point's row (from its index in the grid) on
// the thread that ran it, while the others run on, so that the one thread writing at a time only
// writes; `emit` takes each point's verdict and row in grid order, as run() above takes the points.
// A row longer than kRowBytes fails the sweep.
struct Output {
    std::function<std::string(std::size_t index, const Point &)> format;
    std::function<void(Verdict verdict, const std::string &row)> emit;
};
std::size_t run(const Grid &grid, const tracking::Scenario &base, std::size_t first, std::size_t last,
                unsigned threads, const Output &output, const std::atomic<int> *interrupt = nullptr, Timing *timing = nullptr);
// The same, kept.
std::vector<Point> run(const Grid &grid, const tracking::Scenario &base, std::size_t first, std::size_t last,
                       unsigned threads);

} // namespace sweep
