#include "sweep.h"

#include "identity.h"
#include "tool_io.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#ifndef TRACKING_VERSION
#error "TRACKING_VERSION is the tool's version, recorded in every sweep file"
#endif

namespace sweep {

const char *name(Outcome outcome)
{
    switch (outcome) {
    case Outcome::tracks: return "tracks";
    case Outcome::singular: return "singular";
    case Outcome::stalled: return "stalled";
    default: return "not converged";
    }
}

namespace {

using tracking::exact;

// The initial heading is periodic: its axis stops before its end.
bool periodic(const Axis &axis) { return axis.name == "theta0"; }

std::string g6(double v)
{
    char b[40];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

// How a user names an axis: --theta-min and the rest for the default ones, --vary for any.
std::string axisOption(const Axis &a)
{
    return "--vary " + a.name + "=" + g6(a.from) + ":" + g6(a.to) + ":" + std::to_string(a.count);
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

std::string validate(const Grid &g, const tracking::Options &base)
{
    if (g.axes.empty() || g.axes.size() > 2) return "a sweep has one or two axes, not " + std::to_string(g.axes.size());
    for (const Axis &a : g.axes) {
        if (!tracking::numeric(a.name)) return axisOption(a) + ": " + a.name + " is not a numeric option of the scenario";
        if (a.name == "step") return axisOption(a) + ": --step does not apply to a sweep, which writes no trajectory";
        if (const char *path = tracking::pathOf(a.name); path && path != std::string(tracking::name(base.reference.kind))) {
            return axisOption(a) + ": --" + a.name + " applies to --reference " + path + ", not " + tracking::name(base.reference.kind);
        }
        const std::string &o = a.option;
        if (!std::isfinite(a.from) || !std::isfinite(a.to) || a.from > a.to) {
            return (o.empty() ? axisOption(a) + ": the values" : o + "-min and " + o + "-max") +
                   " must be finite with " + (o.empty() ? "from <= to" : "min <= max") + ", not " + g6(a.from) + " and " + g6(a.to);
        }
        if (a.count < 1 || a.count > 10000) {
            return (o.empty() ? axisOption(a) + ": the count" : o + "-count") + " must be 1 to 10000, not " + std::to_string(a.count);
        }
        if (a.count == 1 && a.from != a.to && !periodic(a)) {
            return (o.empty() ? axisOption(a) + ": one point" : o + "-count 1: one point") + " cannot lie at both " + g6(a.from) +
                   " and " + g6(a.to) + ": give a count of 2 or more, or the same value for both ends";
        }
    }
    if (g.axes.size() == 2 && g.axes[0].name == g.axes[1].name) return "the two axes are both " + g.axes[0].name;
    // The scenario's checks at every value of each axis, the other at its first (a whole number of
    // steps is not a range's property), and at the corners of two, where two options checked
    // against each other (the window and the end) meet their extremes.
    auto check = [&](const std::size_t *at, std::size_t named) -> std::string {
        tracking::Options o = base;
        for (std::size_t i = 0; i < g.axes.size(); ++i) tracking::numeric(g.axes[i].name)->field(o) = valueAt(g.axes[i], at[i]);
        if (std::string invalid = tracking::validate(o); !invalid.empty()) {
            std::string axes;
            for (std::size_t i = 0; i < g.axes.size(); ++i) {
                if (named == i || named == g.axes.size()) axes += (axes.empty() ? "" : " and ") + axisOption(g.axes[i]);
            }
            return axes + ": " + invalid;
        }
        if (!(o.window < o.endTime)) {
            return "--end " + g6(o.endTime) + " leaves no time in the tracking window, which starts at --window " + g6(o.window) +
                   " s: give a later --end or an earlier --window";
        }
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

namespace {

} // namespace

tracking::Options scenarioAt(const Grid &grid, const tracking::Options &base, double first, double second)
{
    tracking::Options o = base;
    const double values[2] = {first, second};
    for (std::size_t i = 0; i < grid.axes.size(); ++i) tracking::numeric(grid.axes[i].name)->field(o) = values[i];
    o.recordInputs = false;
    o.rows = false; // a class needs the figures alone, which are taken at the solver's steps
    return o;
}

namespace {

Point classified(const tracking::Result &r, double threshold, double first, double second)
{
    if (!r.error.empty()) throw std::runtime_error(r.error);
    const tracking::Figures &f = r.figures;
    Point p{{first, second}, Outcome::notConverged, NAN, f.minSpeed, f.finalError};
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
    case tracking::Stop::none:
    case tracking::Stop::abandoned: break;
    }
    if (f.hasPointsAfter && f.maxErrorAfter < threshold) p.outcome = Outcome::tracks;
    return p;
}

} // namespace

Point classify(const Grid &grid, const tracking::Options &base, double first, double second)
{
    const tracking::Options o = scenarioAt(grid, base, first, second);
    if (std::string invalid = tracking::validate(o); !invalid.empty()) throw std::runtime_error(invalid);
    tracking::ClosedLoop loop(o);
    return classified(tracking::run(o, loop), o.threshold, first, second);
}

std::size_t run(const Grid &grid, const tracking::Options &base, std::size_t first, std::size_t last,
                unsigned threads, const std::function<void(const Point &)> &emit, const std::atomic<int> *interrupt)
{
    std::atomic<std::size_t> next{first};
    std::mutex lock; // guards the points done out of order, the emitted end and the error
    std::map<std::size_t, Point> waiting;
    std::size_t emitted = first;
    std::exception_ptr error;
    auto asked = [interrupt](int level) { return interrupt && interrupt->load(std::memory_order_relaxed) >= level; };
    // Each worker loads its own instances of the blocks once and sets them up again for each run,
    // as an engine does between simulations: the loader's lock is taken once per worker, not per run.
    // A point is taken only while no stop is asked, so that the points taken and finished are
    // always [first, next): a stop loses no finished run.
    auto worker = [&] {
        std::unique_ptr<tracking::ClosedLoop> loop;
        while (!asked(kFinish)) {
            const std::size_t i = next.fetch_add(1);
            if (i >= last) break;
            try {
                double a, b;
                point(grid, i, &a, &b);
                const tracking::Options o = scenarioAt(grid, base, a, b);
                if (!loop) loop = std::make_unique<tracking::ClosedLoop>(o);
                bool abandoned = false;
                const tracking::Result r = tracking::run(o, *loop, {{}, [&](double) {
                                                                        abandoned = asked(kAbandon);
                                                                        return !abandoned;
                                                                    }});
                if (abandoned) break;
                const Point p = classified(r, o.threshold, a, b);
                std::lock_guard<std::mutex> guard(lock);
                waiting.emplace(i, p);
                for (auto w = waiting.begin(); w != waiting.end() && w->first == emitted; w = waiting.erase(w)) {
                    emit(w->second);
                    ++emitted;
                }
            } catch (...) {
                std::lock_guard<std::mutex> guard(lock);
                if (!error) error = std::current_exception();
                next = last;
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < std::max(1u, threads); ++t) pool.emplace_back(worker);
    worker();
    for (std::thread &t : pool) t.join();
    if (error) std::rethrow_exception(error);
    return emitted;
}

std::vector<Point> run(const Grid &grid, const tracking::Options &base, std::size_t first, std::size_t last,
                       unsigned threads)
{
    std::vector<Point> points;
    points.reserve(last - first);
    run(grid, base, first, last, threads, [&](const Point &p) { points.push_back(p); });
    return points;
}

namespace {

// The columns after the axes' values.
const char kColumns[] = "class,failure_time,min_speed,final_error\n";
const char kPartLine[] = "# part %d/%d: points %zu to %zu of %zu\n";
const char kEndLine[] = "# complete: %zu points\n";

} // namespace

std::string header(const Grid &g, const tracking::Options &b, int k, int n)
{
    // The scenario as its runs have it: no rows, so an automatic method is recorded as what it chose
    // for them.
    tracking::Options runs = b;
    runs.rows = false;
    std::size_t first, last;
    part(size(g), k, n, &first, &last);
    char partLine[128];
    std::snprintf(partLine, sizeof partLine, kPartLine, k, n, first + 1, last, size(g));
    std::string grid, axes, columns, varied;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < g.axes.size(); ++i) {
        const Axis &a = g.axes[i];
        const tracking::Numeric &option = *tracking::numeric(a.name);
        grid += (i ? ", " : "") + a.name + " from " + exact(a.from) + (periodic(a) ? " up to " : " to ") + exact(a.to) +
                (periodic(a) ? " (not included)" : "") + " in " + std::to_string(a.count) + (a.count == 1 ? " point" : " points");
        // What the picture labels its axes with: the name and unit, then what it is.
        axes += "# axis " + std::to_string(i + 1) + ": " + a.name + (*option.unit ? std::string(" (") + option.unit + ")" : "") +
                ", " + option.help + "\n";
        columns += a.name + ",";
        names.push_back(a.name);
    }
    return "# tracking sweep " TRACKING_VERSION ": the closed loop at each point of the grid, classified\n"
           "# grid: " + grid + (g.axes.size() == 2 ? ", the first outer" : "") + "\n" + axes +
           tracking::describe(runs, names, false) +
           "# classes: tracks when the largest position error after --window " + exact(b.window) + " s is below " +
           exact(b.threshold) + " m; min_speed is the smallest |v| and final_error the position error where the run ended\n" +
           identityLines(b.blocks) + partLine + columns + kColumns;
}

std::string rowText(const Grid &grid, const Point &p)
{
    char row[256];
    const int axes = grid.axes.size() == 2 ? std::snprintf(row, sizeof row, "%.17g,", p.at[0]) : 0;
    std::snprintf(row + axes, sizeof row - axes, "%.17g,%s,%.17g,%.17g,%.17g\n", p.at[grid.axes.size() - 1], name(p.outcome),
                  p.failureTime, p.minSpeed, p.finalError);
    return row;
}

void writeRow(std::FILE *out, const Grid &grid, const Point &p) { std::fputs(rowText(grid, p).c_str(), out); }

std::string endLine(std::size_t points)
{
    char line[64];
    std::snprintf(line, sizeof line, kEndLine, points);
    return line;
}

Contents read(const std::string &text)
{
    Contents c;
    std::size_t at = 0, axes = 0;
    bool sawPart = false;
    // The header: comment lines, the part's among them, then the column names: the axes', then the
    // rest.
    for (;;) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            c.error = "it ends inside its header";
            return c;
        }
        const std::string line = text.substr(at, end + 1 - at);
        at = end + 1;
        if (line[0] != '#') {
            const std::size_t rest = line.size() - (sizeof kColumns - 1);
            if (line.size() < sizeof kColumns || line.compare(rest, std::string::npos, kColumns) != 0 || line[rest - 1] != ',') {
                c.error = "its header lacks the column names";
                return c;
            }
            axes = static_cast<std::size_t>(std::count(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(rest), ','));
            c.identity += line;
            break;
        }
        char rest = 0;
        if (std::sscanf(line.c_str(), "# part %d/%d: points %zu to %zu of %zu%c", &c.k, &c.n, &c.first, &c.last,
                        &c.total, &rest) == 6 && rest == '\n') {
            if (sawPart) {
                c.error = "its header names two parts";
                return c;
            }
            sawPart = true;
            c.first -= c.first > 0 ? 1 : 0;
        } else {
            c.identity += line;
        }
    }
    if (!sawPart || c.identity.rfind("# tracking sweep ", 0) != 0) {
        c.error = "it is not a sweep file of this tool";
        return c;
    }
    // Rows up to the end line; a row cut short by a stop is not counted.
    c.rowsAt = c.rowsEnd = at;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) break;
        if (text[at] == '#') {
            c.complete = text.compare(at, std::string::npos, endLine(c.rows)) == 0 && c.rows == c.last - c.first;
            break;
        }
        // The class is the field after the axes'.
        std::size_t from = at;
        for (std::size_t i = 0; i < axes && from < end; ++i) from = text.find(',', from) + 1;
        const std::size_t to = text.find(',', from);
        if (from > at && to < end) {
            const std::string cls = text.substr(from, to - from);
            for (int o = 0; o < 4; ++o) {
                if (cls == name(static_cast<Outcome>(o))) ++c.classes[o];
            }
        }
        ++c.rows;
        at = end + 1;
        c.rowsEnd = at;
    }
    return c;
}

Joined join(const std::vector<std::string> &paths)
{
    auto refuse = [](std::string message) { return Joined{std::move(message), ""}; };
    if (paths.empty()) return refuse("name the parts to join");
    std::vector<std::string> texts;
    std::vector<Contents> parts;
    for (const std::string &path : paths) {
        texts.emplace_back();
        if (!tool::readFile(path, &texts.back())) return refuse("cannot read " + path + ": " + std::strerror(errno));
        parts.push_back(read(texts.back()));
        const Contents &c = parts.back();
        if (!c.error.empty()) return refuse(path + " is not a sweep part: " + c.error);
        if (c.identity != parts[0].identity || c.n != parts[0].n || c.total != parts[0].total) {
            const std::string what = difference(c.identity, parts[0].identity, paths[0]);
            return refuse(path + " is from another sweep than " + paths[0] + " (" +
                          (what.empty() ? "its number of parts or points differs" : what) + ")");
        }
        std::size_t first = 0, last = 0;
        if (c.n >= 1 && c.k >= 1 && c.k <= c.n) part(c.total, c.k, c.n, &first, &last);
        if (c.k < 1 || c.k > c.n || c.first != first || c.last != last) {
            return refuse(path + " says it is part " + std::to_string(c.k) + "/" + std::to_string(c.n) +
                          " but does not hold that part's points");
        }
        if (!c.complete) {
            return refuse(path + " is incomplete: " + std::to_string(c.rows) + " of its " + std::to_string(c.last - c.first) +
                          " rows and no end line (still running, stopped, or cut)");
        }
    }
    const int n = parts[0].n;
    std::vector<int> byPart(static_cast<std::size_t>(n) + 1, -1);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        int &seen = byPart[static_cast<std::size_t>(parts[i].k)];
        if (seen >= 0) {
            return refuse(paths[static_cast<std::size_t>(seen)] + " and " + paths[i] + " are both part " +
                          std::to_string(parts[i].k) + "/" + std::to_string(n));
        }
        seen = static_cast<int>(i);
    }
    std::string missing;
    for (int k = 1; k <= n; ++k) {
        if (byPart[static_cast<std::size_t>(k)] < 0) missing += (missing.empty() ? "" : ", ") + std::to_string(k) + "/" + std::to_string(n);
    }
    if (!missing.empty()) {
        const bool one = missing.find(',') == std::string::npos;
        return refuse((one ? "part " : "parts ") + missing + (one ? " is" : " are") + " missing");
    }

    // The whole sweep's header is the parts' identity with the part line of 1/1.
    const Contents &one = parts[0];
    char partLine[128];
    std::snprintf(partLine, sizeof partLine, kPartLine, 1, 1, std::size_t{1}, one.total, one.total);
    const std::string &t0 = texts[0];
    const std::size_t partAt = t0.find("\n# part ") + 1;
    const std::size_t partEnd = t0.find('\n', partAt) + 1;
    Joined joined{"", t0.substr(0, partAt) + partLine + t0.substr(partEnd, one.rowsAt - partEnd)};
    for (int k = 1; k <= n; ++k) {
        const std::size_t i = static_cast<std::size_t>(byPart[static_cast<std::size_t>(k)]);
        joined.text += texts[i].substr(parts[i].rowsAt, parts[i].rowsEnd - parts[i].rowsAt);
    }
    joined.text += endLine(one.total);
    return joined;
}

} // namespace sweep
