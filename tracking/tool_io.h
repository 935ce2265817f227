// What the example tools need to leave no half-true file and to be stopped safely: files written
// aside and renamed into place when complete, the interrupting signals caught, progress on a
// terminal.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

namespace tool {

// Where a tool finds the 64-bit files that make puts into dist/: its own folder when they lie
// beside it (the build folder), else dist/linux-x64 beside dist/bin.
std::string defaultBlocksFolder();

// A file written aside in its target folder and renamed into place by commit(); a file never
// committed is removed. "-" is standard output, and a target that exists and is not a regular file
// (/dev/null, a pipe) is written in place. The file aside is locked while it is written, so that
// one left by a killed run (SIGKILL, a lost node) is told from one being written: the next
// OutputFile of the same target removes those and says so on standard error.
class OutputFile {
public:
    explicit OutputFile(std::string path);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    std::FILE *stream() const { return stream_; }
    const std::string &error() const { return error_; } // empty while the file can be written
    bool toStdout() const { return path_ == "-"; }
    // Flushes, syncs and renames into place; false, with error(), when any of it failed.
    bool commit();

private:
    std::string path_, aside_;
    std::FILE *stream_ = nullptr;
    int held_ = -1; // the file aside, kept open (and so locked) until it is renamed or removed
    std::string error_;
};

// Why `path` cannot be made, from errno as open() left it: a file system that takes no new files
// in a folder that is there (/proc, /sys) answers ENOENT, which would name the wrong cause.
std::string cannotCreate(const std::string &path);

// The whole of a file into *text; false, with errno, when it cannot be read.
bool readFile(const std::string &path, std::string *text);

// Whether a regular file of this name was there already: an earlier run's result, which the
// messages of a stopped run name as not being this run's.
bool exists(const std::string &path);

// SIGINT and SIGTERM, caught: each one raises the count (kept as a sweep's interrupt level) and
// the last one's number is kept. The default actions come back after the second, so a third ends the process.
void catchInterrupts();
const std::atomic<int> &interrupts();
int interruptSignal();
const char *signalName(int signal);

// "done of total, rate, time left" on standard error, a few times a second at most, and only when
// standard error is a terminal; clear() wipes the line. The rate and time left count only what
// is done after `already` (work kept by an earlier process, done in no time here).
class Progress {
public:
    explicit Progress(const char *what, double already = 0);
    ~Progress() { clear(); }
    void show(double done, double total, const char *unit);
    void clear();

private:
    const char *what_;
    double already_;
    bool terminal_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_, last_;
};

} // namespace tool
