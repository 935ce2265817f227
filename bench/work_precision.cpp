// The C++ half of the work-precision study: the reference solution, and time against tolerance for
// the engine with the two deliverables and for the same model as plain C++.
//
//     work_precision BLOCK_DIR OUT_DIR
//
// Writes OUT_DIR/reference.csv (t, X, Y at the 801 output times, from Odeint's Bulirsch-Stoer
// extrapolation at tolerance 1e-14: a method of another family and order than every one measured)
// and OUT_DIR/cpp.json: per tolerance, the fastest run of each implementation, its trajectory's X
// and Y at the output times and the engine's time over the baseline's pair by pair; the engine's
// fixed cost of loading and setting up the two files; the time per simulated second of runs over
// 40, 400 and 4000 s.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <boost/numeric/odeint.hpp>

#include "plain_model.h"
#include "tracking.h"

namespace {

using Clock = std::chrono::steady_clock;

// The fastest run of each, the runs taking turns (this machine's speed drifts over seconds, and a
// figure set against another should meet the same stretches): at least `minimum` rounds, and as
// many more as fit in about `budget` seconds.
std::vector<double> fastest(const std::vector<std::function<void()>> &runs, int minimum, double budget = 1.0)
{
    std::vector<double> best(runs.size(), INFINITY);
    double spent = 0;
    for (int k = 0; k < minimum || (spent < budget && k < 400); ++k) {
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const auto start = Clock::now();
            runs[i]();
            const double s = std::chrono::duration<double>(Clock::now() - start).count();
            best[i] = std::min(best[i], s);
            spent += s;
        }
    }
    return best;
}

