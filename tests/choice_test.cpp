// The automatic choice judged by what it is for: on the cases below it picks the method that runs
// the scenario in the fewest instructions (callgrind counts them, whatever the load). On a
// constant-speed path the rule fitted to the figure of eight alone picked Bulirsch-Stoer on the
// 0.005 s grid, where Dormand-Prince's long steps win by a quarter. (On the 0.05 s grid it picked
// Adams-Bashforth-Moulton at twice the count; Dormand-Prince and Bulirsch-Stoer are within 1 % of
// each other there, too near to be a case.)
//
// And at equal error, as the bench judges it: on the 0.005 s grid with the poles at -6, or at -0.5,
// the rule that scaled Bulirsch-Stoer as Dormand-Prince picked it where its error is 15 to 30 times
// Dormand-Prince's at the same tolerance, and Dormand-Prince reached that error in a quarter to a
// half fewer instructions; with the poles -0.3, -0.6, -1, a rule that asked only the fastest of them
// likewise (Bulirsch-Stoer at 1e-9, 1.3 times Dormand-Prince's instructions at its error). On -0.5
// the case is at 1e-9, where the count and the time agree: at 1e-10 they part (Bulirsch-Stoer 1.25
// times Dormand-Prince's instructions at its error, while in thread CPU time Dormand-Prince there
// is 1.25 times the fastest, Bulirsch-Stoer about 1.09), because Bulirsch-Stoer's own arithmetic, 70 %
// of its instructions, retires some 15 % more of them a microsecond than Dormand-Prince's
// evaluations and their sines and cosines (8.7 to 9.2 against 7.7 to 8.0 million a millisecond, the
// same runs timed and counted). With a force limit of 400 N, met for 30 of the 40 s, Bulirsch-Stoer takes
// 1.3 times Dormand-Prince's instructions at equal error: a choice that took it with any limit the
// path stays within, not asking whether the path does, is wrong there. (With limits the path stays
// within, 1000 N and 1500 N m, Bulirsch-Stoer is the faster in thread CPU time by a quarter but
// within 1.15 of Dormand-Prince in instructions either way: no case for a count.)
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "methods.h"
#include "scenario.h"

namespace {

// The instructions of one run (the loading and set-up left out), or 0 where it did not run; options:
// choice_run's own after the tolerance (poles=, force=, torque=, xy=).
unsigned long long instructions(const std::string &method, const std::string &reference, double step, double tolerance,
                                const std::string &options = "")
{
    const std::string out = "choice_test." + method + ".callgrind";
    std::ostringstream command;
    command << "valgrind --tool=callgrind --callgrind-out-file=" << out << " --toggle-collect='tracking::run(*ClosedLoop*' "
            << CHOICE_RUN << " . " << method << " " << reference << " " << step << " " << tolerance;
    if (!options.empty()) command << " " << options;
    command << " > /dev/null 2>&1";
    if (std::system(command.str().c_str()) != 0) return 0;
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("summary: ", 0) == 0) return std::stoull(line.substr(9));
    }
    return 0;
}

std::vector<double> readXY(const std::string &path)
{
    std::ifstream in(path);
    std::vector<double> xy;
    for (double v; in >> v;) xy.push_back(v);
    return xy;
}

