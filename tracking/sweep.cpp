#include "sweep.h"

#include "tracking.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include <sys/resource.h>
#include <time.h>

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

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

double threadCpu()
{
    timespec t{};
    return ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) == 0 ? static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec) : 0.0;
}

// What one thread's clocks say at an instant: its CPU time, its time runnable but not running (where
// Linux's schedstat gives it) and its context switches.
struct ThreadClocks {
    Clock::time_point wall{};
    double cpu = 0, queued = 0;
    long voluntary = 0, involuntary = 0;
};

// The calling thread's clocks now.
ThreadClocks threadClocks()
{
    ThreadClocks c;
    c.wall = Clock::now();
    c.cpu = threadCpu();
    if (std::FILE *f = std::fopen("/proc/thread-self/schedstat", "r")) {
        unsigned long long running = 0, waiting = 0;
        if (std::fscanf(f, "%llu %llu", &running, &waiting) == 2) c.queued = 1e-9 * static_cast<double>(waiting);
        std::fclose(f);
    }
    rusage u{};
    if (::getrusage(RUSAGE_THREAD, &u) == 0) c.voluntary = u.ru_nvcsw, c.involuntary = u.ru_nivcsw;
    return c;
}

// The points taken but not yet emitted, each in its slot: a point is run only while it is within
// the window of the first not emitted, so that the memory held is the window's whatever the grid's
// size. The window is wide enough that a run slower than the rest stalls no thread. A point is taken,
// deposited and written without a lock: at a hundred thousand short runs a second, a lock around the
// window had the threads queue for it more than they ran.
class WindowedRun {
public:
    WindowedRun(const Grid &grid, const tracking::Scenario &base, std::size_t first, std::size_t last, unsigned workers,
                const Output &output, const std::atomic<int> *interrupt)
        : grid_(grid), base_(base), first_(first), last_(last), output_(output), interrupt_(interrupt), ends_(workers), loops_(workers),
          window_(std::min(kWindowPerThread * workers, std::max<std::size_t>(last - first, 1))), slots_(window_),
          next_(first), emitted_(first)
    {
    }
    void worker(unsigned number);
    std::size_t emitted() const { return emitted_; }
    std::exception_ptr error() const { return error_; }
    // Where the workers' time went, once they have all ended.
    Timing timing() const;

private:
    struct Slot {
        std::atomic<std::size_t> held{0}; // i + 1 once point i is in the slot, done
        Verdict verdict;
        std::uint16_t size = 0;
        char row[kRowBytes]; // in the slot itself: no block made on one thread and freed on another
    };
    // One worker's own waits, kept by it alone.
    struct Waits {
        double room = 0, writing = 0, start = 0;
        ThreadClocks first, last;
    };
    Slot &slot(std::size_t i) { return slots_[(i - first_) % window_]; }
    bool done(std::size_t i) { return i < last_ && slot(i).held.load() == i + 1; }
    // Whether point i's slot is free: every point a window before it emitted.
    bool roomFor(std::size_t i) const { return i < emitted_.load() + window_; }
    bool asked(int level) const { return interrupt_ && interrupt_->load(std::memory_order_relaxed) >= level; }
    void fail(std::exception_ptr e, bool inWrite = false);
    void wakeAll();
    void wakeWaiting();
    bool take(std::size_t *i, Waits &waits);
    void write(Waits &waits);
    bool runPoint(std::size_t i, std::unique_ptr<tracking::ClosedLoop> &loop, Waits &waits);

    const Grid &grid_;
    const tracking::Scenario &base_;
    const std::size_t first_, last_;
    const Output &output_;
    const std::atomic<int> *interrupt_;
    const Clock::time_point start_ = Clock::now();
    std::vector<Waits> ends_; // each worker's, written by it alone
    // Each worker's blocks, kept until every worker has ended: a worker that closed its blocks as
    // another had opened one of them but not yet the other would unload that other, and the second
    // worker would map its file again.
    std::vector<std::unique_ptr<tracking::ClosedLoop>> loops_;
    const std::size_t window_;
    std::vector<Slot> slots_;
    std::atomic<std::size_t> next_, emitted_;
    std::atomic<bool> writing_{false};     // a worker is writing: it alone reads the slots from emitted_ on
    std::atomic<bool> failed_{false};      // no point is taken
    std::atomic<bool> writeFailed_{false}; // no row is written
    std::atomic<unsigned> waiting_{0};     // workers waiting for room
    std::mutex lock_;                      // guards the error, and the wait for room
    std::condition_variable roomMade_;
    std::exception_ptr error_;
};

void WindowedRun::wakeAll()
{
    // Taken, so that a worker between its look at emitted_ and its wait does not miss this.
    lock_.lock();
    lock_.unlock();
    roomMade_.notify_all();
}

void WindowedRun::wakeWaiting()
{
    if (waiting_.load() != 0) wakeAll();
}

void WindowedRun::fail(std::exception_ptr e, bool inWrite)
{
    {
        const std::lock_guard<std::mutex> held(lock_);
        if (!error_) error_ = e;
        if (inWrite) writeFailed_ = true;
        failed_ = true;
    }
    roomMade_.notify_all();
}

// Takes the next point once it is within the window of the first not emitted, into *i: true, or
// false where a failure, a stop or the end of the points leaves none to take. A point is taken only
// with room for it and run once taken, so that the points finished are always [first, next).
bool WindowedRun::take(std::size_t *i, Waits &waits)
{
    const auto over = [&] { return failed_ || asked(kFinish) || next_.load() >= last_; };
    const auto ready = [&] { return over() || roomFor(next_.load()); };
    for (;;) {
        if (!ready()) {
            const Clock::time_point from = Clock::now();
            std::unique_lock<std::mutex> held(lock_);
            ++waiting_;
            roomMade_.wait(held, ready);
            --waiting_;
            waits.room += since(from, Clock::now());
        }
        if (over()) return false;
        std::size_t at = next_.load();
        if (roomFor(at) && next_.compare_exchange_weak(at, at + 1)) {
            *i = at;
            return true;
        }
    }
}

