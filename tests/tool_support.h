// The tool as a user runs it: the built binary, started by a shell or as this process's child, on
// the test's blocks and CSV in the working directory. Shared by the tool's test files, which run as
// one program, one test at a time: they share the files they write.
#pragma once

#include "support.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef TRACKING_TOOL
#error "TRACKING_TOOL is the path of the tracking tool"
#endif

namespace tool_test {

struct ToolRun {
    int status;
    std::string output;
};

inline const std::string kCsv = "tool_test.csv";

// The tool's command line with the test's blocks and CSV; the options follow.
inline std::string toolCommand(const std::string &args, const std::string &tool = TRACKING_TOOL)
{
    return tool + " --blocks . --csv " + kCsv + " " + args;
}

// A command line run by the shell, its output and errors taken together.
inline ToolRun runCommand(const std::string &line)
{
    // A run that hangs (a stop that no longer comes) fails here instead of holding the suite.
    const std::string command = "timeout 300 " + line + " 2>&1";
    FILE *p = popen(command.c_str(), "r");
    if (!p) return {-1, "popen failed"};
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) output.append(buffer, n);
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The tool run on what its CSV and kept work are now, under `prefix` (strace with a fault) if given.
inline ToolRun runToolAgain(const std::string &args, const std::string &prefix = "")
{
    return runCommand(prefix + toolCommand(args));
}

// The tool run afresh: no CSV and no kept work before it.
inline ToolRun runTool(const std::string &args)
{
    std::remove(kCsv.c_str());
    std::remove((kCsv + ".partial").c_str());
    return runToolAgain(args);
}

inline std::string fileText(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string csvText() { return fileText(kCsv); }

// A single run's CSV from its column names on: the scenario's lines before them taken off.
inline std::string rowsOf(const std::string &csv)
{
    std::size_t at = 0;
    while (at < csv.size() && csv[at] == '#') at = csv.find('\n', at) + 1;
    return csv.substr(at);
}

// A single run's rows, each its columns' values (t, theta, X, Y, v, omega, a, Xr, Yr, ex, ey, force,
// torque, then the commands and any block's), up to a # line after them.
inline std::vector<std::vector<double>> rowsOfCsv(const std::string &csv)
{
    std::vector<std::vector<double>> rows;
    std::istringstream in(rowsOf(csv));
    std::string line;
    std::getline(in, line); // the column names
    while (std::getline(in, line) && line[0] != '#') {
        std::vector<double> row;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) row.push_back(std::strtod(cell.c_str(), nullptr));
        rows.push_back(row);
    }
    return rows;
}

// Where two texts first differ, as their line number and the two lines ("" when they are equal);
// a text that ends early shows its end.
inline std::string firstDifference(const std::string &expected, const std::string &actual)
{
    if (expected == actual) return "";
    std::size_t at = 0, line = 1;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) {
        if (expected[at++] == '\n') ++line;
    }
    const std::size_t start = at == 0 ? 0 : expected.rfind('\n', at - 1) + 1; // npos + 1 is 0
    auto lineOf = [&](const std::string &text) {
        if (start >= text.size()) return std::string("(the end of the text)");
        const std::size_t end = text.find('\n', start);
        return "\"" + text.substr(start, end == std::string::npos ? std::string::npos : end - start) + "\"";
    };
    return "line " + std::to_string(line) + " differs:\n  expected " + lineOf(expected) + "\n  actual   " + lineOf(actual);
}

inline bool present(const std::string &path)
{
    struct stat s;
    return ::stat(path.c_str(), &s) == 0;
}

// A refused command: exit 2, its message, and nothing written.
inline void expectRefused(const std::string &args, const std::string &message)
{
    SCOPED_TRACE(args);
    const ToolRun r = runTool(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find(message), std::string::npos) << r.output;
    EXPECT_FALSE(present(kCsv)) << "nothing is written for a refused option";
}