std::vector<double> referenceXY(const tracking::Options &o, std::vector<double> *times)
{
    namespace odeint = boost::numeric::odeint;
    auto system = [&o](const tracking::State &z, tracking::State &dz, double t) { plain::closedLoop(o, z, dz, t); };
    tracking::State z = {o.x0[0], o.x0[1], o.x0[2], o.x0[3], o.x0[4], 0.0};
    *times = tracking::outputTimes(o);
    std::vector<double> xy;
    odeint::bulirsch_stoer_dense_out<tracking::State> stepper(1e-14, 1e-14);
    odeint::integrate_times(stepper, system, z, times->begin(), times->end(), 1e-3,
                            [&xy](const tracking::State &s, double) {
                                xy.push_back(s[1]);
                                xy.push_back(s[2]);
                            });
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

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: work_precision BLOCK_DIR OUT_DIR\n");
        return 2;
    }
    const std::string out = argv[2];
    tracking::Options base;
    base.blocks = argv[1];

    std::vector<double> times;
    const std::vector<double> ref = referenceXY(base, &times);
    if (FILE *f = std::fopen((out + "/reference.csv").c_str(), "w")) {
        std::fprintf(f, "t,X,Y\n");
        for (std::size_t i = 0; i < times.size(); ++i) std::fprintf(f, "%.17g,%.17g,%.17g\n", times[i], ref[2 * i], ref[2 * i + 1]);
        std::fclose(f);
    }

    FILE *json = std::fopen((out + "/cpp.json").c_str(), "w");
    if (!json) {
        std::perror("cpp.json");
        return 1;
    }
    // The fixed cost: loading both files and setting them up, once.
    const double fixed = fastest({[&] { tracking::ClosedLoop loop(base); }}, 20)[0];
    std::fprintf(json, "{\"fixed_seconds\": %.6g,\n \"points\": [\n", fixed);
    tracking::ClosedLoop loop(base);

    // Every tolerance's three runs (the engine on the loaded files, a whole engine run, plain C++),
    // each timed at its fastest. The rounds go over all tolerances, in a new order each, and the three
    // runs of a tolerance in a new order each time: this machine's quiet stretches come and go within
    // seconds, and each figure, set against another, should have had the same chance of meeting them.
    // They are rare, though (most runs take 1.6 to 1.9 times the fastest), and one may fall to one
    // implementation only; so the engine's cost over its baseline is also taken pair by pair, from
    // the two runs of a round, which meet the same state of the machine: the median of those ratios.
    struct Point {
        int exponent; // the tolerance is 10^-exponent
        tracking::Options options;
        tracking::Result result[3];
        double best[3] = {INFINITY, INFINITY, INFINITY};
        std::vector<double> ratios;
    };
    std::vector<Point> points;
    for (int e = 3; e <= 12; ++e) {
        Point p;
        p.exponent = e;
        p.options = base;
        p.options.relTol = p.options.absTol = std::pow(10.0, -e);
        points.push_back(p);
    }
    std::mt19937 order(1);
    const auto began = Clock::now();
    for (int round = 0; round < 15 || (std::chrono::duration<double>(Clock::now() - began).count() < 25.0 && round < 1000);
         ++round) {
        std::vector<std::size_t> tolerances(points.size());
        for (std::size_t i = 0; i < tolerances.size(); ++i) tolerances[i] = i;
        std::shuffle(tolerances.begin(), tolerances.end(), order);
        for (std::size_t i : tolerances) {
            Point &p = points[i];
            int which[3] = {0, 1, 2};
            std::shuffle(which, which + 3, order);
            double seconds[3];
            for (int w : which) {
                const auto start = Clock::now();
                if (w == 0) p.result[0] = tracking::run(p.options, loop);
                else if (w == 1) p.result[1] = tracking::run(p.options);
                else p.result[2] = plain::run(p.options);
                seconds[w] = std::chrono::duration<double>(Clock::now() - start).count();
                p.best[w] = std::min(p.best[w], seconds[w]);
            }
            p.ratios.push_back(seconds[0] / seconds[2]);
        }
    }

    bool firstPoint = true;
    for (const Point &p : points) {
        const tracking::Options &o = p.options;
        const int e = p.exponent;
        const tracking::Result &engineResult = p.result[0], &plainResult = p.result[2];
        const double engine = p.best[0], whole = p.best[1], plainSeconds = p.best[2];
        std::vector<double> ratios = p.ratios;
        std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
        const double pairedRatio = ratios[ratios.size() / 2];
        if (!plainResult.failure.empty()) {
            std::fprintf(stderr, "work_precision: the plain run at tolerance 1e-%d failed: %s\n", e, plainResult.failure.c_str());
            return 1;
        }
        if (!engineResult.failure.empty() || !engineResult.error.empty()) {
            std::fprintf(stderr, "work_precision: the engine's run at tolerance 1e-%d failed: %s%s\n", e,
                         engineResult.error.c_str(), engineResult.failure.c_str());
            return 1;
        }
        std::vector<double> engineXY, plainXY;
        for (const tracking::Row &row : engineResult.rows) {
            engineXY.push_back(row.z[1]);
            engineXY.push_back(row.z[2]);
        }
        for (const tracking::Row &row : plainResult.rows) {
            plainXY.push_back(row.z[1]);
            plainXY.push_back(row.z[2]);
        }
        std::fprintf(json,
                     "%s  {\"tolerance\": %.3g, \"engine_seconds\": %.6g, \"engine_whole_seconds\": %.6g, "
                     "\"plain_seconds\": %.6g, \"engine_over_plain_paired\": %.6g, \"rounds\": %zu, \"engine_steps\": %zu, "
                     "\"plain_steps\": %zu,\n   \"engine_xy\": %s,\n   \"plain_xy\": %s}",
                     firstPoint ? "" : ",\n", o.relTol, engine, whole, plainSeconds, pairedRatio, p.ratios.size(), engineResult.steps,
                     plainResult.steps, list(engineXY).c_str(), list(plainXY).c_str());
        firstPoint = false;
        std::fprintf(stderr, "tolerance 1e-%d: engine %.3g s, plain %.3g s, pair by pair %.3gx\n", e, engine, plainSeconds,
                     pairedRatio);
    }
    std::fprintf(json, "\n],\n \"growth\": [");
    // How cost grows: 40, 400 and 4000 s simulated on the loaded blocks. This machine's speed changes
    // by up to a factor 2 for seconds at a time, so the fastest of short runs would catch one fast
    // stretch while a long run averages over several. Each length instead runs the same simulated
    // time in every round (100 x 40 s, 10 x 400 s, 1 x 4000 s), the runs of a round shuffled
    // together, and its figure is its total time over its total simulated time.
    const double lengths[3] = {40, 400, 4000};
    const int perRound[3] = {100, 10, 1};
    double spent[3] = {0, 0, 0}, simulated[3] = {0, 0, 0};
    std::mt19937 shuffle(2);
    for (int round = 0; round < 10; ++round) {
        std::vector<int> runs;
        for (int k = 0; k < 3; ++k) runs.insert(runs.end(), perRound[k], k);
        std::shuffle(runs.begin(), runs.end(), shuffle);
        for (int k : runs) {
            tracking::Options o = base;
            o.endTime = lengths[k];
            const auto start = Clock::now();
            const tracking::Result r = tracking::run(o, loop);
            spent[k] += std::chrono::duration<double>(Clock::now() - start).count();
            simulated[k] += lengths[k];
            if (!r.failure.empty() || !r.error.empty()) {
                std::fprintf(stderr, "work_precision: the %g s run failed: %s%s\n", lengths[k], r.error.c_str(),
                             r.failure.c_str());
                return 1;
            }
        }
    }
    for (int k = 0; k < 3; ++k) {
        std::fprintf(json, "%s{\"simulated_seconds\": %g, \"seconds_per_simulated_second\": %.6g}", k ? ", " : "",
                     lengths[k], spent[k] / simulated[k]);
    }
    std::fprintf(json, "]}\n");
    std::fclose(json);
    return 0;
}
