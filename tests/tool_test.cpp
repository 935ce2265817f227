// The example tool as a user runs it: every bad option and every failing run ends with a message
// that says what and a non-zero exit; a good run honours its end time.
#include "support.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef TRACKING_TOOL
#error "TRACKING_TOOL is the path of the tracking tool"
#endif

namespace {

struct ToolRun {
    int status;
    std::string output;
};

const std::string kCsv = "tool_test.csv";

// The tool's command line with the test's blocks and CSV; the options follow.
std::string toolCommand(const std::string &args, const std::string &tool = TRACKING_TOOL)
{
    return tool + " --blocks . --csv " + kCsv + " " + args;
}

// The tool run on what its CSV and kept work are now, under `prefix` (strace with a fault) if given.
ToolRun runToolAgain(const std::string &args, const std::string &prefix = "")
{
    // A run that hangs (a stop that no longer comes) fails here instead of holding the suite.
    const std::string command = "timeout 300 " + prefix + toolCommand(args) + " 2>&1";
    FILE *p = popen(command.c_str(), "r");
    if (!p) return {-1, "popen failed"};
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) output.append(buffer, n);
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The tool run afresh: no CSV and no kept work before it.
ToolRun runTool(const std::string &args)
{
    std::remove(kCsv.c_str());
    std::remove((kCsv + ".partial").c_str());
    return runToolAgain(args);
}

std::string fileText(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string csvText() { return fileText(kCsv); }

// A single run's CSV from its column names on: the scenario's lines before them taken off.
std::string rowsOf(const std::string &csv)
{
    std::size_t at = 0;
    while (at < csv.size() && csv[at] == '#') at = csv.find('\n', at) + 1;
    return csv.substr(at);
}

bool present(const std::string &path)
{
    struct stat s;
    return ::stat(path.c_str(), &s) == 0;
}

// The tool started in the background (the process is the tool itself, not a shell), its output to
// a file; stopped by a real signal once `ready` holds, then waited for.
struct Stopped {
    int status; // the exit code, or -1 when it did not exit
    std::string output;
};
// `command` started as this process's child (the shell replaced by it), its output to `log`.
pid_t start(const std::string &command, const std::string &log)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string line = "exec " + command + " > " + log + " 2>&1";
        execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

template <typename Ready>
Stopped stopWhen(const std::string &args, int signal, Ready ready)
{
    const std::string log = "tool_test.log";
    const pid_t pid = start(toolCommand(args), log);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int status = 0;
    bool ended = false;
    while (!ready() && std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
        kill(pid, signal);
        waitpid(pid, &status, 0);
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, fileText(log)};
}

// The rows after the header, as written so far.
std::size_t rowsIn(const std::string &path)
{
    const std::string text = fileText(path);
    std::size_t rows = 0;
    for (std::size_t at = text.find("\ntheta0,"); at != std::string::npos && (at = text.find('\n', at + 1)) != std::string::npos;) {
        if (at + 1 < text.size() && text[at + 1] != '#') ++rows;
    }
    return rows;
}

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
        // Below a double's rounding no step meets the tolerance, and above 1 none is asked.
        {"--rtol 1e-16", "--rtol must be from 2.2204460492503131e-16 (a double's rounding) to 1, not 1e-16"},
        {"--rtol 1e-300 --atol 1e-300", "--rtol must be from 2.2204460492503131e-16"},
        {"--rtol 2", "--rtol must be from 2.2204460492503131e-16 (a double's rounding) to 1, not 2"},
        {"--atol -1e-9", "--atol must be a positive finite number, not -1e-09"},
        {"--m1 0", "--m1 must be a positive finite number, not 0"},
        {"--m1 -1500", "--m1 must be a positive finite number, not -1500"},
        {"--m1 inf", "--m1 must be a positive finite number, not inf"},
        {"--jzz nan", "--jzz must be a positive finite number, not nan"},
        {"--m1 5abc", "--m1 takes a number, not \"5abc\""},
        {"--m1 ''", "--m1 takes a number, not an empty value"},
        {"--csv ''", "--csv takes a file name (or - for standard output), not an empty value"},
        {"--max-force 0", "--max-force must be a positive number (or none), not 0"},
        {"--max-torque -5", "--max-torque must be a positive number (or none), not -5"},
        {"--controller-mass -1", "--controller-mass must be a positive finite number, not -1"},
        {"--threshold 0", "--threshold must be a positive finite number, not 0"},
        {"--window -1", "--window must be a finite number of seconds from 0, not -1"},
        {"sweep --window nan", "--window must be a finite number of seconds from 0, not nan"},
        {"--reference spiral", "--reference must be lissajous, line, circle or table, not \"spiral\""},
        {"--reference table", "--reference table needs the table's file: --table FILE"},
        {"--table a.csv", "--table applies to --reference table, not lissajous"},
        {"--reference table --table no_such_table.csv", "--table no_such_table.csv: cannot read it: No such file or directory"},
        {"--line-speed 3", "--line-speed applies to --reference line, not lissajous"},
        {"--reference circle --circle-radius 0", "--circle-radius must be a positive finite number, not 0"},
        {"--poles -2,-2", "--poles takes three poles, real or a complex pair"},
        {"--poles -2,-2,x", "--poles takes three poles, real or a complex pair"},
        {"--poles -1,-2,0.5", "--poles-x: the pole 0.5 is not in the left half-plane"},
        {"--poles-y -1+2i,-1+2i,-3", "--poles-y: the poles -1+2i,-1+2i,-3 are not real or a complex pair with its conjugate"},
        {"--poles -1,-1,-1 --poles-x -2,-2,-2", "--poles gives both axes' poles"},
        {"--x0 nan,0,-1,2.5,0", "--x0 value 1 must be finite, not nan"},
        {"--x0 1,2,3", "--x0"},
        {"--step 1e-9", "asks for 40000000001 rows; at most 5000000"},
        {"--max-steps 0", "--max-steps must be a whole number from 1 to 50000000, not 0"},
        {"--max-steps 2.5", "--max-steps must be a whole number from 1 to 50000000, not 2.5"},
        {"--max-steps 1e8", "--max-steps must be a whole number from 1 to 50000000, not 100000000"},
        {"--method rk45", "--method must be auto, dopri5, fehlberg78, bulirsch-stoer or adams-bashforth-moulton, not \"rk45\""},
        {"--frobnicate 1", "--frobnicate"},
        {"sweep --part 0/3", "--part must be K/N with 1 <= K <= N, not \"0/3\""},
        {"sweep --part 4/3", "--part must be K/N with 1 <= K <= N, not \"4/3\""},
        {"sweep --part 1/3x", "--part must be K/N"},
        {"sweep --threads 0", "--threads must be 1 to 1024, not 0"},
        {"sweep --part 2/100000000", "--part 2/100000000 cuts the grid's 441 points into more parts than it has points"},
        {"sweep --speed-count 1", "--speed-count 1: one point cannot lie at both -5 and 5"},
        {"sweep --vary jzz", "--vary takes NAME=FROM:TO:COUNT"},
        {"sweep --vary jzz=1:2", "--vary takes NAME=FROM:TO:COUNT"},
        {"sweep --vary mass=1:2:3", "--vary mass=1:2:3: mass is not a numeric option of the scenario"},
        {"sweep --vary jzz=0:2:3", "--vary jzz=0:2:3: --jzz must be a positive finite number, not 0"},
        {"sweep --vary jzz=1:2:2.5", "--vary jzz: the count must be a whole number from 1 to 10000, not 2.5"},
        {"sweep --vary jzz=1:2:2 --vary jzz=1:3:2", "the two axes are both jzz"},
        {"sweep --vary jzz=1:2:2 --vary m1=1:2:2 --vary end=1:2:2", "--vary is given 3 times"},
        {"sweep --vary jzz=1:2:2 --theta-count 3", "--theta-count sets the default grid, which --vary replaces"},
        {"sweep --vary end=10:50:3", "--end 10 leaves no time in the tracking window"},
        {"sweep --vary line-speed=1:2:3", "--vary line-speed=1:2:3: --line-speed applies to --reference line, not lissajous"},
        {"sweep --vary max-steps=1:2:3", "--vary max-steps=1:2:3: --max-steps must be a whole number from 1 to 50000000, not 1.5"},
        {"sweep --theta-count 0", "--theta-count must be 1 to 10000, not 0"},
        {"sweep --speed-min 5 --speed-max -5", "--speed-min and --speed-max must be finite with min <= max, not 5 and -5"},
        {"sweep --theta-min inf --theta-max 1e300", "not inf and 1e+300"},
        // The window is the run's: a run that ends before it opens judges nothing.
        {"--end 20 sweep", "--end 20 leaves no time in the tracking window, which starts at --window 30 s"},
        {"sweep --window 40", "--end 40 leaves no time in the tracking window, which starts at --window 40 s"},
        {"--step 1 sweep", "--step does not apply"},
        {"join", "parts is required"},
        {"--m1 2 join a.csv", "tracking join: --m1 does not apply"},
        {"--method dopri5 join a.csv", "tracking join: --method does not apply"},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.args);
        const ToolRun r = runTool(row.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.output.find(row.message), std::string::npos) << r.output;
        EXPECT_FALSE(present(kCsv)) << "nothing is written for a refused option";
    }
}

