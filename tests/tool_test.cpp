// The example tool as a user runs it: every bad option and every failing run ends with a message
// that says what and a non-zero exit; a good run honours its end time.
#include "support.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

#ifndef TRACKING_TOOL
#error "TRACKING_TOOL is the path of the tracking tool"
#endif

namespace {

struct ToolRun {
    int status;
    std::string output;
};

const std::string kCsv = "tool_test.csv";

ToolRun runTool(const std::string &args)
{
    std::remove(kCsv.c_str());
    const std::string command = std::string(TRACKING_TOOL) + " --blocks . --csv " + kCsv + " " + args + " 2>&1";
    FILE *p = popen(command.c_str(), "r");
    if (!p) return {-1, "popen failed"};
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) output.append(buffer, n);
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string fileText(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string csvText() { return fileText(kCsv); }

TEST(TrackingTool, BadOptionsAreRefusedByName)
{
    struct Row {
        const char *args, *message;
    };
    const Row table[] = {
        {"--step 0", "--step must be a positive finite number, not 0"},
        {"--step -0.05", "--step must be a positive finite number, not -0.05"},
        {"--end -5", "--end must be a positive finite number, not -5"},
        {"--end nan", "--end must be a positive finite number, not nan"},
        {"--rtol 0 --atol 0", "--rtol must be a positive finite number, not 0"},
        {"--atol -1e-9", "--atol must be a positive finite number, not -1e-09"},
        {"--m1 0", "--m1 must be a positive finite number, not 0"},
        {"--m1 -1500", "--m1 must be a positive finite number, not -1500"},
        {"--m1 inf", "--m1 must be a positive finite number, not inf"},
        {"--jzz nan", "--jzz must be a positive finite number, not nan"},
        {"--m1 5abc", "--m1 = 5abc"},
        {"--x0 nan,0,-1,2.5,0", "--x0 value 1 must be finite, not nan"},
        {"--x0 1,2,3", "--x0"},
        {"--step 1e-9", "asks for 40000000001 rows; at most 5000000"},
        {"--frobnicate 1", "--frobnicate"},
        {"sweep --part 0/3", "--part must be K/N with 1 <= K <= N, not \"0/3\""},
        {"sweep --part 4/3", "--part must be K/N with 1 <= K <= N, not \"4/3\""},
        {"sweep --part 1/3x", "--part must be K/N"},
        {"sweep --threads 0", "--threads must be 1 to 1024, not 0"},
        {"sweep --theta-count 0", "--theta-count must be 1 to 10000, not 0"},
        {"sweep --speed-min 5 --speed-max -5", "--speed-min and --speed-max must be finite with min <= max"},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.args);
        const ToolRun r = runTool(row.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.output.find(row.message), std::string::npos) << r.output;
        EXPECT_EQ(csvText(), "") << "nothing is written for a refused option";
    }
}

TEST(TrackingTool, HelpListsDefaultsAndUnitsAndSucceeds)
{
    const ToolRun r = runTool("--help");
    EXPECT_EQ(r.status, 0);
    for (const char *text : {"--m1 FLOAT=1500", "kg m^2", "--step FLOAT=0.05", "rad/s", "--end FLOAT=40"}) {
        EXPECT_NE(r.output.find(text), std::string::npos) << text << " in\n" << r.output;
    }
}

TEST(TrackingTool, TheSpeedZeroRunFailsAndSaysSo)
{
    const ToolRun r = runTool("--x0 0.785,0,-1,0,0");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("the speed is 0 at t = 0 s"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("speed-0 singularity"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("nan"), std::string::npos) << r.output;
    EXPECT_NE(csvText().find("# cut short: the speed is 0"), std::string::npos);
}

TEST(TrackingTool, AStalledSolverStopsWithTheTime)
{
    const ToolRun r = runTool("--rtol 1e-300 --atol 1e-300 --end 1");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("the solver stalled at t = "), std::string::npos) << r.output;
    EXPECT_NE(csvText().find("# cut short: the solver stalled"), std::string::npos);
}

TEST(TrackingTool, TheEndTimeIsTheLastRow)
{
    const ToolRun r = runTool("--end 1 --step 0.4");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("t = 0 to 1 s: 4 rows"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("none: no row after 15 s"), std::string::npos) << r.output;
    const std::string csv = csvText();
    const std::size_t lastLine = csv.rfind('\n', csv.size() - 2);
    EXPECT_EQ(csv.substr(lastLine + 1, 2), "1,") << csv;
}

// The sweep from the command line: the parts of a grid, run with other thread counts, concatenate
// to the whole grid's file, the header once.
TEST(TrackingTool, SweepPartsConcatenateToTheWholeGrid)
{
    const std::string grid = "sweep --theta-count 2 --speed-count 3 --speed-min 0 --speed-max 5";
    ASSERT_EQ(runTool(grid + " --threads 1 --csv tool_test_whole.csv").status, 0);
    std::string joined;
    for (int k = 1; k <= 2; ++k) {
        const std::string part = "tool_test_part" + std::to_string(k) + ".csv";
        const ToolRun r = runTool(grid + " --threads 2 --part " + std::to_string(k) + "/2 --csv " + part);
        ASSERT_EQ(r.status, 0) << r.output;
        joined += fileText(part);
    }
    const std::string whole = fileText("tool_test_whole.csv");
    EXPECT_EQ(joined, whole);
    EXPECT_EQ(whole.rfind("theta0,v0,class", 0), 0u) << whole;
    EXPECT_NE(whole.find(",0,singular,0,0,"), std::string::npos) << whole; // v0 = 0: singular at once
    EXPECT_NE(whole.find(",2.5,tracks,"), std::string::npos) << whole;
}

} // namespace
