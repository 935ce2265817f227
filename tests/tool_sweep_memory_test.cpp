// A sweep's memory does not grow with its grid: running it, joining its parts and going on from
// its kept rows take about what a grid of 100 points takes, on a grid of 200,000.

#include "tool_support.h"

#include <cstdlib>

namespace {

using namespace tool_test;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

struct Measured {
    int status;
    double peakKb; // the largest resident set the process had, as its summary says
};

// The tool run with `args`, its exit status and the peak memory its summary gives. (The kernel's
// account of a child, wait4's, would count the pages this process shares with it before the exec.)
Measured measure(const std::string &args)
{
    const ToolRun r = runToolAgain(args);
    const std::size_t at = r.output.find(", peak memory ");
    EXPECT_NE(at, std::string::npos) << r.output;
    return {r.status, at == std::string::npos ? 0.0 : std::atof(r.output.c_str() + at + 14)};
}

// What each step of a sweep took at its peak: run in two parts, joined, gone on from after a stop
// that kept every row (the joined file without its end line, as a kill just before it leaves); and
// the whole run on another number of threads, which gives the same bytes.
struct Peaks {
    double run = 0, join = 0, resume = 0;
};

Peaks sweepOf(int thetas, int speeds)
{
    const std::string grid = "--end 0.2 --window 0.1 sweep --theta-count " + std::to_string(thetas) + " --speed-count " +
                             std::to_string(speeds) + " --speed-min 0.5 --threads 4";
    Peaks peaks;
    std::vector<std::string> parts;
    for (int k = 1; k <= 2; ++k) {
        parts.push_back("tool_test_memory_" + std::to_string(k) + ".csv");
        std::remove(parts.back().c_str());
        std::remove((parts.back() + ".partial").c_str());
        const Measured m = measure(grid + " --part " + std::to_string(k) + "/2 --csv " + parts.back());
        EXPECT_EQ(m.status, 0) << parts.back();
        peaks.run = std::max(peaks.run, m.peakKb);
    }
    std::remove(kCsv.c_str());
    const Measured joined = measure("join " + parts[1] + " " + parts[0]);
    EXPECT_EQ(joined.status, 0);
    peaks.join = joined.peakKb;

    const std::string whole = csvText(), endLine = "# complete: " + std::to_string(thetas * speeds) + " points\n";
    EXPECT_EQ(whole.substr(whole.size() - endLine.size()), endLine);
    std::ofstream(kCsv + ".partial") << whole.substr(0, whole.size() - endLine.size());
    std::remove(kCsv.c_str());
    const Measured resumed = measure(grid);
    EXPECT_EQ(resumed.status, 0);
    peaks.resume = resumed.peakKb;
    EXPECT_EQ(csvText(), whole) << "the file gone on from differs from the joined one";

    // Run whole on another number of threads, through a window of points that wraps many times: the
    // same bytes.
    std::remove(kCsv.c_str());
    const std::string seven = grid.substr(0, grid.rfind(" --threads")) + " --threads 7";
    EXPECT_EQ(runTool(seven).status, 0);
    EXPECT_EQ(csvText(), whole) << "7 threads against 4";
    for (const std::string &part : parts) std::remove(part.c_str());
    return peaks;
}

// 200,000 rows are some 22 MB of text and 11 MB of points: a step that holds either shows here.
TEST(TrackingTool, ASweepsMemoryDoesNotGrowWithItsGrid)
{
    // Under a sanitizer, a grid that still wraps the window a few times, its bytes checked; its
    // memory is not judged.
    const Peaks small = sweepOf(10, 10), large = kSanitized ? sweepOf(120, 100) : sweepOf(500, 400);
    if (kSanitized) GTEST_SKIP() << "a sanitizer's own memory (its quarantine of freed blocks) grows with the runs";
    constexpr double kFactor = 1.5;
    const struct {
        const char *step;
        double small, large;
    } steps[] = {{"run", small.run, large.run}, {"join", small.join, large.join}, {"resume", small.resume, large.resume}};
    for (const auto &s : steps) {
        SCOPED_TRACE(s.step);
        ASSERT_GT(s.small, 0.0);
        EXPECT_LE(s.large, kFactor * s.small) << s.large << " KB on 200,000 points against " << s.small << " KB on 100";
    }
}

} // namespace
