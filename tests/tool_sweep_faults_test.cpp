// The sweep's files under the faults a cluster has: each made as the world makes it (a failing
// call injected by strace, a full file system, a run stopped at the race), none waited for.

#include "tool_support.h"

namespace {

using namespace tool_test;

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
        std::remove((kCsv + ".aside-1").c_str());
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
        // The earlier file is not this sweep's: kept aside when the result took its name.
        EXPECT_EQ(fileText(kCsv + ".aside-1"), kEarlier);
        EXPECT_FALSE(present(kCsv + ".aside-2")) << "the earlier file kept aside twice";
        std::remove((kCsv + ".aside-1").c_str());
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
    const pid_t tracer = start(holdAtPartialOpen(trace) + toolCommand(kSmall), "tool_test_held.log");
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
        const char *then = ", and started afresh";
    };
    const Row table[] = {
        {"half a last line", h + r[0] + r[1].substr(0, 12), "went on after the 1 runs kept", false},
        {"every row, no end line", h + r[0] + r[1] + r[2], "went on after the 3 runs kept", false},
        {"other options, the same part", hRtol + rRtol[0],
         "(its solver line has \"--rtol 1e-09\" where this sweep has \"--rtol 1e-10\")", true},
        {"another build", hBuild + rBuild[0], "(its build line has \"tool ", true},
        {"more rows than its part", h + r[0] + r[1] + r[2] + rNext[0], "(it holds 4 rows, its part 3)", true},
        {"a row of another point", h + r[0] + r[0] + r[1], "(its row 2 is not grid point 2's)", true,
         ", and went on after the 1 runs before that row"},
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
            EXPECT_NE(run.output.find("kept it as " + aside + row.then), std::string::npos) << run.output;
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


} // namespace
