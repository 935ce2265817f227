/*
 * Turns a rectangular grid of initial headings and speeds into classified closed-loop runs and
 * prints them as CSV. A flat index stands for one grid point, so a range of indices describes any
 * share of the work. Worker threads draw indices from a shared atomic counter, turn each into a
 * heading and speed, simulate it and store the verdict in the slot for that index. Nothing here
 * checks the grid again, so validate must have returned an empty string before the other functions
 * see it.
 */
#include "sweep.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace sweep {

const char *name(Outcome outcome)
{
    // The default branch is what names notConverged, so a new outcome would print as "not
    // converged" until it gets its own case.
    switch (outcome) {
    case Outcome::tracks: return "tracks";
    case Outcome::singular: return "singular";
    case Outcome::stalled: return "stalled";
    default: return "not converged";
    }
}

std::string validate(const Grid &g)
{
    auto finite = [](double v) { return std::isfinite(v); };
    if (!finite(g.thetaMin) || !finite(g.thetaMax) || g.thetaMin > g.thetaMax) {
        return "--theta-min and --theta-max must be finite with min <= max, not " + std::to_string(g.thetaMin) +
               " and " + std::to_string(g.thetaMax);
    }
    if (!finite(g.speedMin) || !finite(g.speedMax) || g.speedMin > g.speedMax) {
        return "--speed-min and --speed-max must be finite with min <= max, not " + std::to_string(g.speedMin) +
               " and " + std::to_string(g.speedMax);
    }
    // The two limits keep the grid at 100 million points at most, and a count of at least 1 keeps
    // the division by speedCount in point defined.
    if (g.thetaCount < 1 || g.thetaCount > 10000) return "--theta-count must be 1 to 10000, not " + std::to_string(g.thetaCount);
    if (g.speedCount < 1 || g.speedCount > 10000) return "--speed-count must be 1 to 10000, not " + std::to_string(g.speedCount);
    return "";
}

std::size_t size(const Grid &g) { return static_cast<std::size_t>(g.thetaCount) * static_cast<std::size_t>(g.speedCount); }

namespace {

double along(double low, double high, int count, std::size_t i)
{
    // With a single point the formula below would divide 0 by 0; low is used and high is ignored.
    if (count == 1) return low;
    // Both ends exactly, the points between by one formula.
    if (i + 1 == static_cast<std::size_t>(count)) return high;
    return low + (high - low) * static_cast<double>(i) / static_cast<double>(count - 1);
}

} // namespace

void point(const Grid &g, std::size_t index, double *theta0, double *v0)
{
    // With the default 21 speeds, index 50 gives heading 50 / 21 = 2 and speed 50 % 21 = 8, so v0
    // = -5 + 10 * 8 / 20 = -1.
    const std::size_t n = static_cast<std::size_t>(g.speedCount);
    *theta0 = along(g.thetaMin, g.thetaMax, g.thetaCount, index / n);
    *v0 = along(g.speedMin, g.speedMax, g.speedCount, index % n);
}

void part(std::size_t total, int k, int n, std::size_t *first, std::size_t *last)
{
    // Part k ends at the same expression where part k + 1 starts, so rounding leaves no gap or
    // overlap: 441 points in 4 parts split at 0, 110, 220, 330 and 441. With more parts than
    // points some ranges are empty.
    const auto K = static_cast<std::size_t>(k), N = static_cast<std::size_t>(n);
    *first = total * (K - 1) / N;
    *last = total * K / N;
}

namespace {

tracking::Options startingAt(const tracking::Options &base, double theta0, double v0)
{
    tracking::Options o = base;
    // Only heading and speed are replaced; position and yaw rate stay those of the base.
    // Classification reads no force or torque, so recording them is turned off.
    o.x0 = {theta0, base.x0[1], base.x0[2], v0, base.x0[4]};
    o.recordInputs = false;
    return o;
}

Point classified(const tracking::Result &r, double theta0, double v0);

} // namespace

Point classify(const tracking::Options &base, double theta0, double v0)
{
    return classified(tracking::run(startingAt(base, theta0, v0)), theta0, v0);
}

