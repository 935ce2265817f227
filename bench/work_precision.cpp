// The C++ half of the work-precision study: the reference solution, and time against tolerance for
// each of the engine's methods on the two deliverables, for the default through whole engine runs
// and for the default's plain C++ baseline.
//
//     work_precision BLOCK_DIR OUT_DIR
//     work_precision BLOCK_DIR OUT_DIR --rule   (the automatic choice's runs alone, in OUT_DIR/rule.json)
//
// Writes OUT_DIR/reference.csv (t, X, Y at the 801 output times) and OUT_DIR/cpp.json: per method
// and tolerance, the time of every round, the steps and the trajectory's X and Y at the output times;
// the reference's check; the engine's fixed cost of loading and setting up the two files; the time
// per simulated second of runs over 40, 400 and 4000 s; and what the automatic choice is made from.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <boost/numeric/odeint.hpp>

#include "plain_model.h"
#include "tool_io.h"
#include "measures.h"
#include "tracking.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(const std::function<void()> &run)
{
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The closed loop in exact arithmetic's form (not the blocks' groupings), in any precision: the
// reference is the solution of the model, not of its double rounding.
template <typename T>
void exactLoop(const std::array<T, 6> &z, std::array<T, 6> &dz, T t)
{
    using std::cos;
    using std::sin;
    const T c = cos(z[0]), s = sin(z[0]), v = z[3], w = z[4], a = z[5];
    const T dX = c * v, dY = s * v, ddX = c * a - s * v * w, ddY = c * v * w + s * a;
    const T A = T(2) / 10, B = T(4) / 10;
    const T rX[4] = {10 * sin(A * t), 10 * A * cos(A * t), -10 * A * A * sin(A * t), -10 * A * A * A * cos(A * t)};
    const T rY[4] = {5 * sin(B * t), 5 * B * cos(B * t), -5 * B * B * sin(B * t), -5 * B * B * B * cos(B * t)};
    const T u0 = rX[3] + 6 * (rX[2] - ddX) + 12 * (rX[1] - dX) + 8 * (rX[0] - z[1]);
    const T u1 = rY[3] + 6 * (rY[2] - ddY) + 12 * (rY[1] - dY) + 8 * (rY[0] - z[2]);
    dz = {w, c * v, s * v, a, (c * u1 - s * u0 - 2 * w * a) / v, w * w * v + c * u0 + s * u1};
}

// X and Y at the output times, by Fehlberg 7(8) in long double (x87 extended: 64-bit significands)
// with `split` equal steps between output times. No method measured runs in this precision, and at
// these steps its truncation error is far below the rounding of long double.
std::vector<long double> referenceXY(const tracking::Scenario &o, const std::vector<double> &times, int split)
{
    using L = long double;
    using State = std::array<L, 6>;
    namespace odeint = boost::numeric::odeint;
    odeint::runge_kutta_fehlberg78<State, L, State, L> stepper;
    State z = {o.x0[0], o.x0[1], o.x0[2], o.x0[3], o.x0[4], 0};
    std::vector<L> xy;
    for (std::size_t i = 0;; ++i) {
        xy.push_back(z[1]);
        xy.push_back(z[2]);
        if (i + 1 == times.size()) break;
        const L t0 = times[i], h = (L(times[i + 1]) - t0) / split;
        for (int k = 0; k < split; ++k) stepper.do_step(exactLoop<L>, z, t0 + k * h, h);
    }
    return xy;
}

std::string list(const std::vector<double> &v)
{
    std::string s = "[";
    char b[32];
    for (std::size_t i = 0; i < v.size(); ++i) {
        std::snprintf(b, sizeof b, "%s%.17g", i ? "," : "", v[i]);
        s += b;
    }
    return s + "]";
}

bool failed(const tracking::Result &r, const char *what, double tolerance)
{
    if (r.error.empty() && r.failure.empty()) return false;
    std::fprintf(stderr, "work_precision: %s at tolerance %g failed: %s%s\n", what, tolerance, r.error.c_str(), r.failure.c_str());
    return true;
}

