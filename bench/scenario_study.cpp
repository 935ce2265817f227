// The methods and the automatic choice on the scenario kinds users run, at equal error: each scenario
// of a list (the tool's own options, one line each) on each output grid, every method at every
// tolerance, each run's largest position error at the output times against a tight reference of the
// same scenario and grid, and its thread CPU time in every round.
//
//     scenario_study BLOCK_DIR LIST OUT_JSON [ROUNDS]
//
// LIST: lines "KIND NAME OPTIONS...", # lines and blank lines skipped; the options are read by the
// tool's own parser, relative paths from the list's folder. A round runs every scenario and grid once,
// in a new order, and within each every tolerance and method once, in a new order: the runs that a
// figure sets against each other met the same state of the machine, and the rounds of one case are
// spread over the whole study, so that a busy stretch meets one round of it, not all.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "scenario_options.h"
#include "tool_io.h"
#include "measures.h"
#include "tracking.h"

namespace {

const tracking::Method kMethods[] = {tracking::Method::dopri5, tracking::Method::fehlberg78,
                                     tracking::Method::bulirschStoer, tracking::Method::adamsBashforthMoulton,
                                     tracking::Method::automatic};
const double kGrids[] = {0.05, 0.005};
// The methods run down to 1e-13, a decade past the tolerances judged, so that the automatic choice's
// error at 1e-12 still falls on the other curves.
constexpr int kLoosest = 4, kTightest = 13, kTightestJudged = 12;
// The reference: Fehlberg 7(8) at this tolerance stepping to every kReferenceSplit-th of an output
// step, checked against Bulirsch-Stoer at the same tolerance on the grid.
constexpr double kReferenceTolerance = 1e-15;
constexpr std::size_t kReferenceSplit = 5;

struct Case {
    std::string kind, name, options;
    tracking::Scenario scenario;
};

std::string resolved(const std::string &path, const std::string &folder)
{
    return path.empty() || path[0] == '/' ? path : folder + "/" + path;
}

// The list's scenarios, each read by the tool's parser; false with the line and the parser's message.
bool readList(const std::string &path, const std::string &blocks, std::vector<Case> *cases)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "scenario_study: cannot read the list %s\n", path.c_str());
        return false;
    }
    const std::string folder = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::istringstream words(line);
        std::vector<std::string> args;
        for (std::string w; words >> w;) args.push_back(w);
        if (args.empty() || args[0][0] == '#') continue;
        if (args.size() < 2) {
            std::fprintf(stderr, "scenario_study: %s:%d: a kind and a name are needed\n", path.c_str(), number);
            return false;
        }
        Case c{args[0], args[1], "", {}};
        for (std::size_t i = 2; i < args.size(); ++i) c.options += (i > 2 ? " " : "") + args[i];
        for (std::size_t i = 2; i + 1 < args.size(); ++i) {
            if (args[i] == "--table") args[i + 1] = resolved(args[i + 1], folder);
        }
        CLI::App app{"scenario"};
        tracking::ScenarioOptions options(app, c.scenario);
        std::vector<std::string> reversed(args.rbegin(), args.rend() - 2);
        try {
            app.parse(reversed);
        } catch (const CLI::ParseError &e) {
            std::fprintf(stderr, "scenario_study: %s:%d: %s\n", path.c_str(), number, e.what());
            return false;
        }
        if (std::string wrong = options.read(); !wrong.empty()) {
            std::fprintf(stderr, "scenario_study: %s:%d: %s\n", path.c_str(), number, wrong.c_str());
            return false;
        }
        c.scenario.blocks = blocks;
        c.scenario.rows = true;
        cases->push_back(c);
    }
    if (cases->empty()) std::fprintf(stderr, "scenario_study: the list %s has no scenario\n", path.c_str());
    return !cases->empty();
}

