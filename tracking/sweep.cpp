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

std::string format(const char *pattern, double v)
{
    char b[40];
    std::snprintf(b, sizeof b, pattern, v);
    return b;
}

// The shortest of 15 or 17 digits that gives the value back.
std::string exact(double v)
{
    const std::string s = format("%.15g", v);
    return std::strtod(s.c_str(), nullptr) == v || std::isnan(v) ? s : format("%.17g", v);
}

} // namespace

std::string validate(const Grid &g, const tracking::Options &base)
{
    auto g6 = [](double v) { return format("%g", v); };
    auto finite = [](double v) { return std::isfinite(v); };
    if (!finite(g.thetaMin) || !finite(g.thetaMax) || g.thetaMin > g.thetaMax) {
        return "--theta-min and --theta-max must be finite with min <= max, not " + g6(g.thetaMin) + " and " +
               g6(g.thetaMax);
    }
    if (!finite(g.speedMin) || !finite(g.speedMax) || g.speedMin > g.speedMax) {
        return "--speed-min and --speed-max must be finite with min <= max, not " + g6(g.speedMin) + " and " +
               g6(g.speedMax);
    }
    if (g.thetaCount < 1 || g.thetaCount > 10000) return "--theta-count must be 1 to 10000, not " + std::to_string(g.thetaCount);
    if (g.speedCount < 1 || g.speedCount > 10000) return "--speed-count must be 1 to 10000, not " + std::to_string(g.speedCount);
    if (!(g.window >= 0 && g.window < base.endTime)) {
        return "--end " + g6(base.endTime) + " leaves no time in the tracking window, which starts at --window " +
               g6(g.window) + " s: give a later --end or an earlier --window";
    }
    return "";
}

std::size_t size(const Grid &g) { return static_cast<std::size_t>(g.thetaCount) * static_cast<std::size_t>(g.speedCount); }

void point(const Grid &g, std::size_t index, double *theta0, double *v0)
{
    const std::size_t n = static_cast<std::size_t>(g.speedCount), i = index / n, j = index % n;
    *theta0 = g.thetaMin + (g.thetaMax - g.thetaMin) * static_cast<double>(i) / static_cast<double>(g.thetaCount);
    // Both ends of the speeds exactly, the points between by one formula.
    if (g.speedCount == 1 || j == 0) *v0 = g.speedMin;
    else if (j + 1 == n) *v0 = g.speedMax;
    else *v0 = g.speedMin + (g.speedMax - g.speedMin) * static_cast<double>(j) / static_cast<double>(g.speedCount - 1);
}

void part(std::size_t total, int k, int n, std::size_t *first, std::size_t *last)
{
    const auto K = static_cast<std::size_t>(k), N = static_cast<std::size_t>(n);
    *first = total * (K - 1) / N;
    *last = total * K / N;
}

namespace {

tracking::Options startingAt(const tracking::Options &base, double window, double theta0, double v0)
{
    tracking::Options o = base;
    o.x0 = {theta0, base.x0[1], base.x0[2], v0, base.x0[4]};
    o.recordInputs = false;
    o.rows = false; // a class needs the figures alone, which are taken at the solver's steps
    o.errorFrom = window;
    return o;
}

Point classified(const tracking::Result &r, double theta0, double v0)
{
    if (!r.error.empty()) throw std::runtime_error(r.error);
    const tracking::Figures &f = r.figures;
    Point p{theta0, v0, Outcome::notConverged, NAN, f.minSpeed, f.finalError};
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
    if (f.hasPointsAfter && f.maxErrorAfter < kTracks) p.outcome = Outcome::tracks;
    return p;
}

} // namespace

Point classify(const tracking::Options &base, double window, double theta0, double v0)
{
    const tracking::Options o = startingAt(base, window, theta0, v0);
    if (std::string invalid = tracking::validate(o); !invalid.empty()) throw std::runtime_error(invalid);
    tracking::ClosedLoop loop(o);
    return classified(tracking::run(o, loop), theta0, v0);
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
                double theta0, v0;
                point(grid, i, &theta0, &v0);
                const tracking::Options o = startingAt(base, grid.window, theta0, v0);
                if (!loop) loop = std::make_unique<tracking::ClosedLoop>(o);
                bool abandoned = false;
                const tracking::Result r = tracking::run(o, *loop, {{}, [&](double) {
                                                                        abandoned = asked(kAbandon);
                                                                        return !abandoned;
                                                                    }});
                if (abandoned) break;
                const Point p = classified(r, theta0, v0);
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

const char kColumns[] = "theta0,v0,class,failure_time,min_speed,final_error\n";
const char kPartLine[] = "# part %d/%d: points %zu to %zu of %zu\n";
const char kEndLine[] = "# complete: %zu points\n";

} // namespace