// What the automatic choice is judged by: every method's steps, time (thread CPU time, one run in
// each of kRuleRuns rounds) and largest position error at the output times (against the reference on
// that grid) on the loaded files, at each output grid and tolerance. Grid 0 is a sweep's run: no rows,
// the methods without dense output stepping freely, no error taken. Each round runs every grid once,
// in a new order, and within a grid every tolerance and method once, in a new order: the runs set
// against each other (across tolerances too, at equal error) met the same state of the machine, and
// a case's rounds are spread over the whole measurement, so that a busy stretch of the machine meets
// one of them, not all.
const tracking::Method kCandidates[] = {tracking::Method::dopri5, tracking::Method::fehlberg78,
                                        tracking::Method::bulirschStoer, tracking::Method::adamsBashforthMoulton};
constexpr int kCandidateCount = 4, kRuleRuns = 15;
const double kRuleGrids[] = {0.05, 0.01, 0.005, 0};

struct Rule {
    double grid, tolerance;
    const char *chosen;
    double steps[kCandidateCount], error[kCandidateCount];
    std::vector<double> rounds[kCandidateCount];
};

std::vector<Rule> measureRule(const tracking::Scenario &base, tracking::ClosedLoop &loop)
{
    std::vector<Rule> rules;
    std::mt19937 shuffle(3);
    struct Grid {
        tracking::Scenario options;
        std::vector<long double> reference;
        std::vector<std::pair<std::size_t, int>> order; // (rule, method)
    };
    std::vector<Grid> grids;
    for (double grid : kRuleGrids) {
        Grid g{base, {}, {}};
        tracking::Scenario &o = g.options;
        o.rows = grid > 0;
        if (o.rows) o.outputStep = grid;
        if (o.rows) g.reference = referenceXY(o, tracking::outputTimes(o), 8);
        for (int e = 3; e <= 12; ++e) {
            o.relTol = o.absTol = std::pow(10.0, -e);
            o.method = tracking::Method::automatic;
            Rule r{grid, o.relTol, tracking::name(tracking::chosen(o)), {}, {}, {}};
            for (int m = 0; m < kCandidateCount; ++m) {
                r.error[m] = NAN;
                g.order.emplace_back(rules.size(), m);
            }
            rules.push_back(r);
        }
        grids.push_back(g);
    }
    std::vector<std::size_t> gridOrder(grids.size());
    for (std::size_t i = 0; i < gridOrder.size(); ++i) gridOrder[i] = i;
    for (int k = 0; k < kRuleRuns; ++k) {
        std::shuffle(gridOrder.begin(), gridOrder.end(), shuffle);
        for (std::size_t gi : gridOrder) {
            Grid &g = grids[gi];
            tracking::Scenario o = g.options;
            std::shuffle(g.order.begin(), g.order.end(), shuffle);
            for (auto [i, m] : g.order) {
                Rule &r = rules[i];
                o.relTol = o.absTol = r.tolerance;
                o.method = kCandidates[m];
                tracking::Result result;
                r.rounds[m].push_back(cpuSeconds([&] { result = tracking::run(o, loop); }));
                if (failed(result, tracking::name(o.method), o.relTol)) return {};
                r.steps[m] = static_cast<double>(result.steps);
                if (o.rows && std::isnan(r.error[m])) {
                    const std::vector<double> xy = xyOf(result);
                    const std::vector<long double> &ref = g.reference;
                    double worst = xy.size() == ref.size() ? 0 : INFINITY;
                    for (std::size_t j = 0; j < xy.size() && j < ref.size(); ++j) {
                        worst = std::max(worst, static_cast<double>(std::fabs(xy[j] - ref[j])));
                    }
                    r.error[m] = worst;
                }
            }
        }
    }
    return rules;
}

