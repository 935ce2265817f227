// The automatic choice judged by what it is for: on the cases below it picks the method that runs
// the scenario in the fewest instructions (callgrind counts them, whatever the load). On a
// constant-speed path the rule fitted to the figure of eight alone picked Bulirsch-Stoer on the
// 0.005 s grid, where Dormand-Prince's long steps win by a quarter. (On the 0.05 s grid it picked
// Adams-Bashforth-Moulton at twice the count; Dormand-Prince and Bulirsch-Stoer are within 1 % of
// each other there, too near to be a case.)
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "methods.h"
#include "scenario.h"

namespace {

// The instructions of one run (the loading and set-up left out), or 0 where it did not run.
unsigned long long instructions(const std::string &method, const std::string &reference, double step, double tolerance)
{
    const std::string out = "choice_test." + method + ".callgrind";
    std::ostringstream command;
    command << "valgrind --tool=callgrind --callgrind-out-file=" << out << " --toggle-collect='tracking::run(*ClosedLoop*' "
            << CHOICE_RUN << " . " << method << " " << reference << " " << step << " " << tolerance << " > /dev/null 2>&1";
    if (std::system(command.str().c_str()) != 0) return 0;
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("summary: ", 0) == 0) return std::stoull(line.substr(9));
    }
    return 0;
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

} // namespace