// The largest difference of two runs' positions; infinite where their rows differ in number.
double largestDifference(const std::vector<double> &a, const std::vector<double> &b)
{
    if (a.size() != b.size() || a.empty()) return INFINITY;
    double worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

// The instructions a curve of (error, instructions) needs for this error or better: its cheapest
// point at least as exact, log-log between the neighbours of its front; infinite below its best.
double instructionsAt(std::vector<std::pair<double, double>> curve, double error)
{
    std::sort(curve.begin(), curve.end());
    std::vector<std::pair<double, double>> front;
    for (const auto &p : curve) {
        if (front.empty() || p.second < front.back().second) front.push_back(p);
    }
    if (front.empty() || error < front[0].first) return INFINITY;
    for (std::size_t k = 0; k + 1 < front.size(); ++k) {
        const auto [e0, n0] = front[k];
        const auto [e1, n1] = front[k + 1];
        if (e0 <= error && error <= e1) {
            const double x = std::log(error / e0) / std::log(e1 / e0);
            return std::exp(std::log(n0) + x * std::log(n1 / n0));
        }
    }
    return front.back().second;
}

TEST(Choice, PicksTheMethodOfFewestInstructions)
{
#if !defined(__OPTIMIZE__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the choice is fitted to an optimised build's costs, counted without a sanitizer";
#endif
    if (std::system("valgrind --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "valgrind is not installed";
    struct Case {
        const char *reference;
        tracking::PathKind kind;
        double step, tolerance;
    };
    const Case cases[] = {
        {"line", tracking::PathKind::line, 0.005, 1e-10},
        {"lissajous", tracking::PathKind::lissajous, 0.05, 1e-10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.reference << " every " << c.step << " s at " << c.tolerance);
        tracking::Scenario o;
        o.reference.kind = c.kind;
        o.outputStep = c.step;
        o.relTol = o.absTol = c.tolerance;
        std::string fastest;
        unsigned long long least = 0;
        for (const char *method : {"dopri5", "bulirsch-stoer", "adams-bashforth-moulton"}) {
            const unsigned long long n = instructions(method, c.reference, c.step, c.tolerance);
            ASSERT_GT(n, 0u) << method << " did not run";
            std::printf("  %s every %g s: %s %llu instructions\n", c.reference, c.step, method, n);
            if (fastest.empty() || n < least) {
                fastest = method;
                least = n;
            }
        }
        EXPECT_EQ(tracking::name(tracking::chosen(o)), fastest);
    }
}

// choice_run's options for the poles of all six, the limits and the controller's mass and inertia
// (infinite limits and NaN masses left out): a case states each once, as the scenario's fields.
std::string choiceRunOptions(const tracking::Poles &poles, double force = INFINITY, double torque = INFINITY, double mass = NAN,
                             double inertia = NAN)
{
    const auto text = [](double v) {
        char digits[32];
        const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
        return std::string(digits, end);
    };
    std::string out = "poles=";
    for (std::size_t i = 0; i < poles.size(); ++i) out += (i ? "," : "") + text(poles[i].real());
    if (!std::isinf(force)) out += " force=" + text(force);
    if (!std::isinf(torque)) out += " torque=" + text(torque);
    if (!std::isnan(mass)) out += " mass=" + text(mass);
    if (!std::isnan(inertia)) out += " inertia=" + text(inertia);
    return out;
}

TEST(Choice, WithinTheGoalOfTheFewestInstructionsAtEqualError)
{
#if !defined(__OPTIMIZE__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the choice is fitted to an optimised build's costs, counted without a sanitizer";
#endif
    if (std::system("valgrind --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "valgrind is not installed";
    struct Case {
        tracking::Poles poles; // of both axes
        double force, torque, step;
        int exponent; // the tolerance is 10^-exponent
        double mass = NAN, inertia = NAN; // the controller's (NaN: the plant's)
        const char *reference = "lissajous"; // choice_run's
    };
    const double none = INFINITY;
    const Case cases[] = {
        {{-6, -6, -6}, none, none, 0.005, 8},
        {{-0.5, -0.5, -0.5}, none, none, 0.005, 9},
        // Where Bulirsch-Stoer at the tolerance asked leaves an error far above it (2.8e-9 m at
        // 1e-10), run a decade tighter it is the cheapest at equal error; at the tolerance asked it
        // took 1.25 times Dormand-Prince's instructions at its error.
        {{-0.5, -0.5, -0.5}, none, none, 0.005, 10},
        // The slowest pole, not the fastest, is the one far from the default's.
        {{-0.3, -0.6, -1}, none, none, 0.005, 9},
        // A force limit the path asks more of, met for most of the run.
        {{-2, -2, -2}, 400, none, 0.005, 10},
        // A controller that assumes less mass than the plant's: Bulirsch-Stoer, fitted to the default
        // at 1e-8, takes twice its steps there and 1.19 times Dormand-Prince's instructions at equal
        // error.
        {{-2, -2, -2}, none, none, 0.005, 8, 1200, 3000},
        // The same on the 0.01 s grid, where Bulirsch-Stoer's start for the default is 1e-8.
        {{-2, -2, -2}, none, none, 0.01, 8, 1200, 3000},
        // On a circle Bulirsch-Stoer is dearer by less than on the figure of eight (1.04 times
        // Dormand-Prince's instructions at equal error at 1e-8, against 1.20), and faster in time
        // there, but a decade looser it still takes 1.3 times them.
        {{-2, -2, -2}, none, none, 0.005, 7, NAN, NAN, "circle"},
    };
    for (const Case &c : cases) {
        const std::string options = choiceRunOptions(c.poles, c.force, c.torque, c.mass, c.inertia);
        SCOPED_TRACE(testing::Message() << c.reference << ", " << options << " every " << c.step << " s at 1e-" << c.exponent);
        tracking::Scenario o;
        o.poles = {c.poles, c.poles};
        o.maxForce = c.force;
        o.maxTorque = c.torque;
        o.controllerMass = c.mass;
        o.controllerInertia = c.inertia;
        o.outputStep = c.step;
        o.relTol = o.absTol = std::pow(10.0, -c.exponent);
        if (std::string(c.reference) == "circle") o.reference.kind = tracking::PathKind::circle;
        const tracking::Choice choice = tracking::choice(o);
        const std::string mine = tracking::name(choice.method);
        // The run of the choice: its method at the tolerance it runs it at, tighter than asked by its
        // factor (a power of ten).
        int ranExponent = c.exponent;
        for (double f = choice.tighter; f > 1.5; f /= 10) ++ranExponent;
        // The reference: Fehlberg 7(8) stepping to every output time at 1e-14, far below the errors
        // set against each other here (1e-10 and above).
        ASSERT_GT(instructions("fehlberg78", c.reference, c.step, 1e-14, options + " xy=choice_test.reference.xy"), 0u);
        const std::vector<double> reference = readXY("choice_test.reference.xy");
        double mineCount = 0, mineError = 0;
        std::vector<std::pair<std::string, std::vector<std::pair<double, double>>>> curves;
        // Adams-Bashforth-Moulton, held to the 0.005 s grid, takes 1.9 to 7 times Dormand-Prince's
        // instructions at these errors (8,000 steps and more): its curve is left out, and a choice of it
        // fails.
        for (const char *method : {"dopri5", "bulirsch-stoer"}) {
            std::vector<std::pair<double, double>> curve;
            for (int e = std::max(4, c.exponent - 3); e <= std::min(13, c.exponent + 2); ++e) {
                const unsigned long long n =
                    instructions(method, c.reference, c.step, std::pow(10.0, -e), options + " xy=choice_test.run.xy");
                ASSERT_GT(n, 0u) << method << " at 1e-" << e << " did not run";
                const double error = largestDifference(readXY("choice_test.run.xy"), reference);
                curve.emplace_back(error, static_cast<double>(n));
                if (method == mine && e == ranExponent) {
                    mineCount = static_cast<double>(n);
                    mineError = error;
                }
            }
            curves.emplace_back(method, curve);
        }
        ASSERT_GT(mineCount, 0) << "the choice " << mine << " is neither";
        double least = INFINITY;
        std::string fastest;
        for (const auto &[method, curve] : curves) {
            const double n = instructionsAt(curve, mineError);
            std::printf("  %s every %g s, at %.2g m: %s %.4g instructions\n", options.c_str(), c.step, mineError, method.c_str(), n);
            if (n < least) {
                least = n;
                fastest = method;
            }
        }
        EXPECT_LE(mineCount, 1.15 * least) << "the choice " << mine << " against " << fastest;
    }
}

} // namespace

// The automatic choice runs what it says it runs: where it takes Bulirsch-Stoer a decade tighter
// than asked, its rows are those of Bulirsch-Stoer given at that tolerance, to the bit, and not those
// at the tolerance asked; where it does not (the default's poles), those at the tolerance asked.
TEST(Choice, RunsItsMethodAtTheToleranceItChose)
{
    struct Case {
        double pole; // of all six
        double tolerance, ran; // asked, and run at
    };
    const Case cases[] = {
        {-0.5, 1e-10, 1e-11},
        {-2, 1e-9, 1e-9},
        // Not below 1e-12: at 1e-13 round-off leaves it less exact (6.1e-12 m against 3.6e-12 m).
        {-0.5, 1e-12, 1e-12},
    };
    const auto rows = [](const std::string &method, double tolerance, const std::string &options) {
        std::ostringstream command;
        command << CHOICE_RUN << " . " << method << " lissajous 0.005 " << tolerance << " " << options
                << " xy=choice_test.tighter.xy > /dev/null 2>&1";
        EXPECT_EQ(std::system(command.str().c_str()), 0) << command.str();
        return readXY("choice_test.tighter.xy");
    };
    for (const Case &c : cases) {
        const tracking::Poles poles{c.pole, c.pole, c.pole};
        const std::string options = choiceRunOptions(poles);
        SCOPED_TRACE(testing::Message() << options << " at " << c.tolerance);
        tracking::Scenario o;
        o.poles = {poles, poles};
        o.outputStep = 0.005;
        o.relTol = o.absTol = c.tolerance;
        ASSERT_EQ(tracking::chosen(o), tracking::Method::bulirschStoer);
        EXPECT_EQ(tracking::ranTolerance(c.tolerance, tracking::choice(o)), c.ran);
        const std::vector<double> automatic = rows("auto", c.tolerance, options);
        ASSERT_FALSE(automatic.empty());
        EXPECT_EQ(automatic, rows("bulirsch-stoer", c.ran, options));
        if (c.ran != c.tolerance) {
            EXPECT_NE(automatic, rows("bulirsch-stoer", c.tolerance, options));
        }
    }
}
