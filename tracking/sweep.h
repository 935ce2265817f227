// Where the controller works: the closed-loop example run from a grid of initial headings and
// speeds, each run classified. Runs in parallel (each worker with its own block instances) and in
// disjoint parts, so that a cluster's job array can share out a large grid; a part's file says which
// sweep and which part it is, and the parts are joined only when they are one whole sweep.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tracking.h"

namespace sweep {

enum class Outcome {
    tracks,       // the largest position error in the tracking window is below 1e-6 m
    singular,     // the speed reached 0, or the state stopped being finite
    stalled,      // the solver could go no further
    notConverged, // ran to the end without tracking
};
const char *name(Outcome outcome);

// theta0 from thetaMin up to thetaMax, not included (headings are periodic: -pi and pi are one
// start), in thetaCount points; v0 from speedMin to speedMax, both included, in speedCount points.
// The other initial states, the reference, the parameters and the solver are those of the base
// options. A run tracks when its largest position error after `window` seconds is below 1e-6 m.
struct Grid {
    double thetaMin = -3.141592653589793, thetaMax = 3.141592653589793;
    int thetaCount = 21;
    double speedMin = -5.0, speedMax = 5.0;
    int speedCount = 21;
    double window = 30.0;
};
constexpr double kTracks = 1e-6;

// Empty, or a message naming the first value of the grid, or of the base options' end time against
// the window, that cannot be run.
std::string validate(const Grid &grid, const tracking::Options &base);

std::size_t size(const Grid &grid);

// Grid point `index`, headings outer: index = thetaIndex * speedCount + speedIndex.
void point(const Grid &grid, std::size_t index, double *theta0, double *v0);

// The grid points [first, last) of part k of n (k from 1 to n): contiguous, disjoint, in order.
void part(std::size_t total, int k, int n, std::size_t *first, std::size_t *last);

struct Point {
    double theta0, v0;
    Outcome outcome;
    double failureTime; // when the run stopped (singular, stalled); NaN otherwise
    double minSpeed;    // the smallest |v| of the run
    double finalError;  // max(|X - Xr|, |Y - Yr|) where the run ended
};

// One run from (theta0, v0) with the base options, classified with the window's start. Throws
// when the blocks cannot be loaded or set up.
Point classify(const tracking::Options &base, double window, double theta0, double v0);

// Asks a sweep to stop: kFinish takes no new run and finishes those in hand, kAbandon abandons
// those too.
enum Interrupt { kGoOn = 0, kFinish = 1, kAbandon = 2 };

// The grid points [first, last) on `threads` threads. Each point goes to `emit` in grid order as
// soon as it and every point before it are done, on one thread at a time. `interrupt`, when given,
// is read between runs and at every step. Returns the end of what was emitted: [first, end) are
// all emitted, the same bits whatever the number of threads. Rethrows a run's failure.
std::size_t run(const Grid &grid, const tracking::Options &base, std::size_t first, std::size_t last,
                unsigned threads, const std::function<void(const Point &)> &emit,
                const std::atomic<int> *interrupt = nullptr);
// The same, kept.
std::vector<Point> run(const Grid &grid, const tracking::Options &base, std::size_t first, std::size_t last,
                       unsigned threads);

// A sweep file: the header (what was run, which part; then the column names), one row per point,
// and the end line that says the part is complete. The header's lines other than the part's are
// the sweep's identity: parts of one sweep have the same.
std::string header(const Grid &grid, const tracking::Options &base, int k, int n);
std::string rowText(const Point &point);
void writeRow(std::FILE *out, const Point &point);
std::string endLine(std::size_t points);

// What a sweep file holds, read back: its identity, its part and the count of its complete rows.
struct Contents {
    std::string error;    // why it is not a sweep file; empty when it is one
    std::string identity; // the header's lines but the part's
    int k = 0, n = 0;
    std::size_t first = 0, last = 0, total = 0; // its grid points [first, last) of total
    std::size_t rows = 0;                       // complete rows after the header
    std::size_t rowsEnd = 0;                    // where the last complete row ends, in bytes
    std::size_t classes[4] = {};                // the complete rows of each Outcome
    bool complete = false;                      // the end line follows exactly last - first rows
};
Contents read(const std::string &text);

// Joins the parts of one sweep, given in any order, into the whole sweep's text (the same as a
// sweep run whole): empty error, or a message that names the missing, duplicated, incomplete or
// foreign part, and no text.
struct Joined {
    std::string error, text;
};
Joined join(const std::vector<std::string> &paths);

} // namespace sweep
