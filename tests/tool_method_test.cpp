// The automatic choice of method, judged by what it is for: on each case below the method it picks
// runs in fewer instructions than every other method, counted by callgrind (a count that does not
// depend on the machine's load). The rows are written alike by every method, so the count compares
// the solvers' work.
#include "tool_support.h"

#include <regex>

namespace {

using namespace tool_test;

[[maybe_unused]] const char *const kMethods[] = {"dopri5", "bulirsch-stoer", "adams-bashforth-moulton", "fehlberg78"};

// The method a run's summary names.
[[maybe_unused]] std::string methodOf(const std::string &summary)
{
    std::smatch m;
    static const std::regex line("\n  method +([a-z0-9-]+)( \\(auto\\))?\n");
    return std::regex_search(summary, m, line) ? m[1].str() + m[2].str() : "";
}

TEST(TrackingTool, TheAutomaticChoiceIsTheFastestMethod)
{
#ifndef TOOL_TEST_COUNT_INSTRUCTIONS
    GTEST_SKIP() << "a sanitizer's build is no measure of the methods' costs (and valgrind cannot run it)";
#else
    if (std::system("valgrind --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "valgrind is not installed";
    struct Row {
        const char *args, *why;
    };
    // Each pick here takes the fewest instructions by a margin (the least: 2.6 per cent, Dormand-
    // Prince over Adams-Bashforth-Moulton at 1e-5 on the 0.05 s grid; at 1e-6 the two are within
    // 0.1 per cent, though Dormand-Prince is 10 per cent faster in time); nearer the crossings the
    // rule predicts, it may miss by less.
    const Row table[] = {
        {"", "the default: a row every 0.05 s, tolerances 1e-10"},
        {"--rtol 1e-8 --atol 1e-8", "a row every 0.05 s, tolerances 1e-8"},
        {"--rtol 1e-5 --atol 1e-5", "a row every 0.05 s, tolerances 1e-5"},
        {"--rtol 1e-12 --atol 1e-12 --step 0.01", "a row every 0.01 s, tolerances 1e-12"},
        {"--rtol 1e-6 --atol 1e-6 --step 100", "rows too sparse to bind, tolerances 1e-6"},
        {"--rtol 1e-4 --atol 1e-4 --step 100", "rows too sparse to bind, tolerances 1e-4"},
        {"--rtol 1e-10 --atol 1e-4", "the looser tolerance sets the steps, with rows"},
        {"--rtol 1e-4 --atol 1e-10 --step 100", "the looser tolerance sets the steps, without rows"},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(std::string(row.args) + " (" + row.why + ")");
        const ToolRun automatic = runTool(row.args);
        ASSERT_EQ(automatic.status, 0) << automatic.output;
        const std::string picked = methodOf(automatic.output);
        ASSERT_EQ(picked.size() > 7 ? picked.substr(picked.size() - 7) : "", " (auto)") << automatic.output;
        // Each method counted under callgrind, the four at once, each into its own files.
        std::string command;
        for (const char *method : kMethods) {
            const std::string name = std::string("tool_test_") + method;
            command += "valgrind --tool=callgrind --callgrind-out-file=/dev/null " + std::string(TRACKING_TOOL) +
                       " --blocks . --csv " + name + ".csv " + row.args + " --method " + method + " > " + name + ".log 2>&1 & ";
        }
        ASSERT_EQ(std::system((command + "wait").c_str()), 0);
        std::string fastest, counts;
        unsigned long long least = ~0ull;
        for (const char *method : kMethods) {
            const std::string log = fileText(std::string("tool_test_") + method + ".log");
            EXPECT_EQ(methodOf(log), method) << "a method given is the method run\n" << log;
            std::smatch m;
            static const std::regex collected("Collected : ([0-9]+)");
            ASSERT_TRUE(std::regex_search(log, m, collected)) << log;
            const unsigned long long count = std::stoull(m[1].str());
            counts += "\n  " + std::string(method) + ": " + std::to_string(count) + " instructions";
            if (count < least) least = count, fastest = method;
        }
        EXPECT_EQ(picked, fastest + " (auto)") << counts;
    }
#endif
}

} // namespace
