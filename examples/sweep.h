// Where the controller works: the closed-loop example run from a grid of initial headings and
// speeds, each run classified. Runs in parallel (each run loads its own block instances) and in
// disjoint parts, so that a cluster's job array can share out a large grid.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tracking.h"

namespace sweep {

enum class Outcome {
    tracks,       // the largest position error after 30 s is below 1e-6 m
    singular,     // the speed reached 0, or the state stopped being finite
    stalled,      // the solver could go no further
    notConverged, // ran to the end without tracking
};
const char *name(Outcome outcome);

// theta0 from thetaMin to thetaMax in thetaCount points, v0 likewise; the other initial states,
// the reference, the parameters and the solver are those of the base options.
struct Grid {
    double thetaMin = -3.141592653589793, thetaMax = 3.141592653589793;
    int thetaCount = 21;
    double speedMin = -5.0, speedMax = 5.0;
    int speedCount = 21;
};

// Empty, or a message naming the first value of the grid that cannot be run.
std::string validate(const Grid &grid);

std::size_t size(const Grid &grid);

// Grid point `index`, headings outer: index = thetaIndex * speedCount + speedIndex.
void point(const Grid &grid, std::size_t index, double *theta0, double *v0);

// The grid points [first, last) of part k of n (k from 1 to n): contiguous, disjoint, in order.
void part(std::size_t total, int k, int n, std::size_t *first, std::size_t *last);

struct Point {
    double theta0, v0;
    Outcome outcome;
    double failureTime; // when the run stopped (singular, stalled); NaN otherwise
    double minSpeed;    // the smallest |v| over the rows
    double finalError;  // max(|X - Xr|, |Y - Yr|) at the last row; NaN without rows
};

// One run from (theta0, v0) with the base options, classified. Throws when the blocks cannot be
// loaded or set up.
Point classify(const tracking::Options &base, double theta0, double v0);
// The same on block instances that are already loaded (a worker's own).
Point classify(const tracking::Options &base, double theta0, double v0, tracking::ClosedLoop &loop);

// The grid points [first, last) on `threads` threads; the results are in grid order and the same
// bits whatever the number of threads.
std::vector<Point> run(const Grid &grid, const tracking::Options &base, std::size_t first, std::size_t last,
                       unsigned threads);

// One CSV row per point (the header first when asked): concatenating the parts of a grid, the first
// with its header, gives the file of the whole grid.
void writeCsv(std::FILE *out, const std::vector<Point> &points, bool header);

} // namespace sweep