// A table a run cannot take is refused by the row at fault, and so is a run beyond the table's
// times; nothing is written.
TEST(TrackingTool, BadTablesAreRefusedByTheirRow)
{
    std::string good = "t,X,Y\n";
    for (int i = 0; i <= 10; ++i) good += std::to_string(i) + "," + std::to_string(i) + ",0\n";
    struct Row {
        std::string table, args, message;
    };
    const Row table[] = {
        {"", "", "--table tool_test_table.csv: the file is empty"},
        {"t,X,Y\n0,0,0\n1,1,1\n", "", "the table has 2 rows; the quintic spline through it needs at least 6"},
        {"t,X,Y\n0,0,0\n1,1,1\n1,2,2\n3,3,3\n4,4,4\n5,5,5\n", "", "row 3 (line 4): time 1 is not after the time before, 1"},
        {"t,X,Y\n0,0,0\n2,1,1\n1,2,2\n3,3,3\n4,4,4\n5,5,5\n", "", "row 3 (line 4): time 1 is not after the time before, 2"},
        {"t,X,Y\n0,0,0\n1,a,1\n2,2,2\n3,3,3\n4,4,4\n5,5,5\n", "", "row 2 (line 3): X 'a' is not a number"},
        {"t,X,Y\n0,0,0\n1,nan,1\n2,2,2\n3,3,3\n4,4,4\n5,5,5\n", "", "row 2 (line 3): X nan is not a finite number"},
        {good, "--end 11", "--table tool_test_table.csv covers t = 0 to 10 s, and the run's 0 to --end 11 s must lie within it"},
        {good, "--window 2 --end 10 sweep --vary end=5:12:3", "--vary end=5:12:3: --table tool_test_table.csv covers t = 0 to 10 s"},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.table + row.args);
        std::ofstream("tool_test_table.csv") << row.table;
        const ToolRun r = runTool("--reference table --table tool_test_table.csv " + row.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.output.find(row.message), std::string::npos) << r.output;
        EXPECT_FALSE(present(kCsv));
    }
    // A good table runs, and a sweep's threads share it.
    std::ofstream("tool_test_table.csv") << good;
    EXPECT_EQ(runTool("--reference table --table tool_test_table.csv --end 10 --window 5").status, 0);
    const ToolRun sweep = runTool("--reference table --table tool_test_table.csv --end 10 --window 5 sweep --vary "
                                  "controller-inertia=2000:3000:6 --threads 3");
    EXPECT_EQ(sweep.status, 0) << sweep.output;
    EXPECT_NE(csvText().find("# reference: --reference table --table tool_test_table.csv (t = 0 to 10 s)\n"), std::string::npos)
        << csvText();
}

TEST(TrackingTool, HelpListsDefaultsAndUnitsAndSucceeds)
{
    const ToolRun r = runTool("--help");
    EXPECT_EQ(r.status, 0);
    for (const char *text : {"--m1 FLOAT=1500", "kg m^2", "--step FLOAT=0.05", "rad/s", "--end FLOAT=40"}) {
        EXPECT_NE(r.output.find(text), std::string::npos) << text << " in\n" << r.output;
    }
}