// The points done in order from the first not emitted, emitted by one worker at a time while the
// others run on: whichever worker finds the next point done writes it and those done after it.
void WindowedRun::write(Waits &waits)
{
    for (;;) {
        if (writeFailed_ || !done(emitted_.load()) || writing_.exchange(true)) return;
        // The one writing now: emitted_ is this worker's to move.
        const Clock::time_point from = Clock::now();
        const double cpu = threadCpu();
        std::string row;
        for (std::size_t e = emitted_.load(); !writeFailed_ && done(e);) {
            Slot &s = slot(e);
            try {
                row.assign(s.row, s.size);
                output_.emit(s.verdict, row);
            } catch (...) {
                fail(std::current_exception(), true);
                break;
            }
            emitted_.store(++e);
            // Those waiting woken a batch of slots at a time, not each of them at every row.
            if (e % 64 == 0) wakeWaiting();
        }
        wakeWaiting();
        waits.writing += std::max(0.0, since(from, Clock::now()) - (threadCpu() - cpu));
        writing_.store(false);
        // A point deposited while this worker wrote, by a worker that found it writing, is taken
        // by the next turn of the loop.
    }
}

// Point i run, deposited and written; false where a stop abandoned it.
bool WindowedRun::runPoint(std::size_t i, std::unique_ptr<tracking::ClosedLoop> &loop, Waits &waits)
{
    try {
        double a, b;
        point(grid_, i, &a, &b);
        const tracking::Scenario o = scenarioAt(grid_, base_, a, b);
        if (!loop) {
            // The blocks loaded and set up: start-up, as far as it is not the thread's own work.
            loop = std::make_unique<tracking::ClosedLoop>(o);
            const ThreadClocks now = threadClocks();
            waits.start = std::max(0.0, since(start_, now.wall) - (now.cpu - waits.first.cpu));
        }
        bool abandoned = false;
        const tracking::Result r = tracking::run(o, *loop, {{}, [&](double) {
                                                                abandoned = asked(kAbandon);
                                                                return !abandoned;
                                                            }});
        if (abandoned) return false;
        const Point p = classified(r, a, b);
        const std::string row = output_.format(i, p);
        if (row.size() > kRowBytes) throw std::length_error("a sweep row of " + std::to_string(row.size()) + " bytes, more than the window holds");
        Slot &s = slot(i);
        s.verdict = p.figures.verdict;
        s.size = static_cast<std::uint16_t>(row.size());
        std::memcpy(s.row, row.data(), row.size());
        s.held.store(i + 1);
        write(waits);
    } catch (...) {
        fail(std::current_exception());
    }
    return true;
}

// Each worker loads its own instances of the blocks once and sets them up again for each run, as
// an engine does between simulations: the loader's lock is taken once per worker, not per run. A
// point is taken only while no stop is asked, so that the points taken and finished are always
// [first, next): a stop loses no finished run.
void WindowedRun::worker(unsigned number)
{
    Waits waits;
    waits.first = threadClocks();
    for (std::size_t i; take(&i, waits);) {
        if (!runPoint(i, loops_[number], waits)) break;
    }
    // A worker waiting for room that this worker's abandoned point leaves it without.
    wakeAll();
    waits.last = threadClocks();
    ends_[number] = waits;
}

Timing WindowedRun::timing() const
{
    Timing t;
    Clock::time_point last = start_;
    for (const Waits &w : ends_) last = std::max(last, w.last.wall);
    for (const Waits &w : ends_) {
        t.cpu += w.last.cpu - w.first.cpu;
        t.room += w.room;
        t.writing += w.writing;
        t.start += w.start;
        t.tail += since(w.last.wall, last);
        t.wall += since(start_, w.last.wall);
        t.queued += w.last.queued - w.first.queued;
        t.voluntary += static_cast<std::size_t>(w.last.voluntary - w.first.voluntary);
        t.involuntary += static_cast<std::size_t>(w.last.involuntary - w.first.involuntary);
    }
    return t;
}

} // namespace

std::size_t run(const Grid &grid, const tracking::Scenario &base, std::size_t first, std::size_t last,
                unsigned threads, const std::function<void(const Point &)> &emit, const std::atomic<int> *interrupt,
                Timing *timing)
{
    // The points themselves as their rows, byte for byte.
    static_assert(std::is_trivially_copyable_v<Point> && sizeof(Point) <= kRowBytes);
    const Output points{[](std::size_t, const Point &p) { return std::string(reinterpret_cast<const char *>(&p), sizeof p); },
                        [&](Verdict, const std::string &row) {
                            Point p;
                            std::memcpy(&p, row.data(), sizeof p);
                            emit(p);
                        }};
    return run(grid, base, first, last, threads, points, interrupt, timing);
}

std::size_t run(const Grid &grid, const tracking::Scenario &base, std::size_t first, std::size_t last,
                unsigned threads, const Output &output, const std::atomic<int> *interrupt, Timing *timing)
{
    const unsigned workers = std::max(1u, threads);
    WindowedRun windowed(grid, base, first, last, workers, output, interrupt);
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < workers; ++t) pool.emplace_back([&windowed, t] { windowed.worker(t); });
    windowed.worker(0);
    for (std::thread &t : pool) t.join();
    if (timing) *timing = windowed.timing();
    if (windowed.error()) std::rethrow_exception(windowed.error());
    return windowed.emitted();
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
