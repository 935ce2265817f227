#include "sweep.h"

#include "tracking.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace sweep {

bool periodic(const Axis &axis) { return axis.name == "theta0"; }

namespace {

std::string sixDigits(double v)
{
    char b[40];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

// How a user names an axis: --theta-min and the rest for the default ones, --vary for any.
std::string axisOption(const Axis &a)
{
    return "--vary " + a.name + "=" + sixDigits(a.from) + ":" + sixDigits(a.to) + ":" + std::to_string(a.count);
}

double valueAt(const Axis &a, std::size_t i)
{
    const auto n = static_cast<std::size_t>(a.count);
    if (periodic(a)) return a.from + (a.to - a.from) * static_cast<double>(i) / static_cast<double>(a.count);
    // Both ends exactly, the points between by one formula.
    if (a.count == 1 || i == 0) return a.from;
    if (i + 1 == n) return a.to;
    return a.from + (a.to - a.from) * static_cast<double>(i) / static_cast<double>(a.count - 1);
}

} // namespace

std::string validate(const Grid &g, const tracking::Scenario &base)
{
    if (g.axes.empty() || g.axes.size() > 2) return "a sweep has one or two axes, not " + std::to_string(g.axes.size());
    for (const Axis &a : g.axes) {
        if (!tracking::numeric(a.name)) {
            std::vector<std::string> names;
            for (const tracking::Numeric &n : tracking::numerics()) {
                if (n.swept) names.emplace_back(n.name);
            }
            const std::string near = tracking::nearest(a.name, names);
            return axisOption(a) + ": " + a.name + " is not a numeric option of the scenario" +
                   (near.empty() ? "" : " (the nearest is " + near + ")") + "; NAME is one of " + tracking::sweptNames();
        }
        if (a.name == "step") return axisOption(a) + ": --step does not apply to a sweep, which writes no trajectory";
        if (const char *path = tracking::pathOf(a.name); path && path != std::string(tracking::name(base.reference.kind))) {
            return axisOption(a) + ": --" + a.name + " applies to --reference " + path + ", not " + tracking::name(base.reference.kind);
        }
        const std::string &o = a.option;
        if (!std::isfinite(a.from) || !std::isfinite(a.to) || a.from > a.to) {
            return (o.empty() ? axisOption(a) + ": the values" : o + "-min and " + o + "-max") +
                   " must be finite with " + (o.empty() ? "from <= to" : "min <= max") + ", not " + sixDigits(a.from) + " and " + sixDigits(a.to);
        }
        if (a.count < 1 || a.count > 10000) {
            return (o.empty() ? axisOption(a) + ": the count" : o + "-count") + " must be 1 to 10000, not " + std::to_string(a.count);
        }
        if (a.count == 1 && a.from != a.to && !periodic(a)) {
            return (o.empty() ? axisOption(a) + ": one point" : o + "-count 1: one point") + " cannot lie at both " + sixDigits(a.from) +
                   " and " + sixDigits(a.to) + ": give a count of 2 or more, or the same value for both ends";
        }
    }
    if (g.axes.size() == 2 && g.axes[0].name == g.axes[1].name) return "the two axes are both " + g.axes[0].name;
    // The scenario's checks at every value of each axis, the other at its first (a whole number of
    // steps is not a range's property), and at the corners of two, where two options checked
    // against each other (the window and the end) meet their extremes.
    bool blockAxis = false;
    for (const Axis &a : g.axes) blockAxis = blockAxis || a.name.find("-block-param") != std::string::npos;
    auto check = [&](const std::size_t *at, std::size_t named) -> std::string {
        tracking::Scenario o = base;
        for (std::size_t i = 0; i < g.axes.size(); ++i) tracking::numeric(g.axes[i].name)->field(o) = valueAt(g.axes[i], at[i]);
        if (std::string invalid = tracking::validate(o); !invalid.empty()) {
            std::string axes;
            for (std::size_t i = 0; i < g.axes.size(); ++i) {
                if (named == i || named == g.axes.size()) axes += (axes.empty() ? "" : " and ") + axisOption(g.axes[i]);
            }
            return axes + ": " + invalid;
        }
        // A block's parameter as an axis: the block's own refusal of a value, before any run.
        if (blockAxis) {
            if (std::string refused = tracking::pathBlocksRefusal(o); !refused.empty()) {
                return axisOption(g.axes[named == g.axes.size() ? 0 : named]) + ": " + refused;
            }
        }
        if (std::string wrong = tracking::windowWithin(o); !wrong.empty()) return wrong;
        return "";
    };
    for (std::size_t i = 0; i < g.axes.size(); ++i) {
        for (std::size_t k = 0; k < static_cast<std::size_t>(g.axes[i].count); ++k) {
            std::size_t at[2] = {0, 0};
            at[i] = k;
            if (std::string wrong = check(at, i); !wrong.empty()) return wrong;
        }
    }
    if (g.axes.size() == 2) {
        for (std::size_t a : {std::size_t{0}, static_cast<std::size_t>(g.axes[0].count - 1)}) {
            for (std::size_t b : {std::size_t{0}, static_cast<std::size_t>(g.axes[1].count - 1)}) {
                const std::size_t at[2] = {a, b};
                if (std::string wrong = check(at, 2); !wrong.empty()) return wrong;
            }
        }
    }
    return "";
}

std::size_t size(const Grid &g)
{
    std::size_t n = 1;
    for (const Axis &a : g.axes) n *= static_cast<std::size_t>(a.count);
    return n;
}

void point(const Grid &g, std::size_t index, double *first, double *second)
{
    if (g.axes.size() == 1) {
        *first = valueAt(g.axes[0], index);
        *second = NAN;
        return;
    }
    const std::size_t n = static_cast<std::size_t>(g.axes[1].count);
    *first = valueAt(g.axes[0], index / n);
    *second = valueAt(g.axes[1], index % n);
}

void part(std::size_t total, int k, int n, std::size_t *first, std::size_t *last)
{
    const auto K = static_cast<std::size_t>(k), N = static_cast<std::size_t>(n);
    *first = total * (K - 1) / N;
    *last = total * K / N;
}

tracking::Scenario scenarioAt(const Grid &grid, const tracking::Scenario &base, double first, double second)
{
    tracking::Scenario o = base;
    const double values[2] = {first, second};
    for (std::size_t i = 0; i < grid.axes.size(); ++i) tracking::numeric(grid.axes[i].name)->field(o) = values[i];
    o.recordInputs = false;
    o.rows = false; // a class needs the figures alone, which are taken at the solver's steps
    return o;
}

namespace {

Point classified(const tracking::Result &r, double first, double second)
{
    if (!r.error.empty()) throw std::runtime_error(r.error);
    return Point{{first, second}, r.figures};
}

} // namespace

Point classify(const Grid &grid, const tracking::Scenario &base, double first, double second)
{
    const tracking::Scenario o = scenarioAt(grid, base, first, second);
    if (std::string invalid = tracking::validate(o); !invalid.empty()) throw std::runtime_error(invalid);
    tracking::ClosedLoop loop(o);
    return classified(tracking::run(o, loop), first, second);
}

std::size_t run(const Grid &grid, const tracking::Scenario &base, std::size_t first, std::size_t last,
                unsigned threads, const std::function<void(const Point &)> &emit, const std::atomic<int> *interrupt)
{
    const unsigned workers = std::max(1u, threads);
    // The points taken but not yet emitted, each in its slot: a point is taken only while it is
    // within the window of the first not emitted, so that the memory held is the window's whatever
    // the grid's size. The window is wide enough that a run slower than the rest stalls no thread.
    const std::size_t window = std::min(kWindowPerThread * workers, std::max<std::size_t>(last - first, 1));
    struct Slot {
        Point point;
        bool done = false;
    };
    std::vector<Slot> slots(window);
    std::mutex lock; // guards the slots, next, emitted, the flags and the error
    std::condition_variable room;
    std::size_t next = first, emitted = first;
    bool writing = false, failed = false, writeFailed = false; // failed: no point is taken; writeFailed: no row written
    std::exception_ptr error;
    std::vector<Point> batch;
    auto asked = [interrupt](int level) { return interrupt && interrupt->load(std::memory_order_relaxed) >= level; };
    auto fail = [&](std::exception_ptr e) { // with the lock held
        if (!error) error = e;
        failed = true;
        room.notify_all();
    };
    // The points done in order from the first not emitted, emitted by one worker at a time outside
    // the lock, so that the others deposit their points and take new ones while the rows are
    // written. Called with the lock held, returns with it held.
    auto write = [&](std::unique_lock<std::mutex> &held) {
        if (writing) return; // the worker writing takes this point too before it stops
        writing = true;
        while (!writeFailed && slots[(emitted - first) % window].done) {
            for (std::size_t i = emitted; i < next && slots[(i - first) % window].done; ++i) {
                batch.push_back(slots[(i - first) % window].point);
            }
            held.unlock();
            std::size_t written = 0;
            std::exception_ptr thrown;
            try {
                for (const Point &p : batch) {
                    emit(p);
                    ++written;
                }
            } catch (...) {
                thrown = std::current_exception();
            }
            held.lock();
            for (std::size_t i = emitted; i < emitted + batch.size(); ++i) slots[(i - first) % window].done = false;
            emitted += written;
            batch.clear();
            if (thrown) {
                writeFailed = true;
                fail(thrown);
            }
            room.notify_all();
        }
        writing = false;
    };
    // Each worker loads its own instances of the blocks once and sets them up again for each run,
    // as an engine does between simulations: the loader's lock is taken once per worker, not per run.
    // A point is taken only while no stop is asked, so that the points taken and finished are
    // always [first, next): a stop loses no finished run.
    auto worker = [&] {
        std::unique_ptr<tracking::ClosedLoop> loop;
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            room.wait(held, [&] { return failed || next >= last || next < emitted + window || asked(kFinish); });
            if (failed || next >= last || asked(kFinish)) break;
            const std::size_t i = next++;
            held.unlock();
            try {
                double a, b;
                point(grid, i, &a, &b);
                const tracking::Scenario o = scenarioAt(grid, base, a, b);
                if (!loop) loop = std::make_unique<tracking::ClosedLoop>(o);
                bool abandoned = false;
                const tracking::Result r = tracking::run(o, *loop, {{}, [&](double) {
                                                                        abandoned = asked(kAbandon);
                                                                        return !abandoned;
                                                                    }});
                if (abandoned) {
                    held.lock();
                    break;
                }
                const Point p = classified(r, a, b);
                held.lock();
                slots[(i - first) % window] = {p, true};
                write(held);
            } catch (...) {
                if (!held.owns_lock()) held.lock();
                fail(std::current_exception());
            }
        }
        // A worker waiting for room that a stop or this worker's abandoned point leaves it without.
        room.notify_all();
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < workers; ++t) pool.emplace_back(worker);
    worker();
    for (std::thread &t : pool) t.join();
    if (error) std::rethrow_exception(error);
    return emitted;
}

std::vector<Point> run(const Grid &grid, const tracking::Scenario &base, std::size_t first, std::size_t last,
                       unsigned threads)
{
    std::vector<Point> points;
    points.reserve(last - first);
    run(grid, base, first, last, threads, [&](const Point &p) { points.push_back(p); });
    return points;
}

} // namespace sweep