Point classify(const tracking::Options &base, double theta0, double v0, tracking::ClosedLoop &loop)
{
    return classified(tracking::run(startingAt(base, theta0, v0), loop), theta0, v0);
}

namespace {

Point classified(const tracking::Result &r, double theta0, double v0)
{
    // A set-up error says nothing about the grid point, so it becomes an exception instead of an
    // outcome.
    if (!r.error.empty()) throw std::runtime_error(r.error);
    // Without rows the starting speed is the only one known, so its magnitude stands as the
    // minimum.
    Point p{theta0, v0, Outcome::notConverged, NAN, r.rows.empty() ? std::abs(v0) : r.minSpeed, NAN};
    if (!r.rows.empty()) {
        const tracking::Row &last = r.rows.back();
        p.finalError = std::max(std::abs(last.z[1] - last.Xr), std::abs(last.z[2] - last.Yr));
    }
    switch (r.stop) {
    case tracking::Stop::speedZero:
    case tracking::Stop::notFinite:
        p.outcome = Outcome::singular;
        p.failureTime = r.stopTime;
        return p;
    case tracking::Stop::stalled:
        p.outcome = Outcome::stalled;
        p.failureTime = r.stopTime;
        return p;
    case tracking::Stop::none: break;
    }
    double worst = 0;
    // Without this flag a run with no row later than 30 s would keep worst at 0 and pass as
    // tracking.
    bool after30 = false;
    for (const tracking::Row &row : r.rows) {
        if (row.t <= 30.0) continue;
        after30 = true;
        worst = std::max({worst, std::abs(row.z[1] - row.Xr), std::abs(row.z[2] - row.Yr)});
    }
    if (after30 && worst < 1e-6) p.outcome = Outcome::tracks;
    return p;
}

} // namespace

std::vector<Point> run(const Grid &grid, const tracking::Options &base, std::size_t first, std::size_t last,
                       unsigned threads)
{
    std::vector<Point> points(last - first);
    // Each fetch_add hands out a different index, so workers write to separate slots of points
    // without a lock. The counter may run past last, which merely ends the loops.
    std::atomic<std::size_t> next{first};
    std::mutex failed;
    std::exception_ptr error;
    // Each worker loads its own instances of the blocks once and sets them up again for each run,
    // as an engine does between simulations: the loader's lock is taken once per worker, not per run.
    auto worker = [&] {
        std::unique_ptr<tracking::ClosedLoop> loop;
        for (std::size_t i; (i = next.fetch_add(1)) < last;) {
            try {
                double theta0, v0;
                point(grid, i, &theta0, &v0);
                // Built on the worker's first point and inside the try, so a failed load is caught
                // too, and a worker that gets no point loads nothing.
                if (!loop) loop = std::make_unique<tracking::ClosedLoop>(base);
                points[i - first] = classify(base, theta0, v0, *loop);
            } catch (...) {
                std::lock_guard<std::mutex> lock(failed);
                if (!error) error = std::current_exception();
                // An exception leaving a thread would terminate the process, so the first one is
                // kept for the caller. Moving the counter to last stops new points from starting;
                // runs already under way finish.
                next = last;
            }
        }
    };
    std::vector<std::thread> pool;
    // The calling thread is a worker too, so the pool holds one fewer than threads, and 0 acts as
    // 1.
    for (unsigned t = 1; t < std::max(1u, threads); ++t) pool.emplace_back(worker);
    worker();
    for (std::thread &t : pool) t.join();
    // Read only after the joins, when no worker can still be writing it.
    if (error) std::rethrow_exception(error);
    return points;
}

void writeCsv(std::FILE *out, const std::vector<Point> &points, bool header)
{
    if (header) std::fprintf(out, "theta0,v0,class,failure_time,min_speed,final_error\n");
    for (const Point &p : points) {
        // 17 significant digits bring a double back exactly when read. Times and errors that do
        // not apply print as nan.
        std::fprintf(out, "%.17g,%.17g,%s,%.17g,%.17g,%.17g\n", p.theta0, p.v0, name(p.outcome), p.failureTime,
                     p.minSpeed, p.finalError);
    }
}

} // namespace sweep