// Every stop, each by a run of the real model that gets there, by every method: the message, exit 1,
// and the rows up to the stop kept in the CSV with the reason.
TEST(TrackingTool, EveryStopSaysWhyAndKeepsTheRowsBeforeIt)
{
    struct Row {
        const char *method, *args, *message;
        std::size_t rows; // kept, before the stop
    };
    const Row table[] = {
        {"dopri5", "--x0 0.785,0,-1,0,0", "the speed is 0 at t = 0 s, where the decoupling block divides by it (the speed-0 singularity)", 0},
        {"dopri5", "--jzz 1e308", "the state's rates are not finite at t = 0 s", 0},
        // The torque overflows once the acceleration passes 1 m/s^2, and the speed after it.
        {"dopri5", "--m1 1.7e308", "the state stopped being finite at t = 0.22752 s", 5},
        {"dopri5", "--max-steps 100", "the solver stalled at t = 1.11895 s: it took the most steps a run may take", 23},
        // The tightest tolerances a run may ask for: a double's rounding relative, next to nothing
        // absolute. Somewhere no step meets them.
        {"dopri5", "--rtol 2.220446049250313e-16 --atol 1e-300", "the solver stalled at t = 15.708 s: its step size collapsed", 315},
        // Loose tolerances let the speed through 0: from below, and from above.
        {"dopri5", "--x0=-3.141592653589793,0,-1,-3,0 --rtol 1 --atol 1", "the speed reached 0 at t = 5.32798951 s", 107},
        {"dopri5", "--x0=-2.6179938779914944,0,-1,2.5,3 --rtol 0.3 --atol 0.3", "the speed reached 0 at t = 1.71128843 s", 35},
        // Fehlberg 7(8) and Adams-Bashforth-Moulton step to each output time, so a stop after a
        // full step falls on one: the row there is kept where the state is sound. Their speed
        // crossings are found inside a step of 40 s, by steps of Fehlberg 7(8) from the step's start.
        {"fehlberg78", "--x0 0.785,0,-1,0,0", "the speed is 0 at t = 0 s", 0},
        {"fehlberg78", "--jzz 1e308", "the state's rates are not finite at t = 0 s", 0},
        {"fehlberg78", "--m1 1.7e308", "the state stopped being finite at t = 0.25 s", 5},
        {"fehlberg78", "--max-steps 100", "the solver stalled at t = 5 s: it took the most steps a run may take", 101},
        {"adams-bashforth-moulton", "--x0 0.785,0,-1,0,0", "the speed is 0 at t = 0 s", 0},
        {"adams-bashforth-moulton", "--jzz 1e308", "the state's rates are not finite at t = 0 s", 0},
        {"adams-bashforth-moulton", "--m1 1.7e308", "the state stopped being finite at t = 0.227054 s", 5},
        // A start at a speed of 1e-300: the decoupling block's division by it leaves no step the
        // tolerances take.
        {"adams-bashforth-moulton", "--x0 0.785,0,-1,1e-300,0 --end 1", "the solver stalled at t = 2.52131e-156 s: its step size collapsed", 1},
        {"adams-bashforth-moulton", "--max-steps 100", "the solver stalled at t = 1.85 s: it took the most steps a run may take", 38},
        {"adams-bashforth-moulton", "--x0=-3,0,-1,-3,0 --rtol 1 --atol 10 --step 40", "the speed reached 0 at t = 1.42889323 s", 1},
        {"adams-bashforth-moulton", "--x0=-2.6179938779914944,0,-1,2.5,3 --rtol 1 --atol 3 --step 40", "the speed reached 0 at t = 0.424437415 s", 1},
        {"bulirsch-stoer", "--x0 0.785,0,-1,0,0", "the speed is 0 at t = 0 s", 0},
        {"bulirsch-stoer", "--jzz 1e308", "the state's rates are not finite at t = 0 s", 0},
        {"bulirsch-stoer", "--m1 1.7e308", "the state stopped being finite at t = 0.341895 s", 3},
        {"bulirsch-stoer", "--max-steps 10", "the solver stalled at t = 3.31962 s: it took the most steps a run may take", 67},
        {"bulirsch-stoer", "--rtol 2.220446049250313e-16 --atol 1e-300", "the solver stalled at t = 20.2667 s: its step size collapsed", 406},
        {"bulirsch-stoer", "--x0=-3.141592653589793,0,-1,-3,0 --rtol 1 --atol 1", "the speed reached 0 at t = 6.90455507 s", 139},
        {"bulirsch-stoer", "--x0 3,0,-1,1,0 --rtol 1 --atol 1", "the speed reached 0 at t = 24.7762704 s", 496},
    };
    for (const Row &row : table) {
        const std::string args = std::string("--method ") + row.method + " " + row.args;
        SCOPED_TRACE(args);
        const ToolRun r = runTool(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find(std::string("tracking: the run failed: ") + row.message), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("nan"), std::string::npos) << r.output;
        const std::string csv = rowsOf(csvText());
        EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), static_cast<std::ptrdiff_t>(row.rows + 2)) << csv;
        const std::size_t cut = csv.rfind("# cut short: ");
        ASSERT_NE(cut, std::string::npos) << csv;
        EXPECT_EQ(csv.compare(cut + 13, std::strlen(row.message), row.message), 0) << csv.substr(cut);
    }
}

TEST(TrackingTool, TheEndTimeIsTheLastRow)
{
    const ToolRun r = runTool("--end 1 --step 0.4");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("t = 0 to 1 s: 4 rows"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("none: the run ended by then"), std::string::npos) << r.output;
    const std::string csv = csvText();
    const std::size_t lastLine = csv.rfind('\n', csv.size() - 2);
    EXPECT_EQ(csv.substr(lastLine + 1, 2), "1,") << csv;
}