// The tool started in the background (the process is the tool itself, not a shell), its output to
// a file; stopped by a real signal once `ready` holds, then waited for.
struct Stopped {
    int status; // the exit code, or -1 when it did not exit
    std::string output;
};
// `command` started as this process's child (the shell replaced by it), its output to `log`.
inline pid_t start(const std::string &command, const std::string &log)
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
inline Stopped stopWhen(const std::string &args, int signal, Ready ready)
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
inline std::size_t rowsIn(const std::string &path)
{
    const std::string text = fileText(path);
    std::size_t rows = 0;
    for (std::size_t at = text.find("\ntheta0,"); at != std::string::npos && (at = text.find('\n', at + 1)) != std::string::npos;) {
        if (at + 1 < text.size() && text[at + 1] != '#') ++rows;
    }
    return rows;
}

// Each of the n parts of a sweep run into PREFIXk.csv on two threads; their names, or fewer when a
// part failed (the failure recorded).
inline std::vector<std::string> runParts(const std::string &grid, const std::string &prefix, int n)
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

// A grid of 6 points, one of them singular at once (v0 = 0), and one of 20 on one thread.
inline const std::string kGrid = "sweep --theta-count 2 --speed-count 3 --speed-min 0 --speed-max 5";
inline const std::string kSmall = "sweep --theta-count 4 --speed-count 5 --threads 1";

// Whether strace can trace here (a container may forbid ptrace).
inline bool canTrace()
{
    static const bool ok = std::system("strace -o /dev/null true > /dev/null 2>&1") == 0;
    return ok;
}

// The prefix that runs the tool under strace with `what`. LeakSanitizer stops the world with
// ptrace, which a traced process cannot: it is off there.
inline std::string traced(const std::string &what)
{
    return "env ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0 strace -f -o /dev/null " + what + " ";
}

// Waits (up to two minutes) for `done` to hold: for a state, never for a time.
template <typename Done>
inline bool waitFor(Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A process's state letter (R, S, T stopped, ...), or 0 once it is gone.
inline char stateOf(pid_t pid)
{
    const std::string stat = fileText("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

inline bool isStopped(pid_t pid) { return stateOf(pid) == 'T'; }

// The process that strace (run with -f -o `trace`) stopped with an injected SIGSTOP, once it is in
// that stop: strace writes the line only then, where a state letter "t" would show its stops at
// every traced call as well. 0 when none is.
inline pid_t stoppedUnderStrace(const std::string &trace)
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
inline std::string holdAtBlocksLoad(const std::string &trace)
{
    return "env ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0 strace -f -o " + trace +
           " -P ./wheelset.mexa64 -e trace=openat -e inject=openat:signal=SIGSTOP:when=2 ";
}

// The prefix that stops the tool with SIGSTOP (under strace, -o `trace`) right after its open of
// the CSV's .partial, before it locks it.
inline std::string holdAtPartialOpen(const std::string &trace)
{
    return "env ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0 strace -f -o " + trace + " -P " + kCsv +
           ".partial -e trace=openat -e inject=openat:signal=SIGSTOP:when=1 ";
}

inline int exitOf(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The whole sweep of `args`, run afresh into tool_test_whole.csv.
inline std::string wholeSweep(const std::string &args)
{
    EXPECT_EQ(runTool(args + " --csv tool_test_whole.csv").status, 0);
    return fileText("tool_test_whole.csv");
}

// What a target holds before a run: the file a failed run leaves as it was.
inline const std::string kEarlier = "an earlier run's file\n";

// Another build of the tool: its copy, beside it (where it finds libmx and libmex), one byte longer.
inline std::string anotherBuild()
{
    namespace fs = std::filesystem;
    const fs::path other = fs::path(TRACKING_TOOL).parent_path() / "tool_test_other_build";
    fs::copy_file(TRACKING_TOOL, other, fs::copy_options::overwrite_existing);
    std::ofstream(other, std::ios::app) << '\n';
    return other.string();
}

} // namespace tool_test