std::string header(const Grid &g, const tracking::Options &b, int k, int n)
{
    // The method the runs use, as chosen for runs that keep no rows: an automatic choice is recorded
    // as what it chose.
    tracking::Options runs = b;
    runs.rows = false;
    std::size_t first, last;
    part(size(g), k, n, &first, &last);
    char partLine[128];
    std::snprintf(partLine, sizeof partLine, kPartLine, k, n, first + 1, last, size(g));
    return "# tracking sweep " TRACKING_VERSION ": the closed loop from each initial heading and speed, classified\n"
           "# grid: theta0 from " + exact(g.thetaMin) + " up to " + exact(g.thetaMax) + " (not included) in " +
           std::to_string(g.thetaCount) + " points, v0 from " + exact(g.speedMin) + " to " + exact(g.speedMax) +
           " in " + std::to_string(g.speedCount) + " points, headings outer\n"
           "# runs: --x0 theta0," + exact(b.x0[1]) + "," + exact(b.x0[2]) + ",v0," + exact(b.x0[4]) +
           " --jzz " + exact(b.Jzz) + " --m1 " + exact(b.m1) + " --rtol " + exact(b.relTol) + " --atol " +
           exact(b.absTol) + " --end " + exact(b.endTime) + " --max-steps " + exact(b.maxSteps) + " --method " +
           tracking::name(tracking::chosen(runs)) + "\n"
           "# classes: tracks when the largest position error after --window " + exact(g.window) +
           " s is below " + exact(kTracks) + " m; min_speed is the smallest |v| and final_error the position "
           "error where the run ended\n" +
           identityLines(b.blocks) + partLine + kColumns;
}

std::string rowText(const Point &p)
{
    char row[256];
    std::snprintf(row, sizeof row, "%.17g,%.17g,%s,%.17g,%.17g,%.17g\n", p.theta0, p.v0, name(p.outcome), p.failureTime,
                  p.minSpeed, p.finalError);
    return row;
}

void writeRow(std::FILE *out, const Point &p) { std::fputs(rowText(p).c_str(), out); }

std::string endLine(std::size_t points)
{
    char line[64];
    std::snprintf(line, sizeof line, kEndLine, points);
    return line;
}

Contents read(const std::string &text)
{
    Contents c;
    std::size_t at = 0;
    bool sawPart = false;
    // The header: comment lines, the part's among them, then the column names.
    for (;;) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            c.error = "it ends inside its header";
            return c;
        }
        const std::string line = text.substr(at, end + 1 - at);
        at = end + 1;
        if (line == kColumns) break;
        if (line[0] != '#') {
            c.error = "its header lacks the column names";
            return c;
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
    c.rowsEnd = at;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) break;
        if (text[at] == '#') {
            c.complete = text.compare(at, std::string::npos, endLine(c.rows)) == 0 && c.rows == c.last - c.first;
            break;
        }
        // The class is the third field.
        const std::size_t c1 = text.find(',', at), c2 = text.find(',', c1 + 1), c3 = text.find(',', c2 + 1);
        if (c3 < end) {
            const std::string cls = text.substr(c2 + 1, c3 - c2 - 1);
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
    Joined joined{"", t0.substr(0, partAt) + partLine + t0.substr(partEnd, t0.find(kColumns) - partEnd) + kColumns};
    for (int k = 1; k <= n; ++k) {
        const std::size_t i = static_cast<std::size_t>(byPart[static_cast<std::size_t>(k)]);
        const std::size_t rowsAt = texts[i].find(kColumns) + sizeof kColumns - 1;
        joined.text += texts[i].substr(rowsAt, parts[i].rowsEnd - rowsAt);
    }
    joined.text += endLine(one.total);
    return joined;
}

} // namespace sweep
