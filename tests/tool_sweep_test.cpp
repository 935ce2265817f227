// A sweep in parts: the parts join to the whole grid, and a stopped sweep goes on to the same bytes.

#include "tool_support.h"

namespace {

using namespace tool_test;

// The parts of a grid, run on other thread counts and joined in another order, give the whole
// grid's file; --csv given before `sweep` is the sweep's.
TEST(TrackingTool, SweepPartsJoinToTheWholeGrid)
{
    ASSERT_EQ(runTool(kGrid + " --threads 1 --csv tool_test_whole.csv").status, 0);
    const std::vector<std::string> parts = runParts(kGrid, "tool_test_part", 3);
    ASSERT_EQ(parts.size(), 3u);
    const ToolRun joined = runTool("join " + parts[2] + " " + parts[0] + " " + parts[1]);
    ASSERT_EQ(joined.status, 0) << joined.output;
    const std::string whole = fileText("tool_test_whole.csv");
    EXPECT_EQ(csvText(), whole);
    EXPECT_NE(whole.find("\n# part 1/1: points 1 to 6 of 6\ntheta0,v0,class"), std::string::npos) << whole;
    EXPECT_NE(whole.find(",0,singular,0,nan,"), std::string::npos) << whole; // v0 = 0: singular at once
    EXPECT_NE(whole.find(",2.5,tracks,"), std::string::npos) << whole;
    EXPECT_EQ(whole.substr(whole.size() - 21), "# complete: 6 points\n");

    // Parts that are not one whole sweep: named, and nothing written.
    std::ofstream("tool_test_cut.csv") << fileText(parts[1]).substr(0, fileText(parts[1]).size() - 30);
    const std::string second = fileText(parts[1]), endLine = "# complete: 2 points\n";
    ASSERT_EQ(second.substr(second.size() - endLine.size()), endLine);
    std::ofstream("tool_test_noend.csv") << second.substr(0, second.size() - endLine.size());
    std::remove("tool_test_other.csv");
    ASSERT_EQ(std::system((std::string(TRACKING_TOOL) + " --blocks . --csv tool_test_other.csv sweep --theta-count 3 "
                           "--speed-count 2 --speed-min 1 --part 2/3 > /dev/null").c_str()), 0);
    struct Row {
        std::string parts, message;
    };
    const Row refused[] = {
        {parts[0] + " " + parts[2], "part 2/3 is missing"},
        {parts[0], "parts 2/3, 3/3 are missing"},
        {parts[0] + " " + parts[1] + " " + parts[1] + " " + parts[2], parts[1] + " and " + parts[1] + " are both part 2/3"},
        {parts[0] + " " + parts[1] + " " + parts[2] + " " + parts[0], parts[0] + " and " + parts[0] + " are both part 1/3"},
        {parts[0] + " tool_test_noend.csv " + parts[2], "tool_test_noend.csv is incomplete: 2 of its 2 rows and no end line"},
        {parts[0] + " " + parts[1] + " " + parts[2] + " --csv ./" + parts[1], "the output ./" + parts[1] + " is the part " + parts[1]},
        {parts[0] + " tool_test_cut.csv " + parts[2], "tool_test_cut.csv is incomplete: 1 of its 2 rows"},
        {parts[0] + " tool_test_other.csv " + parts[2], "tool_test_other.csv is from another sweep than " + parts[0]},
        {parts[0] + " tool_test_whole.csv", "tool_test_whole.csv is from another sweep"},
        {parts[0] + " no_such_part.csv", "cannot read no_such_part.csv"},
        {parts[0] + " tool_test.log", "tool_test.log is not a sweep part"},
    };
    std::ofstream("tool_test.log") << "t,theta\n0,1\n";
    for (const Row &row : refused) {
        SCOPED_TRACE(row.parts);
        const ToolRun r = runTool("join " + row.parts);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find(row.message), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("nothing was written"), std::string::npos) << r.output;
        EXPECT_FALSE(present(kCsv));
    }
}

// A sweep over any option splits and joins as the default one does: a grid of one axis run whole on
// one thread, and in two parts on two threads each, joined, gives the same bytes.
TEST(TrackingTool, AOneAxisSweepJoinsFromItsParts)
{
    const std::string grid = "--end 31 sweep --vary max-torque=500:3000:5";
    ASSERT_EQ(runTool(grid + " --threads 1 --csv tool_test_whole.csv").status, 0);
    const std::vector<std::string> parts = runParts(grid, "tool_test_axis", 2);
    ASSERT_EQ(parts.size(), 2u);
    const ToolRun joined = runTool("join " + parts[1] + " " + parts[0]);
    ASSERT_EQ(joined.status, 0) << joined.output;
    const std::string whole = fileText("tool_test_whole.csv");
    EXPECT_EQ(csvText(), whole);
    EXPECT_NE(whole.find("\n# part 1/1: points 1 to 5 of 5\nmax-torque,class,"), std::string::npos) << whole;
    EXPECT_NE(whole.find("\n3000,tracks,"), std::string::npos) << whole;
}

// Stopped by a real signal part way, a sweep keeps its finished runs aside and says so; the same
// command goes on from them, and the finished file has the bytes of an uninterrupted run. An earlier
// file of the same name is named as not this run's.
TEST(TrackingTool, AnInterruptedSweepResumesToTheSameBytes)
{
    const std::string grid = "sweep --theta-count 24 --speed-count 10 --speed-min 0.5 --threads 2";
    ASSERT_EQ(runTool(grid + " --csv tool_test_whole.csv").status, 0);
    const std::string whole = fileText("tool_test_whole.csv");

    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        std::remove((kCsv + ".partial").c_str());
        std::ofstream(kCsv) << "an earlier run's file\n";
        const Stopped stopped = stopWhen(grid, signal, [] { return rowsIn(kCsv + ".partial") >= 10; });
        ASSERT_EQ(stopped.status, 128 + signal) << stopped.output;
        EXPECT_NE(stopped.output.find(signal == SIGINT ? "stopped by SIGINT" : "stopped by SIGTERM"), std::string::npos)
            << stopped.output;
        EXPECT_NE(stopped.output.find("in " + kCsv + ".partial, where the same command goes on; " + kCsv +
                                      " is an earlier run's file, not this run's result"),
                  std::string::npos)
            << stopped.output;
        const std::size_t kept = rowsIn(kCsv + ".partial");
        EXPECT_GE(kept, 10u);
        EXPECT_LT(kept, 240u) << "stopped before the end";
        EXPECT_EQ(csvText(), "an earlier run's file\n");

        std::remove(kCsv.c_str());
        const ToolRun resumed = runToolAgain(grid);
        ASSERT_EQ(resumed.status, 0) << resumed.output;
        EXPECT_NE(resumed.output.find("went on after the " + std::to_string(kept) + " runs kept"), std::string::npos)
            << resumed.output;
        EXPECT_EQ(csvText(), whole);
        EXPECT_FALSE(present(kCsv + ".partial"));
    }

    // A run of a finished part again (a requeued task) redoes nothing.
    const ToolRun again = runToolAgain(grid);
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_NE(again.output.find("complete already; nothing was run"), std::string::npos) << again.output;
    EXPECT_EQ(csvText(), whole);
}

} // namespace