// The summary's figures are taken at the solver's steps: for a method with dense output, which steps
// as it likes, the rows' spacing changes none of them. Fehlberg 7(8) and Adams-Bashforth-Moulton step
// to each output time, so for them the spacing is a setting of the steps.
TEST(TrackingTool, TheOutputStepChangesNoFigureOfADenseMethod)
{
    auto figures = [](const std::string &output) {
        std::string kept;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("rows in") == std::string::npos && line.find("wall time") == std::string::npos &&
                line.find("peak memory") == std::string::npos) {
                kept += line + "\n";
            }
        }
        return kept;
    };
    const struct {
        const char *method;
        bool stepsToOutputs;
    } methods[] = {{"dopri5", false}, {"bulirsch-stoer", false}, {"fehlberg78", true}, {"adams-bashforth-moulton", true}};
    for (const auto &[method, stepsToOutputs] : methods) {
        SCOPED_TRACE(method);
        const std::string m = std::string("--method ") + method;
        const ToolRun fine = runTool(m + " --step 0.05"), coarse = runTool(m + " --step 100");
        ASSERT_EQ(fine.status, 0) << fine.output;
        ASSERT_EQ(coarse.status, 0) << coarse.output;
        EXPECT_NE(fine.output.find("smallest |v|"), std::string::npos) << fine.output;
        EXPECT_NE(coarse.output.find(": 2 rows in"), std::string::npos) << coarse.output;
        if (stepsToOutputs) {
            EXPECT_NE(figures(fine.output), figures(coarse.output));
        } else {
            EXPECT_EQ(figures(fine.output), figures(coarse.output));
        }
    }
}

// --csv - writes the rows to standard output and the summary to standard error.
TEST(TrackingTool, ADashWritesToStandardOutput)
{
    const std::string out = "tool_test_stdout.txt", err = "tool_test_stderr.txt";
    const std::string command = std::string(TRACKING_TOOL) + " --blocks . --end 1 --step 0.5 --csv - > " + out + " 2> " + err;
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string rows = rowsOf(fileText(out));
    EXPECT_EQ(rows.rfind("t,theta,X,Y,", 0), 0u) << rows;
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 4) << rows;
    EXPECT_NE(fileText(err).find("3 rows in -"), std::string::npos) << fileText(err);
}

// A run without the scenario's options gives the rows of the tool before it had them, byte for
// byte: their size and FNV-1a hash as the tool of commit fdab5e2 wrote them (its CSV had no scenario
// lines), and the same method, steps and evaluations.
TEST(TrackingTool, TheDefaultRunKeepsItsBytes)
{
    const ToolRun r = runTool("");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string rows = rowsOf(csvText());
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (unsigned char c : rows) hash = (hash ^ c) * 0x100000001b3u;
    EXPECT_EQ(rows.size(), 207274u);
    EXPECT_EQ(hash, 0x9f02b21814869287u);
    for (const char *line : {"  method                   adams-bashforth-moulton (auto)\n", "  steps taken              949\n",
                             "  derivative evaluations   2348\n"}) {
        EXPECT_NE(r.output.find(line), std::string::npos) << line << " in\n" << r.output;
    }
}