void writeRule(std::FILE *f, const std::vector<Rule> &rules)
{
    std::fprintf(f, "[");
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const Rule &r = rules[i];
        std::fprintf(f, "%s\n  {\"grid\": %g, \"tolerance\": %.3g, \"chosen\": \"%s\"", i ? "," : "", r.grid, r.tolerance, r.chosen);
        for (int m = 0; m < kCandidateCount; ++m) {
            std::fprintf(f, ", \"%s\": {\"steps\": %g, \"seconds\": %.6g, \"rounds\": %s, \"error\": ",
                         tracking::name(kCandidates[m]), r.steps[m],
                         *std::min_element(r.rounds[m].begin(), r.rounds[m].end()), list(r.rounds[m]).c_str());
            if (std::isnan(r.error[m])) std::fprintf(f, "null}");
            else std::fprintf(f, "%.6g}", r.error[m]);
        }
        std::fprintf(f, "}");
    }
    std::fprintf(f, "]");
}

} // namespace

int main(int argc, char **argv)
{
    const bool ruleOnly = argc == 4 && std::string(argv[3]) == "--rule";
    if (argc != 3 && !ruleOnly) {
        std::fprintf(stderr, "usage: work_precision BLOCK_DIR OUT_DIR [--rule]\n");
        return 2;
    }
    const std::string out = argv[2];
    tracking::Scenario base;
    base.blocks = argv[1];
    if (ruleOnly) {
        tracking::ClosedLoop loop(base);
        const std::vector<Rule> rules = measureRule(base, loop);
        if (rules.empty()) return 1;
        tool::OutputFile json(out + "/rule.json");
        if (!json.error().empty()) {
            std::fprintf(stderr, "work_precision: %s\n", json.error().c_str());
            return 1;
        }
        writeRule(json.stream(), rules);
        std::fprintf(json.stream(), "\n");
        if (json.commit()) return 0;
        std::fprintf(stderr, "work_precision: %s\n", json.error().c_str());
        return 1;
    }

    // The reference, and its check: the same with twice the steps.
    const std::vector<double> times = tracking::outputTimes(base);
    const std::vector<long double> ref = referenceXY(base, times, 8), finer = referenceXY(base, times, 16);
    long double refCheck = 0;
    for (std::size_t i = 0; i < ref.size(); ++i) refCheck = std::max(refCheck, std::fabs(ref[i] - finer[i]));
    {
        tool::OutputFile f(out + "/reference.csv");
        if (!f.error().empty()) {
            std::fprintf(stderr, "work_precision: %s\n", f.error().c_str());
            return 1;
        }
        std::fprintf(f.stream(), "t,X,Y\n");
        for (std::size_t i = 0; i < times.size(); ++i) {
            std::fprintf(f.stream(), "%.17g,%.21Lg,%.21Lg\n", times[i], ref[2 * i], ref[2 * i + 1]);
        }
        if (!f.commit()) {
            std::fprintf(stderr, "work_precision: %s\n", f.error().c_str());
            return 1;
        }
    }

    // The fixed cost: loading both files and setting them up, once.
    double fixed = INFINITY;
    for (int k = 0; k < 20; ++k) fixed = std::min(fixed, seconds([&] { tracking::ClosedLoop loop(base); }));
    tracking::ClosedLoop loop(base);

    // Every tolerance's runs: each method of the engine on the loaded files, the default through a
    // whole engine run (loading included) and as plain C++. The rounds go over all of them in a new
    // order each: this machine's speed changes within seconds, and two figures set against each
    // other are judged on the two runs of the same round, which met the same state of the machine.
    enum Kind { dopri5, fehlberg78, bulirschStoer, adamsBashforthMoulton, automatic, whole, plainDefault, kinds };
    const char *kindNames[kinds] = {"dopri5",         "fehlberg78",      "bulirsch-stoer", "adams-bashforth-moulton",
                                    "auto",           "auto, whole run", "auto, plain C++"};
    struct Point {
        int exponent; // the tolerance is 10^-exponent
        Kind kind;
        tracking::Scenario options;
        tracking::Result result;
        std::vector<double> rounds;
    };
    std::vector<Point> points;
    for (int e = 3; e <= 13; ++e) {
        for (int k = 0; k < kinds; ++k) {
            Point p{e, static_cast<Kind>(k), base, {}, {}};
            p.options.relTol = p.options.absTol = std::pow(10.0, -e);
            const tracking::Method methods[] = {tracking::Method::dopri5, tracking::Method::fehlberg78,
                                                tracking::Method::bulirschStoer, tracking::Method::adamsBashforthMoulton};
            p.options.method = k < automatic ? methods[k] : tracking::Method::automatic;
            points.push_back(p);
        }
    }
    std::mt19937 order(1);
    std::vector<std::size_t> all(points.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    const auto began = Clock::now();
    tool::Progress progress("work-precision, rounds of every run for about");
    for (int round = 0; round < 15 || (std::chrono::duration<double>(Clock::now() - began).count() < 25.0 && round < 200);
         ++round) {
        std::shuffle(all.begin(), all.end(), order);
        for (std::size_t i : all) {
            Point &p = points[i];
            p.rounds.push_back(cpuSeconds([&] {
                if (p.kind == whole) p.result = tracking::run(p.options);
                else if (p.kind == plainDefault) p.result = plain::run(p.options);
                else p.result = tracking::run(p.options, loop);
            }));
        }
        progress.show(std::min(25.0, std::chrono::duration<double>(Clock::now() - began).count()), 25.0, "s");
    }
    progress.clear();
    for (const Point &p : points) {
        if (failed(p.result, kindNames[p.kind], p.options.relTol)) return 1;
    }

    const std::vector<Rule> rules = measureRule(base, loop);
    if (rules.empty()) return 1;

    // How cost grows: 40, 400 and 4000 s simulated on the loaded blocks, by the default. Each length
    // runs the same simulated time in every round (100 x 40 s, 10 x 400 s, 1 x 4000 s), the runs of
    // a round shuffled together, and its figure is its total time over its total simulated time: the
    // fastest of short runs would catch one fast stretch of the machine, a long run averages several.
    const double lengths[3] = {40, 400, 4000};
    const int perRound[3] = {100, 10, 1};
    double spent[3] = {0, 0, 0}, simulated[3] = {0, 0, 0};
    std::mt19937 shuffle(2);
    for (int round = 0; round < 10; ++round) {
        std::vector<int> runs;
        for (int k = 0; k < 3; ++k) runs.insert(runs.end(), perRound[k], k);
        std::shuffle(runs.begin(), runs.end(), shuffle);
        for (int k : runs) {
            tracking::Scenario o = base;
            o.endTime = lengths[k];
            tracking::Result r;
            spent[k] += cpuSeconds([&] { r = tracking::run(o, loop); });
            simulated[k] += lengths[k];
            if (failed(r, "a long run", o.relTol)) return 1;
        }
    }

    tool::OutputFile json(out + "/cpp.json");
    if (!json.error().empty()) {
        std::fprintf(stderr, "work_precision: %s\n", json.error().c_str());
        return 1;
    }
    std::FILE *f = json.stream();
    std::fprintf(f, "{\"fixed_seconds\": %.6g,\n \"reference\": {\"method\": \"Fehlberg 7(8) in long double, 8 equal steps "
                    "between output times\", \"check\": \"the same with 16\", \"difference_m\": %.6Lg},\n \"points\": [\n",
                 fixed, refCheck);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Point &p = points[i];
        std::fprintf(f, "%s  {\"kind\": \"%s\", \"method\": \"%s\", \"tolerance\": %.3g, \"steps\": %zu, \"evaluations\": %zu,\n"
                        "   \"rounds\": %s,\n   \"xy\": %s}",
                     i ? ",\n" : "", kindNames[p.kind], tracking::name(p.result.method), p.options.relTol, p.result.steps,
                     p.result.evaluations, list(p.rounds).c_str(), list(xyOf(p.result)).c_str());
    }
    std::fprintf(f, "\n],\n \"rule\": ");
    writeRule(f, rules);
    std::fprintf(f, ",\n \"growth\": [");
    for (int k = 0; k < 3; ++k) {
        std::fprintf(f, "%s{\"simulated_seconds\": %g, \"seconds_per_simulated_second\": %.6g}", k ? ", " : "", lengths[k],
                     spent[k] / simulated[k]);
    }
    std::fprintf(f, "]}\n");
    if (!json.commit()) {
        std::fprintf(stderr, "work_precision: %s\n", json.error().c_str());
        return 1;
    }
    return 0;
}
