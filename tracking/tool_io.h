// What the example tools need to leave no half-true file and to be stopped safely: every file
// written by one protocol (PartialFile), the interrupting signals caught, progress on a terminal.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include <sys/types.h>

namespace tool {

// Where a tool finds the 64-bit files that make puts into dist/: its own folder when they lie
// beside it (the build folder), else dist/linux-x64 beside dist/bin.
std::string defaultBlocksFolder();

// The one way a tool writes a file: under another name in the target's folder (the partial), locked
// while it is written so that one left by a killed run (SIGKILL, a lost node) is told from one
// being written, each write checked, then synced, renamed into place and the folder synced, so that
// the name holds the earlier file or this one whole, across a crash or a power loss. "-" is
// standard output, and a target that exists and is not a regular file (/dev/null, a pipe) is
// written in place: those are never renamed.
class PartialFile {
public:
    // The calls a write can fail at, for the messages.
    enum Step { kNone,
                kWrite,
                kSync,
                kRename,
                kFolderSync };

    PartialFile() = default;
    ~PartialFile();
    PartialFile(const PartialFile &) = delete;
    PartialFile &operator=(const PartialFile &) = delete;

    // A new partial .NAME.XXXXXX, for a file written at once: partials of the same target that no
    // live run holds are removed first, and said so on standard error. False, with error().
    bool create(const std::string &target);
    // The partial NAME.partial that a stopped run leaves and the next run of the same command goes
    // on from: opened (made when absent) and locked. False, with error() (and lockedOut() when
    // another run holds it), or with error() empty when the file locked is no longer at the name:
    // another run renamed it into place or set it aside between the open and the lock.
    bool openKept(const std::string &target);
    // The target itself (standard output, a device, a pipe): nothing to rename.
    bool openInPlace(const std::string &target);

    bool inPlace() const { return inPlace_; }
    int fd() const { return fd_; }
    const std::string &target() const { return target_; }
    const std::string &path() const { return path_; } // the partial; the target when in place
    const std::string &error() const { return error_; }
    bool lockedOut() const { return lockedOut_; }
    Step failedAt() const { return failedAt_; }
    off_t size() const { return size_; }

    // The partial's bytes, for a kept one. False, with errno.
    bool read(std::string *text) const;
    // The partial cut to its first `size` bytes, the next write after them. False, with errno.
    bool cut(off_t size);
    // `text` written after the bytes there, all of it; false, with errno and failedAt(), when a
    // write failed: the partial is then cut back to what it was before.
    bool append(const std::string &text);
    bool sync();
    // A stdio stream on the partial, for a file written at once: flushed by commit(), closed by
    // close(). Null when it cannot be made.
    std::FILE *stream();
    // The partial set aside (linkAside) and its lock let go: the name it has now, or empty with errno.
    std::string setAside();
    // Synced (unless nothing was written since sync()), renamed into place and the folder synced; false, with errno and
    // failedAt(). A kept partial that failed before its rename stays, with its lock let go.
    bool commit();
    // Lets go of the file: a created partial not committed is removed, a kept one stays.
    void close();

private:
    bool lockHeld(const std::string &what);
    std::string target_, path_, error_;
    int fd_ = -1;
    std::FILE *stream_ = nullptr;
    off_t size_ = 0;
    bool kept_ = false, inPlace_ = false, lockedOut_ = false;
    bool synced_ = false; // nothing written since the last sync
    Step failedAt_ = kNone;
};

// The same protocol through a stdio stream, for a file written at once (a run's CSV, a join).
class OutputFile {
public:
    explicit OutputFile(std::string path);
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    std::FILE *stream() { return file_.stream(); }
    const std::string &error() const { return error_; } // empty while the file can be written
    bool toStdout() const { return path_ == "-"; }
    // Flushes, syncs, renames into place and syncs the folder; false, with error(), when any of it
    // failed.
    bool commit();

private:
    std::string path_;
    PartialFile file_;
    std::string error_;
};

// Why `path` cannot be made, from errno as open() left it: a file system that takes no new files
// in a folder that is there (/proc, /sys) answers ENOENT, which would name the wrong cause.
std::string cannotCreate(const std::string &path);

// A file set aside: linked to the first free of PATH.aside-1, -2, ... (link() takes no name that
// is there, so nothing is written over), kept at its name as well. The name, or empty with errno.
std::string linkAside(const std::string &path);

// The message for a failed sync of the folder of `target` after its rename, from errno.
std::string folderSyncError(const std::string &target);

// The folder of `path` synced, so that a rename into it survives a power loss. False, with errno.
bool syncFolderOf(const std::string &path);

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