// Every file the tool writes says what produced it: the single run's CSV and a sweep's file begin
// with the scenario, every option with its value (a sweep's axes shown as varied), before the column
// names.
TEST(TrackingTool, TheFilesSayWhatProducedThem)
{
    const ToolRun run = runTool("--end 2 --reference circle --circle-radius 4 --max-force 900 --poles=-1+1i,-1-1i,-2");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string csv = csvText();
    for (const char *line : {"# reference: --reference circle --circle-x 0 --circle-y 0 --circle-radius 4 --circle-rate 0.25\n",
                             "# controller: --poles-x -1+1i,-1-1i,-2 --poles-y -1+1i,-1-1i,-2 --controller-mass plant",
                             "# limits: --max-force 900 --max-torque none\n", "# judged: --threshold 1e-06 --window 30\n",
                             " --end 2 --step 0.05 --max-steps 50000000 --method adams-bashforth-moulton\nt,theta,X,"}) {
        EXPECT_NE(csv.find(line), std::string::npos) << line << " in\n" << csv;
    }
    const ToolRun sweep = runTool("--end 31 sweep --vary jzz=2000:3000:2 --threads 1");
    ASSERT_EQ(sweep.status, 0) << sweep.output;
    const std::string file = csvText();
    for (const char *line : {"# grid: jzz from 2000 to 3000 in 2 points\n# axis 1: jzz (kg m^2), the plant's yaw moment of inertia\n",
                             "# vehicle: --x0 0.78539816339744828,0,-1,2.5,0 --m1 1500 --jzz varied\n",
                             "\njzz,class,failure_time,min_speed,final_error\n2000,tracks,"}) {
        EXPECT_NE(file.find(line), std::string::npos) << line << " in\n" << file;
    }
    const ToolRun version = runTool("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output.rfind("tracking ", 0), 0u) << version.output;
    EXPECT_FALSE(present(kCsv));
}

// Each of the n parts of a sweep run into PREFIXk.csv on two threads; their names, or fewer when a
// part failed (the failure recorded).
std::vector<std::string> runParts(const std::string &grid, const std::string &prefix, int n)
{
    std::vector<std::string> parts;
    for (int k = 1; k <= n; ++k) {
        const std::string part = prefix + std::to_string(k) + ".csv";
        // A finished part is not run again: one left by an earlier build would stand in for this one.
        std::remove(part.c_str());
        const std::string command = std::string(TRACKING_TOOL) + " --blocks . --csv " + part + " " + grid + " --threads 2 --part " +
                                    std::to_string(k) + "/" + std::to_string(n) + " > /dev/null";
        if (std::system(command.c_str()) != 0) {
            ADD_FAILURE() << command;
            break;
        }
        parts.push_back(part);
    }
    return parts;
}

const std::string kGrid = "sweep --theta-count 2 --speed-count 3 --speed-min 0 --speed-max 5";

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
    EXPECT_NE(whole.find(",0,singular,0,0,"), std::string::npos) << whole; // v0 = 0: singular at once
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

// A long single run stopped by a signal is abandoned: no file, nothing left aside, and it says so.
TEST(TrackingTool, AnInterruptedRunWritesNothing)
{
    std::remove(kCsv.c_str());
    std::remove((kCsv + ".partial").c_str());
    const auto start = std::chrono::steady_clock::now();
    const Stopped stopped = stopWhen("--end 100000", SIGINT, [&] {
        return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(500);
    });
    EXPECT_EQ(stopped.status, 130) << stopped.output;
    EXPECT_NE(stopped.output.find("stopped by SIGINT at t = "), std::string::npos) << stopped.output;
    EXPECT_NE(stopped.output.find("the run was abandoned and nothing was written"), std::string::npos) << stopped.output;
    EXPECT_FALSE(present(kCsv));
    // Nothing written aside is left: no name in the folder holds the CSV's name and more.
    FILE *ls = popen(("ls -a | grep -cF '" + kCsv + ".' || true").c_str(), "r");
    char count[16] = "";
    ASSERT_NE(std::fgets(count, sizeof count, ls), nullptr);
    pclose(ls);
    EXPECT_STREQ(count, "0\n") << "a file written aside was left behind";
}

// The sweep's files under the faults a cluster has: each made as the world makes it (a failing
// call injected by strace, a full file system, a run stopped at the race), none waited for.

const std::string kSmall = "sweep --theta-count 4 --speed-count 5 --threads 1";

// Whether strace can trace here (a container may forbid ptrace).
bool canTrace()
{
    static const bool ok = std::system("strace -o /dev/null true > /dev/null 2>&1") == 0;
    return ok;
}

// The prefix that runs the tool under strace with `what`. LeakSanitizer stops the world with
// ptrace, which a traced process cannot: it is off there.
std::string traced(const std::string &what)
{
    return "env ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0 strace -f -o /dev/null " + what + " ";
}

// Waits (up to two minutes) for `done` to hold: for a state, never for a time.
template <typename Done>
bool waitFor(Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A process's state letter (R, S, T stopped, ...), or 0 once it is gone.
char stateOf(pid_t pid)
{
    const std::string stat = fileText("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

bool isStopped(pid_t pid) { return stateOf(pid) == 'T'; }

// The process that strace (run with -f -o `trace`) stopped with an injected SIGSTOP, once it is in
// that stop: strace writes the line only then, where a state letter "t" would show its stops at
// every traced call as well. 0 when none is.
pid_t stoppedUnderStrace(const std::string &trace)
{
    pid_t held = 0;
    const bool stopped = waitFor([&] {
        const std::string t = fileText(trace);
        const std::size_t at = t.find("--- stopped by SIGSTOP ---");
        if (at == std::string::npos) return false;
        const std::size_t line = t.rfind('\n', at);
        held = std::atoi(t.c_str() + (line == std::string::npos ? 0 : line + 1));
        return held > 0;
    });
    return stopped ? held : 0;
}

// The prefix that stops the tool with SIGSTOP (under strace, -o `trace`) at the loader's open of its
// Wheelset block, that is once a run is in hand and before any is done: the first open of the
// file is its digest's, the second the loader's.
std::string holdAtBlocksLoad(const std::string &trace)
{
    return "env ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0 strace -f -o " + trace +
           " -P ./wheelset.mexa64 -e trace=openat -e inject=openat:signal=SIGSTOP:when=2 ";
}

int exitOf(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The whole sweep of `args`, run afresh into tool_test_whole.csv.
std::string wholeSweep(const std::string &args)
{
    EXPECT_EQ(runTool(args + " --csv tool_test_whole.csv").status, 0);
    return fileText("tool_test_whole.csv");
}

const std::string kEarlier = "an earlier run's file\n";

// A write, the sync or the rename failing ends the run with the file and the error named, exit 1;
// what is kept is as it was before the failed call (whole rows, no end line), the earlier file at
// the target is untouched, and the same command then makes the whole sweep's bytes.
TEST(SweepFaults, AFailingCallEndsTheRunAndKeepsTheWorkAsItWas)
{
    if (!canTrace()) GTEST_SKIP() << "strace cannot trace here";
    const std::string whole = wholeSweep(kSmall);
    struct Row {
        const char *fault;
        int write; // the fault is that write to the .partial (the header is the first, then a row each)
        const char *message;
    };
    const Row table[] = {
        {"write:error=ENOSPC", 5, "cannot write tool_test.csv.partial: No space left on device; kept 3 of 20 runs"},
        {"write:error=EIO", 22, "cannot write tool_test.csv.partial: Input/output error; the 20 runs are kept"},
        {"fsync:error=EIO", 0, "cannot sync tool_test.csv.partial: Input/output error; the 20 runs are kept"},
        {"rename:error=EXDEV", 0, "cannot rename tool_test.csv.partial to tool_test.csv: Invalid cross-device link"},
        {"flock:error=ENOLCK", 0, "cannot lock tool_test.csv.partial: its file system gives no locks (No locks available)"},
    };
    auto afresh = [] {
        std::remove((kCsv + ".partial").c_str());
        std::ofstream(kCsv) << kEarlier;
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.fault);
        std::string fault = std::string("-e inject=") + row.fault;
        if (row.write > 0) {
            // strace counts every write of a process (a sanitizer's runtime makes some): the call
            // to fail is found in a run traced with each file's name (-y).
            afresh();
            ASSERT_EQ(runToolAgain(kSmall, "env ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0 strace -y -o tool_test.trace "
                                           "-e trace=write ").status, 0);
            std::istringstream in(fileText("tool_test.trace"));
            int calls = 0, toPartial = 0;
            for (std::string line; toPartial < row.write && std::getline(in, line);) {
                if (line.rfind("write(", 0) != 0) continue;
                ++calls;
                if (line.find("/" + kCsv + ".partial>,") != std::string::npos) ++toPartial;
            }
            ASSERT_EQ(toPartial, row.write) << fileText("tool_test.trace");
            fault += ":when=" + std::to_string(calls);
        }
        afresh();
        const ToolRun failed = runToolAgain(kSmall, traced(fault));
        EXPECT_EQ(failed.status, 1) << failed.output;
        EXPECT_NE(failed.output.find("tracking sweep: " + std::string(row.message)), std::string::npos) << failed.output;
        EXPECT_EQ(csvText(), kEarlier);
        const std::string kept = fileText(kCsv + ".partial");
        EXPECT_EQ(kept.find("# complete"), std::string::npos) << kept;
        EXPECT_TRUE(kept.empty() || kept.back() == '\n') << kept;

        const ToolRun again = runToolAgain(kSmall);
        EXPECT_EQ(again.status, 0) << again.output;
        EXPECT_EQ(csvText(), whole);
    }
    // The lock held by another process (flock(1) holds it while the tool runs): refused as such.
    afresh();
    const ToolRun locked = runToolAgain(kSmall, "flock " + kCsv + ".partial ");
    EXPECT_EQ(locked.status, 1);
    EXPECT_NE(locked.output.find("another run is writing " + kCsv + ".partial; nothing was run"), std::string::npos)
        << locked.output;
    EXPECT_EQ(csvText(), kEarlier);
}

// A small file system filled by the sweep: the run ends naming the file and the error; given room,
// the same command goes on to the whole sweep's bytes.
TEST(SweepFaults, AFullFileSystemEndsTheRunAndTheSweepGoesOnWithRoom)
{
    const std::string grid = "sweep --theta-count 24 --speed-count 10 --speed-min 0.5 --threads 2";
    const std::string folder = "tool_test_tmpfs", csv = folder + "/sweep.csv";
    ::mkdir(folder.c_str(), 0755);
    if (std::system(("mount -t tmpfs -o size=8k tool_test_tmpfs " + folder + " 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here (it needs root)";
    }
    struct Unmount {
        std::string folder;
        ~Unmount() { (void)!std::system(("umount " + folder).c_str()); }
    } unmount{folder};
    const std::string whole = wholeSweep(grid);
    std::ofstream(csv) << kEarlier;
    const ToolRun full = runToolAgain(grid + " --csv " + csv);
    EXPECT_EQ(full.status, 1) << full.output;
    EXPECT_NE(full.output.find("cannot write " + csv + ".partial: No space left on device; kept "), std::string::npos)
        << full.output;
    EXPECT_EQ(fileText(csv), kEarlier);
    const std::size_t kept = rowsIn(csv + ".partial");
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, 240u);
    EXPECT_EQ(fileText(csv + ".partial").back(), '\n');

    ASSERT_EQ(std::system(("mount -o remount,size=1m " + folder).c_str()), 0);
    const ToolRun resumed = runToolAgain(grid + " --csv " + csv);
    EXPECT_EQ(resumed.status, 0) << resumed.output;
    EXPECT_NE(resumed.output.find("went on after the " + std::to_string(kept) + " runs kept"), std::string::npos)
        << resumed.output;
    EXPECT_EQ(fileText(csv), whole);
}

// A second run of the command, stopped between opening the kept work and locking it while the first
// finishes and renames it into place, does not take the finished file for its kept work.
TEST(SweepFaults, ARunHeldAtTheLockWhileAnotherFinishesLeavesTheResultWhole)
{
    if (!canTrace()) GTEST_SKIP() << "strace cannot trace here";
    const std::string whole = wholeSweep(kSmall);
    std::remove(kCsv.c_str());
    std::remove((kCsv + ".partial").c_str());
    // Stopped by strace right after the open of the .partial, before its lock.
    const std::string trace = "tool_test.trace";
    std::remove(trace.c_str());
    const pid_t tracer = start("env ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0 strace -f -o " + trace + " -P " + kCsv +
                                   ".partial -e trace=openat -e inject=openat:signal=SIGSTOP:when=1 " + toolCommand(kSmall),
                               "tool_test_held.log");
    const pid_t held = stoppedUnderStrace(trace);
    ASSERT_GT(held, 0);
    const ToolRun first = runToolAgain(kSmall);
    ASSERT_EQ(first.status, 0) << first.output;
    ASSERT_EQ(csvText(), whole);
    kill(held, SIGCONT);
    const int status = exitOf(tracer);
    const std::string said = fileText("tool_test_held.log");
    EXPECT_EQ(status, 0) << said;
    EXPECT_NE(said.find("holds these 20 runs complete already; nothing was run"), std::string::npos) << said;
    EXPECT_EQ(csvText(), whole);
    EXPECT_FALSE(present(kCsv + ".partial"));
}

// Another build of the tool: its copy, beside it (where it finds libmx and libmex), one byte longer.
std::string anotherBuild()
{
    namespace fs = std::filesystem;
    const fs::path other = fs::path(TRACKING_TOOL).parent_path() / "tool_test_other_build";
    fs::copy_file(TRACKING_TOOL, other, fs::copy_options::overwrite_existing);
    std::ofstream(other, std::ios::app) << '\n';
    return other.string();
}

// What produced a result is its identity: parts of another build (the tool's bytes), of other blocks
// or of another run option are refused by join, which names the line and the word that differ.
TEST(SweepFaults, PartsOfAnotherBuildBlocksOrOptionAreNotJoined)
{
    namespace fs = std::filesystem;
    const std::string tool = TRACKING_TOOL, other = anotherBuild();
    fs::create_directory("tool_test_blocks");
    for (const char *block : {"wheelset.mexa64", "decoupling.mexa64"}) {
        fs::copy_file(block, fs::path("tool_test_blocks") / block, fs::copy_options::overwrite_existing);
    }
    std::ofstream("tool_test_blocks/wheelset.mexa64", std::ios::app) << '\n';
    auto part = [](const std::string &tool, const std::string &blocks, const std::string &csv, const std::string &more) {
        std::remove(csv.c_str());
        const std::string line = tool + " --blocks " + blocks + " --csv " + csv + " " + kGrid + " --part " + more + " > /dev/null";
        EXPECT_EQ(std::system(line.c_str()), 0) << line;
    };
    part(tool, ".", "tool_test_p1.csv", "1/2");
    part(tool, ".", "tool_test_p2.csv", "2/2");
    part(other, ".", "tool_test_p2_build.csv", "2/2");
    part(tool, "tool_test_blocks", "tool_test_p2_blocks.csv", "2/2");
    part(tool, ".", "tool_test_p2_rtol.csv", "2/2 --rtol 1e-9");
    ASSERT_EQ(runTool("join tool_test_p1.csv tool_test_p2.csv").status, 0);
    struct Row {
        const char *second, *message;
    };
    const Row table[] = {
        {"tool_test_p2_build.csv", "(its build line has \"tool "},
        {"tool_test_p2_blocks.csv", "(its blocks line has \"wheelset.mexa64 "},
        {"tool_test_p2_rtol.csv", "(its solver line has \"--rtol 1e-09\" where tool_test_p1.csv has \"--rtol 1e-10\")"},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.second);
        const ToolRun r = runTool(std::string("join tool_test_p1.csv ") + row.second);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find(std::string(row.second) + " is from another sweep than tool_test_p1.csv " + row.message),
                  std::string::npos)
            << r.output;
        EXPECT_FALSE(present(kCsv));
    }
    fs::remove(other);
}

// Kept work is gone on from only when its header is this sweep's byte for byte and each row is its
// grid point's; a half-written last line is cut off. Kept work that is not this sweep's is moved
// aside under the name the message gives, never removed, and the sweep starts afresh.
TEST(SweepFaults, KeptWorkIsTakenOnlyWhenItIsThisSweepsAndNeverRemoved)
{
    namespace fs = std::filesystem;
    const std::string args = kGrid + " --part 1/2";
    const std::string whole = wholeSweep(args), rtol = wholeSweep(args + " --rtol 1e-9");
    const std::string other = anotherBuild();
    ASSERT_EQ(std::system((other + " --blocks . --csv tool_test_whole.csv " + args + " > /dev/null").c_str()), 0);
    const std::string build = fileText("tool_test_whole.csv");
    fs::remove(other);
    const std::string next = wholeSweep(kGrid + " --part 2/2");
    // A file's header and its rows, each row with its newline.
    auto split = [](const std::string &text, std::string *head) {
        const std::size_t rows = text.find('\n', text.find("\ntheta0,") + 1) + 1;
        *head = text.substr(0, rows);
        std::vector<std::string> lines;
        for (std::size_t at = rows, end; (end = text.find('\n', at)) != std::string::npos && text[at] != '#'; at = end + 1) {
            lines.push_back(text.substr(at, end + 1 - at));
        }
        return lines;
    };
    std::string h, hRtol, hBuild, hNext;
    const std::vector<std::string> r = split(whole, &h), rRtol = split(rtol, &hRtol), rBuild = split(build, &hBuild),
                                   rNext = split(next, &hNext);
    ASSERT_EQ(r.size(), 3u);
    struct Row {
        const char *what;
        std::string kept, message;
        bool aside;
    };
    const Row table[] = {
        {"half a last line", h + r[0] + r[1].substr(0, 12), "went on after the 1 runs kept", false},
        {"every row, no end line", h + r[0] + r[1] + r[2], "went on after the 3 runs kept", false},
        {"other options, the same part", hRtol + rRtol[0],
         "(its solver line has \"--rtol 1e-09\" where this sweep has \"--rtol 1e-10\")", true},
        {"another build", hBuild + rBuild[0], "(its build line has \"tool ", true},
        {"more rows than its part", h + r[0] + r[1] + r[2] + rNext[0], "(it holds 4 rows, its part 3)", true},
        {"a row of another point", h + r[0] + r[0] + r[1], "(its row 2 is not grid point 2's)", true},
        {"not a sweep's", "t,theta\n0,1\n", "(it is not a sweep file: ", true},
    };
    const std::string partial = kCsv + ".partial", aside = partial + ".aside-1";
    for (const Row &row : table) {
        SCOPED_TRACE(row.what);
        std::remove(kCsv.c_str());
        std::remove(aside.c_str());
        std::ofstream(partial) << row.kept;
        const ToolRun run = runToolAgain(args);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find(row.message), std::string::npos) << run.output;
        EXPECT_EQ(csvText(), whole);
        if (row.aside) {
            EXPECT_NE(run.output.find("kept it as " + aside + ", and started afresh"), std::string::npos) << run.output;
            EXPECT_EQ(fileText(aside), row.kept);
        }
        EXPECT_EQ(present(aside), row.aside);
    }
    std::remove(aside.c_str());
}

// Every file the tool renames into place is synced first, as the file system sees it: the last
// write to it, then its fsync, then the rename; a crash between leaves the earlier file whole.
TEST(SweepFaults, TheRenameComesOnlyAfterTheBytesAreSynced)
{
    if (!canTrace()) GTEST_SKIP() << "strace cannot trace here";
    const std::string whole = wholeSweep(kSmall);
    std::ofstream("tool_test_noend.csv") << whole.substr(0, whole.rfind("# complete"));
    for (const std::string &args : {kSmall, std::string("--end 2"), std::string("join tool_test_whole.csv")}) {
        SCOPED_TRACE(args);
        std::remove(kCsv.c_str());
        std::remove((kCsv + ".partial").c_str());
        const std::string trace = "tool_test.trace";
        const ToolRun r = runToolAgain(args, "env ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0 strace -f -o " + trace +
                                                 " -e trace=write,fsync,fdatasync,rename,renameat,renameat2 ");
        ASSERT_EQ(r.status, 0) << r.output;
        std::vector<std::string> calls;
        std::istringstream in(fileText(trace));
        // Each line is a process number, spaces, the call.
        for (std::string line; std::getline(in, line);) calls.push_back(line.substr(line.find_first_not_of(' ', line.find(' '))));
        const auto rename = std::find_if(calls.begin(), calls.end(), [](const std::string &c) {
            return c.rfind("rename", 0) == 0 && c.find(", \"" + kCsv + "\")") != std::string::npos;
        });
        ASSERT_NE(rename, calls.end()) << fileText(trace);
        const auto sync = std::find_if(std::make_reverse_iterator(rename), calls.rend(),
                                       [](const std::string &c) { return c.rfind("fsync(", 0) == 0; });
        ASSERT_NE(sync, calls.rend()) << "no fsync before the rename:\n" << fileText(trace);
        const std::string fd = sync->substr(6, sync->find(')') - 6);
        const auto wrote = [&](const std::string &c) { return c.rfind("write(" + fd + ",", 0) == 0; };
        EXPECT_TRUE(std::none_of(sync.base(), rename, wrote)) << "a write between the sync and the rename";
        EXPECT_TRUE(std::any_of(calls.begin(), sync.base(), wrote)) << "the synced file is not the one written";
    }
}

// The first SIGINT or SIGTERM lets the run in hand finish and keeps it; a second abandons it. The
// tool is stopped as its first run is taken (at the load of its blocks), the signals are sent to
// the stopped process, and it goes on.
TEST(SweepFaults, TheFirstSignalFinishesTheRunsInHandTheSecondAbandonsThem)
{
    if (!canTrace()) GTEST_SKIP() << "strace cannot trace here";
    const std::string grid = "sweep --theta-count 1 --speed-count 2 --speed-min 2.5 --speed-max 3 --end 30000 --threads 1";
    struct Row {
        std::vector<int> signals;
        std::size_t kept;
        const char *says;
    };
    // Two signals pending at once reach their handlers in either order: the status is the last's.
    const Row table[] = {
        {{SIGINT}, 1, "after 1 runs here (the runs in hand finished); kept 1 of 2 runs"},
        {{SIGTERM}, 1, "after 1 runs here (the runs in hand finished); kept 1 of 2 runs"},
        {{SIGINT, SIGTERM}, 0, "after 0 runs here (the runs in hand abandoned); kept 0 of 2 runs"},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.says);
        std::remove(kCsv.c_str());
        std::remove((kCsv + ".partial").c_str());
        const std::string trace = "tool_test.trace";
        std::remove(trace.c_str());
        const pid_t tracer = start(holdAtBlocksLoad(trace) + toolCommand(grid), "tool_test.log");
        const pid_t held = stoppedUnderStrace(trace);
        ASSERT_GT(held, 0);
        ASSERT_EQ(rowsIn(kCsv + ".partial"), 0u);
        for (int signal : row.signals) kill(held, signal);
        kill(held, SIGCONT);
        const int status = exitOf(tracer);
        const std::string said = fileText("tool_test.log");
        EXPECT_TRUE(std::any_of(row.signals.begin(), row.signals.end(), [&](int signal) {
            return status == 128 + signal &&
                   said.find(std::string("stopped by ") + (signal == SIGINT ? "SIGINT " : "SIGTERM ") + row.says) != std::string::npos;
        })) << status << ": " << said;
        EXPECT_EQ(rowsIn(kCsv + ".partial"), row.kept);
    }
}

// The progress line's rate counts only the runs done by this process, not those it found kept: a
// sweep going on from 239 kept runs of 240 is held (stopped by strace at the load of its blocks,
// for at least 0.3 s) so that its one run takes long enough for the line to show, on a terminal.
TEST(SweepFaults, TheProgressRateCountsOnlyThisProcesssRuns)
{
    if (!canTrace()) GTEST_SKIP() << "strace cannot trace here";
    const std::string grid = "sweep --theta-count 24 --speed-count 10 --speed-min 0.5 --threads 1";
    const std::string whole = wholeSweep(grid);
    const std::size_t lastRow = whole.rfind('\n', whole.rfind("# complete") - 2) + 1;
    std::remove(kCsv.c_str());
    std::ofstream(kCsv + ".partial") << whole.substr(0, lastRow);
    const std::string trace = "tool_test.trace";
    std::remove(trace.c_str());
    const pid_t script = start("script -qec \"" + holdAtBlocksLoad(trace) + toolCommand(grid) + "\" /dev/null", "tool_test.log");
    const pid_t held = stoppedUnderStrace(trace);
    ASSERT_GT(held, 0);
    const double heldFor = 0.3;
    std::this_thread::sleep_for(std::chrono::duration<double>(heldFor));
    kill(held, SIGCONT);
    EXPECT_EQ(exitOf(script), 0);
    const std::string said = fileText("tool_test.log");
    EXPECT_NE(said.find("went on after the 239 runs kept"), std::string::npos) << said;
    EXPECT_EQ(csvText(), whole);
    // Counting the kept runs would give at least 240 runs over the run's time; one run over at
    // least 0.3 s is at most 3.4 runs/s.
    const std::size_t shown = said.find("sweep: 240 of 240 runs, ");
    ASSERT_NE(shown, std::string::npos) << said;
    const double rate = std::atof(said.c_str() + shown + 24);
    EXPECT_GT(rate, 0.0) << said;
    EXPECT_LE(rate, 1.0 / heldFor) << said;
}

// A file written aside by a run killed with SIGKILL is removed by the next run of the same target;
// one that a live run holds (stopped, not killed) is left to it.
TEST(TrackingTool, AFileAsideLeftByAKilledRunIsRemovedByTheNextRun)
{
    namespace fs = std::filesystem;
    std::remove(kCsv.c_str());
    auto aside = [] {
        std::vector<std::string> names;
        for (const fs::directory_entry &e : fs::directory_iterator(".")) {
            const std::string name = e.path().filename().string();
            if (name.rfind("." + kCsv + ".", 0) == 0) names.push_back(name);
        }
        return names;
    };
    for (const std::string &name : aside()) fs::remove(name);
    const pid_t pid = start(toolCommand("--end 100000"), "tool_test.log");
    ASSERT_TRUE(waitFor([&] { return !aside().empty(); }));
    kill(pid, SIGSTOP);
    ASSERT_TRUE(waitFor([&] { return isStopped(pid); }));
    const std::string left = aside().at(0);
    const ToolRun live = runTool("--end 1");
    EXPECT_EQ(live.status, 0) << live.output;
    EXPECT_TRUE(present(left)) << "the file of a live run was removed";
    kill(pid, SIGKILL);
    exitOf(pid);
    const ToolRun next = runTool("--end 1");
    EXPECT_EQ(next.status, 0) << next.output;
    EXPECT_NE(next.output.find("removed " + left + ", left by a run that was killed"), std::string::npos) << next.output;
    EXPECT_TRUE(aside().empty());
}

// A folder whose file system makes no files answers "No such file or directory"; the message gives
// the cause.
TEST(TrackingTool, AFolderThatTakesNoFilesIsSaidAsSuch)
{
    for (const std::string &args : {std::string("--end 1"), kSmall}) {
        SCOPED_TRACE(args);
        const ToolRun r = runToolAgain(args + " --csv /proc/tool_test.csv");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find("the file system of /proc/ makes no new files there"), std::string::npos) << r.output;
    }
}

} // namespace