double largestDifference(const std::vector<double> &a, const std::vector<double> &b)
{
    if (a.size() != b.size()) return INFINITY;
    double worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

struct Point {
    tracking::Method method;
    int exponent; // the tolerance is 10^-exponent
    tracking::Method ran = tracking::Method::automatic;
    double ranTolerance = NAN; // the tolerance it ran at: for the automatic choice not always the one asked
    std::size_t steps = 0, evaluations = 0;
    double error = NAN;
    std::vector<double> rounds;
};

struct Study {
    const Case *scenario;
    double grid;
    tracking::Scenario options;
    std::vector<double> reference;
    double referenceCheck = 0;
    std::vector<Point> points;
};

std::string failure(const tracking::Result &r)
{
    return r.error.empty() && r.failure.empty() ? std::string() : r.error + r.failure;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: scenario_study BLOCK_DIR LIST OUT_JSON [ROUNDS]\n");
        return 2;
    }
    int rounds = 7;
    if (argc == 5) {
        char *end = nullptr;
        const long n = std::strtol(argv[4], &end, 10);
        if (*end != '\0' || n < 1 || n > 1000) {
            std::fprintf(stderr, "scenario_study: ROUNDS must be a whole number from 1 to 1000, not %s\n", argv[4]);
            return 2;
        }
        rounds = static_cast<int>(n);
    }
    std::vector<Case> cases;
    if (!readList(argv[2], argv[1], &cases)) return 1;
    tracking::ClosedLoop loop(cases[0].scenario);
    if (!loop.error().empty()) {
        std::fprintf(stderr, "scenario_study: %s\n", loop.error().c_str());
        return 1;
    }

    std::vector<Study> studies;
    for (const Case &c : cases) {
        for (double grid : kGrids) {
            Study s{&c, grid, c.scenario, {}, 0, {}};
            s.options.outputStep = grid;
            // The reference steps to every fifth of an output step: other steps than any method
            // measured takes, Fehlberg 7(8)'s own on the grid among them.
            tracking::Scenario ref = s.options;
            ref.relTol = ref.absTol = kReferenceTolerance;
            ref.method = tracking::Method::fehlberg78;
            ref.outputStep = grid / kReferenceSplit;
            tracking::Result fine = tracking::run(ref, loop);
            ref.outputStep = grid;
            ref.method = tracking::Method::bulirschStoer;
            const tracking::Result check = tracking::run(ref, loop);
            for (const tracking::Result *r : {static_cast<const tracking::Result *>(&fine), &check}) {
                if (!failure(*r).empty()) {
                    std::fprintf(stderr, "scenario_study: the reference of %s on %g s failed: %s\n", c.name.c_str(), grid,
                                 failure(*r).c_str());
                    return 1;
                }
            }
            std::vector<tracking::Row> kept;
            for (std::size_t k = 0; k < fine.rows.size(); k += kReferenceSplit) kept.push_back(fine.rows[k]);
            fine.rows = kept;
            s.reference = xyOf(fine);
            s.referenceCheck = largestDifference(s.reference, xyOf(check));
            for (tracking::Method m : kMethods) {
                const int tightest = m == tracking::Method::automatic ? kTightestJudged : kTightest;
                for (int e = kLoosest; e <= tightest; ++e) s.points.push_back(Point{m, e, tracking::Method::automatic, NAN, 0, 0, NAN, {}});
            }
            studies.push_back(s);
        }
    }

    std::mt19937 shuffle(5);
    std::vector<std::size_t> order(studies.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    tool::Progress progress("scenario study, rounds");
    for (int round = 0; round < rounds; ++round) {
        std::shuffle(order.begin(), order.end(), shuffle);
        for (std::size_t i : order) {
            Study &s = studies[i];
            std::vector<std::size_t> within(s.points.size());
            for (std::size_t k = 0; k < within.size(); ++k) within[k] = k;
            std::shuffle(within.begin(), within.end(), shuffle);
            for (std::size_t k : within) {
                Point &p = s.points[k];
                tracking::Scenario o = s.options;
                o.method = p.method;
                o.relTol = o.absTol = std::pow(10.0, -p.exponent);
                tracking::Result r;
                p.rounds.push_back(cpuSeconds([&] { r = tracking::run(o, loop); }));
                if (!failure(r).empty()) {
                    progress.clear();
                    std::fprintf(stderr, "scenario_study: %s on %g s by %s at %g failed: %s\n", s.scenario->name.c_str(),
                                 s.grid, tracking::name(p.method), o.relTol, failure(r).c_str());
                    return 1;
                }
                if (std::isnan(p.error)) {
                    p.error = largestDifference(xyOf(r), s.reference);
                    p.ran = r.method;
                    p.ranTolerance = tracking::ranTolerance(o.relTol, tracking::choice(o));
                    p.steps = r.steps;
                    p.evaluations = r.evaluations;
                }
            }
        }
        progress.show(round + 1, rounds, "");
    }
    progress.clear();

    tool::OutputFile json(argv[3]);
    if (!json.error().empty()) {
        std::fprintf(stderr, "scenario_study: %s\n", json.error().c_str());
        return 1;
    }
    std::FILE *f = json.stream();
    std::fprintf(f, "{\"rounds\": %d, \"reference\": \"Fehlberg 7(8) at %g, stepping to every %zu-th of an "
                    "output step; check: Bulirsch-Stoer at the same on the grid\",\n \"studies\": [",
                 rounds, kReferenceTolerance, kReferenceSplit);
    for (std::size_t i = 0; i < studies.size(); ++i) {
        const Study &s = studies[i];
        std::fprintf(f, "%s\n  {\"kind\": \"%s\", \"name\": \"%s\", \"options\": \"%s\", \"grid\": %g, \"reference_check_m\": %.6g,"
                        " \"points\": [",
                     i ? "," : "", s.scenario->kind.c_str(), s.scenario->name.c_str(), s.scenario->options.c_str(), s.grid,
                     s.referenceCheck);
        for (std::size_t k = 0; k < s.points.size(); ++k) {
            const Point &p = s.points[k];
            std::fprintf(f, "%s\n   {\"method\": \"%s\", \"ran\": \"%s\", \"tolerance\": 1e-%d, \"ran_tolerance\": %.6g, \"steps\": %zu, "
                            "\"evaluations\": %zu, \"error\": %.6g, \"rounds\": [",
                         k ? "," : "", tracking::name(p.method), tracking::name(p.ran), p.exponent, p.ranTolerance, p.steps,
                         p.evaluations, p.error);
            for (std::size_t r = 0; r < p.rounds.size(); ++r) std::fprintf(f, "%s%.6g", r ? "," : "", p.rounds[r]);
            std::fprintf(f, "]}");
        }
        std::fprintf(f, "]}");
    }
    std::fprintf(f, "]}\n");
    if (!json.commit()) {
        std::fprintf(stderr, "scenario_study: %s\n", json.error().c_str());
        return 1;
    }
    return 0;
}
