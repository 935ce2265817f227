// A single run as a user makes it: its rows, its summary, its stops and its files.

#include "tool_support.h"

namespace {

using namespace tool_test;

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

// A run without options writes the committed file byte for byte (data/default_run.csv, its rows
// those of the tool before it had a scenario; its first line names the tool's version), by the same
// method, steps and evaluations (the turning points found on the interpolant of the ends kept: the
// 11 turns' probes, 396 evaluations, are gone). A difference is shown at its first line.
TEST(TrackingTool, TheDefaultRunKeepsItsBytes)
{
    const ToolRun r = runTool("");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string expected = fileText(std::string(TOOL_TEST_DATA) + "/default_run.csv");
    ASSERT_FALSE(expected.empty()) << "cannot read " << TOOL_TEST_DATA << "/default_run.csv";
    const std::string difference = firstDifference(expected, csvText());
    EXPECT_TRUE(difference.empty()) << "the default run's CSV is not data/default_run.csv: " << difference;
    for (const char *line : {"  method                   adams-bashforth-moulton (auto)\n", "  steps taken              949\n",
                             "  derivative evaluations   1952\n"}) {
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
                             "\njzz,class,failure_time_s,judged_error_m,max_error_m,rms_error_m,settling_time_s,min_speed_m_per_s,",
                             "peak_torque_N_m,force_limit_time_s,torque_limit_time_s,check\n2000,tracks,"}) {
        EXPECT_NE(file.find(line), std::string::npos) << line << " in\n" << file;
    }
    const ToolRun version = runTool("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output.rfind("tracking ", 0), 0u) << version.output;
    EXPECT_FALSE(present(kCsv));
}

// A long single run stopped by a signal is abandoned: no file, nothing left aside, and it says so.
TEST(TrackingTool, AnInterruptedRunWritesNothing)
{
    std::remove(kCsv.c_str());
    // What other tests leave beside the CSV (kept work and its copies set aside, when they fail
    // before they clean up) goes first: what is there after the run is the run's.
    for (const std::filesystem::directory_entry &e : std::filesystem::directory_iterator(".")) {
        if (e.path().filename().string().find(kCsv + ".") != std::string::npos) std::filesystem::remove(e.path());
    }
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

// The files a run writes aside for the CSV, beside it.
std::vector<std::string> aside()
{
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    for (const fs::directory_entry &e : fs::directory_iterator(".")) {
        const std::string name = e.path().filename().string();
        if (name.rfind("." + kCsv + ".", 0) == 0) names.push_back(name);
    }
    return names;
}

// A file written aside by a run killed with SIGKILL is removed by the next run of the same target;
// one that a live run holds (stopped, not killed) is left to it.
TEST(TrackingTool, AFileAsideLeftByAKilledRunIsRemovedByTheNextRun)
{
    namespace fs = std::filesystem;
    std::remove(kCsv.c_str());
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

// A run held at the lock of the file it writes aside (strace holds its flock for 3 s: the moment a
// killed run's file would look like, were the file named by then) is not taken for a killed one by a
// second run of the same target: its file has no name until it is locked, so the second run finds it
// locked and leaves it to the run.
TEST(TrackingTool, ARunHeldAtItsPartialsLockKeepsItsPartial)
{
    namespace fs = std::filesystem;
    if (!canTrace()) GTEST_SKIP() << "strace cannot trace here";
    std::remove(kCsv.c_str());
    for (const std::string &name : aside()) fs::remove(name);
    const std::string trace = "tool_test.trace";
    std::remove(trace.c_str());
    const pid_t tracer = start("env ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0 strace -f -o " + trace +
                                   " -e trace=flock -e inject=flock:delay_enter=3000000:when=1 " + toolCommand("--end 100000"),
                               "tool_test_held.log");
    ASSERT_TRUE(waitFor([&] { return !aside().empty(); }));
    const std::string held = aside().at(0);
    const ToolRun second = runTool("--end 1");
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(second.output.find("left by a run that was killed"), std::string::npos) << second.output;
    EXPECT_TRUE(present(held)) << "the file of a live run was removed";
    // The held run is the one process strace traces: each line of its trace starts with its number.
    const pid_t tool = std::atoi(fileText(trace).c_str());
    ASSERT_GT(tool, 0);
    kill(tool, SIGINT);
    EXPECT_EQ(exitOf(tracer), 130) << fileText("tool_test_held.log");
    EXPECT_FALSE(present(held));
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
