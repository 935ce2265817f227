#include "sweep_command.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "identity.h"
#include "sweep_file.h"
#include "tool_io.h"

namespace sweep {

std::string earlier(const std::string &csv)
{
    return tool::exists(csv) ? "; " + csv + " is an earlier run's file, not this run's result" : "";
}

namespace {

std::string reason() { return std::strerror(errno); }

// ", peak memory N KB": the process's peak resident memory (Linux's VmHWM), as the single run's
// summary gives it; empty where it cannot be read.
std::string peakMemory()
{
    std::FILE *status = std::fopen("/proc/self/status", "r");
    if (!status) return "";
    char line[256];
    long kb = -1;
    while (kb < 0 && std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) != 1) kb = -1;
    }
    std::fclose(status);
    return kb < 0 ? "" : ", peak memory " + std::to_string(kb) + " KB";
}

void printCounts(FILE *summary, const Counts &counts)
{
    for (Verdict o : {Verdict::tracks, Verdict::singular, Verdict::stalled, Verdict::doesNotTrack}) {
        std::fprintf(summary, "  %-14s %zu\n", name(o), counts.of[static_cast<int>(o)]);
    }
}

// One part of one sweep, as the command asked for it.
struct Task {
    const tracking::Scenario &base;
    Layout layout;
    unsigned threads;
    int k, n;
    std::size_t first, last;
    std::string csv, header;
    FILE *summary;
};

// The command's values checked: 0, or the exit status, said why.
int checkArguments(const tracking::Scenario &base, const Grid &grid, unsigned threads, const std::string &partText, int *k, int *n)
{
    if (std::string invalid = validate(grid, base); !invalid.empty()) {
        std::fprintf(stderr, "tracking sweep: %s\n", invalid.c_str());
        return 2;
    }
    if (threads < 1 || threads > 1024) {
        std::fprintf(stderr, "tracking sweep: --threads must be 1 to 1024, not %u\n", threads);
        return 2;
    }
    char rest = 0;
    if (std::sscanf(partText.c_str(), "%d/%d%c", k, n, &rest) != 2 || *n < 1 || *k < 1 || *k > *n) {
        std::fprintf(stderr, "tracking sweep: --part must be K/N with 1 <= K <= N, not \"%s\"\n", partText.c_str());
        return 2;
    }
    if (static_cast<std::size_t>(*n) > size(grid)) {
        std::fprintf(stderr, "tracking sweep: --part %s cuts the grid's %zu points into more parts than it has points\n",
                     partText.c_str(), size(grid));
        return 2;
    }
    return 0;
}

// Why a file read as `c` is not this task's, or empty when it is (its rows may still be refused
// from one on: c.refused).
std::string notOurs(const Task &task, const Contents &c)
{
    if (!c.error.empty()) {
        return c.error.rfind("it is a sweep file of format", 0) == 0 ? c.error : "it is not a sweep file: " + c.error;
    }
    if (c.headerText != task.header) return difference(c.headerText, task.header, "this sweep");
    if (c.rows > task.last - task.first) {
        return "it holds " + std::to_string(c.rows) + " rows, its part " + std::to_string(task.last - task.first);
    }
    return "";
}

// What a run goes on from: the rows kept and their classes.
struct Kept {
    std::size_t rows = 0;
    Counts counts;
    int status = 0; // non-zero: the tool's exit status, said why; -1: nothing to run, said so
};

// What a new partial begins with: the header, or the first `bytes` of the file at `from` (the
// header and the rows before one refused), copied a block at a time.
struct Carry {
    std::string from;
    std::size_t bytes = 0, rows = 0;
    Counts counts;
    bool ours = false; // the file was this task's: nothing to carry
};

// The first `bytes` of the file at `from` appended to `file`; false, with errno.
bool copyInto(tool::PartialFile &file, const std::string &from, std::size_t bytes)
{
    std::FILE *in = std::fopen(from.c_str(), "rb");
    if (!in) return false;
    std::string block(1 << 16, '\0');
    bool ok = true;
    while (ok && bytes > 0) {
        const std::size_t n = std::fread(&block[0], 1, std::min(bytes, block.size()), in);
        if (n == 0) {
            if (!std::ferror(in)) errno = EIO; // shorter than when it was read
            ok = false;
            break;
        }
        ok = file.append(block.substr(0, n));
        bytes -= n;
    }
    const int error = errno;
    std::fclose(in);
    errno = error;
    return ok;
}

// The kept work's rows taken when they are this sweep's (carry->ours); else the file set aside
// (never removed) and a new one begun with the header and the rows before the first refused.
std::string takeKept(const Task &task, tool::PartialFile &file, Kept *kept, Carry *carry)
{
    Contents c;
    if (!readFrom(file.path(), &c)) return "cannot read " + file.path() + ": " + reason();
    const std::string why = notOurs(task, c);
    if (why.empty() && c.refused.empty()) {
        kept->rows = c.good;
        kept->counts = c.counts;
        // A row cut short by a stop, or an end line whose rename did not follow, goes.
        if (!file.cut(static_cast<off_t>(c.pointsEnd))) return "cannot write " + file.path() + ": " + reason();
        std::fprintf(task.summary, "sweep: went on after the %zu runs kept in %s\n", kept->rows, file.path().c_str());
        carry->ours = true;
        return "";
    }
    const std::string partial = file.path(), aside = file.setAside();
    if (aside.empty()) return "cannot keep " + partial + " aside (" + (why.empty() ? c.refused : why) + "): " + reason();
    if (why.empty()) {
        *carry = {aside, c.pointsEnd, c.good, c.counts, false};
        std::fprintf(
            task.summary,
            "sweep: %s held a row that is not this sweep's (%s): kept it as %s, and went on after the %zu runs before that row\n",
            partial.c_str(), c.refused.c_str(), aside.c_str(), c.good);
    } else {
        *carry = {};
        std::fprintf(task.summary, "sweep: %s held the work of another sweep or part (%s): kept it as %s, and started afresh\n",
                     partial.c_str(), why.c_str(), aside.c_str());
    }
    return "";
}

// Whether the target holds this task's finished file already.
bool finishedAlready(const Task &task)
{
    Contents c;
    if (!tool::exists(task.csv) || !readFrom(task.csv, &c)) return false;
    return c.error.empty() && c.complete && c.headerText == task.header;
}

// The .partial of the task's file opened, locked and read, its rows kept when they are this
// sweep's (takeKept).
Kept openKept(const Task &task, tool::PartialFile &file)
{
    Kept kept;
    auto fail = [&](const std::string &message) {
        std::fprintf(stderr, "tracking sweep: %s; nothing was run\n", message.c_str());
        file.close();
        kept.status = 1;
        return kept;
    };
    for (Carry carry;;) {
        if (finishedAlready(task)) {
            std::fprintf(task.summary, "sweep, part %d of %d: %s holds these %zu runs complete already; nothing was run\n", task.k,
                         task.n, task.csv.c_str(), task.last - task.first);
            kept.status = -1;
            return kept;
        }
        if (!file.openKept(task.csv)) {
            if (file.error().empty()) continue; // renamed or set aside by another run since the open
            return fail(file.error());
        }
        if (file.size() == 0) {
            const bool ok = carry.from.empty() ? file.append(task.header) : copyInto(file, carry.from, carry.bytes);
            if (!ok) return fail("cannot write " + file.path() + ": " + reason());
            kept.rows = carry.rows;
            kept.counts = carry.counts;
            return kept;
        }
        carry = {};
        if (std::string error = takeKept(task, file, &kept, &carry); !error.empty()) return fail(error);
        if (carry.ours) return kept;
        // The lock held was on the file set aside: a new one is made and locked at the name.
    }
}

} // namespace

namespace {

// What a run of the task did.
struct Ran {
    std::size_t end = 0;  // the grid points [first, end) are in the file
    std::size_t done = 0; // of the task's, kept or run here
    Counts counts;
    std::string failure, writeError;
    double wall = 0;
    Timing timing;
};

// The task's points after the kept ones run, each row appended as it and all before it are done.
// A failed write ends the run: the rows after it are not written, and the file is left as it was
// before it, so that what is kept is whole rows in grid order.
Ran runRows(const Task &task, tool::PartialFile &file, const Kept &kept)
{
    Ran ran;
    ran.done = kept.rows;
    ran.counts = kept.counts;
    ran.end = task.first + kept.rows;
    tool::catchInterrupts();
    tool::Progress progress("sweep", static_cast<double>(kept.rows));
    const std::size_t total = task.last - task.first;
    const auto start = std::chrono::steady_clock::now();
    try {
        ran.end = run(
            task.layout.grid, task.base, task.first + kept.rows, task.last, task.threads,
            Output{[&](std::size_t index, const Point &p) { return rowText(task.layout, index, p); },
                   [&](Verdict verdict, const std::string &row) {
                       if (!file.append(row)) {
                           ran.writeError = "cannot write " + file.path() + ": " + reason();
                           throw std::runtime_error(ran.writeError);
                       }
                       ++ran.counts.of[static_cast<int>(verdict)];
                       progress.show(static_cast<double>(++ran.done), static_cast<double>(total), "runs");
                   }},
            &tool::interrupts(), &ran.timing);
    } catch (const std::exception &e) {
        ran.failure = e.what();
    }
    progress.clear();
    ran.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ran;
}

// A finished file at the target that is not this task's set aside, as kept work is: its new name
// into *aside and why into *why (both empty when there is none); false, with errno, when it cannot
// be.
bool setAsideFinished(const Task &task, std::string *aside, std::string *why)
{
    Contents c;
    if (!tool::exists(task.csv) || !readFrom(task.csv, &c)) return true;
    *why = notOurs(task, c);
    if (why->empty() && !c.refused.empty()) *why = c.refused;
    if (why->empty() && !c.complete) *why = "it is incomplete";
    if (why->empty()) return true; // this task's own, finished by another run meanwhile: the same bytes
    *aside = tool::linkAside(task.csv);
    return !aside->empty();
}

// The end line after every row, and the name only after the bytes are on disk: a crash leaves the
// earlier file at the name, or this one whole. 0, or the exit status, said why.
int finish(const Task &task, tool::PartialFile &file)
{
    const std::size_t total = task.last - task.first;
    const off_t rowsEnd = file.size();
    if (file.inPlace()) {
        if (file.append(endLine(total))) return 0;
        std::fprintf(stderr, "tracking sweep: cannot write %s: %s\n", task.csv.c_str(), reason().c_str());
        return 1;
    }
    const std::string partial = file.path();
    std::string aside, why;
    bool ok = file.append(endLine(total)) && file.sync();
    if (ok && !setAsideFinished(task, &aside, &why)) {
        std::fprintf(stderr, "tracking sweep: cannot keep %s aside (%s): %s; the %zu runs are kept in %s, where the same command "
                             "goes on\n",
                     task.csv.c_str(), why.c_str(), reason().c_str(), total, partial.c_str());
        (void)file.cut(rowsEnd);
        return 1;
    }
    const std::string said = aside.empty() ? ""
                                           : "sweep: " + task.csv + " held a finished file that is not this sweep's (" + why +
                                                 "): kept it as " + aside + "\n";
    if (ok && !file.commit()) {
        if (file.failedAt() == tool::PartialFile::kFolderSync) {
            std::fprintf(stderr, "%stracking sweep: %s; the %zu runs are in %s, but a crash now could undo its rename\n",
                         said.c_str(), tool::folderSyncError(task.csv).c_str(), total, task.csv.c_str());
            return 1;
        }
        ok = false;
    }
    if (!ok) {
        const int error = errno;
        if (!aside.empty()) ::unlink(aside.c_str()); // the earlier file is still at its name
        const tool::PartialFile::Step at = file.failedAt();
        const char *step = at == tool::PartialFile::kSync ? "sync" : at == tool::PartialFile::kRename ? "rename"
                                                                                                      : "write";
        if (rowsEnd != file.size()) (void)file.cut(rowsEnd); // no end line after a failure
        std::fprintf(stderr,
                     "tracking sweep: cannot %s %s%s: %s; the %zu runs are kept in %s, where the same command goes on%s\n", step,
                     partial.c_str(), step[0] == 'r' ? (" to " + task.csv).c_str() : "", std::strerror(error), total,
                     partial.c_str(), earlier(task.csv).c_str());
        return 1;
    }
    std::fputs(said.c_str(), task.summary);
    return 0;
}

// What a stopped run says: the exit status.
int stopped(const Task &task, tool::PartialFile &file, const Ran &ran, const Kept &kept)
{
    std::string writeError = ran.writeError;
    if (!file.inPlace() && !file.sync() && writeError.empty()) writeError = "cannot sync " + file.path() + ": " + reason();
    const std::string path = file.path();
    file.close();
    const std::string keptText = file.inPlace()
                                     ? "nothing kept (" + task.csv + " cannot be resumed)"
                                     : "kept " + std::to_string(ran.done) + " of " + std::to_string(task.last - task.first) +
                                           " runs in " + path + ", where the same command goes on" + earlier(task.csv);
    if (!ran.failure.empty() || !writeError.empty()) {
        std::fprintf(stderr, "tracking sweep: %s; %s\n", (ran.failure.empty() ? writeError : ran.failure).c_str(),
                     keptText.c_str());
        return 1;
    }
    const int signal = tool::interruptSignal();
    std::fprintf(stderr, "tracking sweep: stopped by %s after %zu runs here (the runs in hand %s); %s\n",
                 tool::signalName(signal), ran.done - kept.rows, tool::interrupts().load() >= kAbandon ? "abandoned" : "finished",
                 keptText.c_str());
    return stoppedBy(signal);
}

} // namespace

// A sweep's rows go to `csv` + ".partial" as each run and all before it are done, written row by
// row, each write checked, and the file is renamed into place when the part is complete and synced.
// A run of the same command finds the kept rows and goes on after them, so a stopped, killed or
// requeued task redoes nothing, and the finished file has the bytes of an uninterrupted run.
int runCommand(const tracking::Scenario &base, const Grid &grid, unsigned threads, const std::string &partText,
               const std::string &csv)
{
    int k = 0, n = 0;
    if (const int status = checkArguments(base, grid, threads, partText, &k, &n); status != 0) return status;
    Task task{base, layout(grid, base), threads, k, n, 0, 0, csv, "", csv == "-" ? stderr : stdout};
    part(size(grid), k, n, &task.first, &task.last);
    task.header = header(task.layout, k, n);

    struct stat target;
    const bool inPlace = csv == "-" || (::stat(csv.c_str(), &target) == 0 && !S_ISREG(target.st_mode));
    tool::PartialFile file;
    Kept kept;
    if (inPlace) {
        if (!file.openInPlace(csv)) {
            std::fprintf(stderr, "tracking sweep: %s\n", file.error().c_str());
            return 1;
        }
        if (!file.append(task.header)) {
            std::fprintf(stderr, "tracking sweep: cannot write %s: %s\n", csv.c_str(), reason().c_str());
            return 1;
        }
    } else {
        kept = openKept(task, file);
        if (kept.status != 0) return kept.status < 0 ? 0 : kept.status;
    }
    const Ran ran = runRows(task, file, kept);
    if (ran.end != task.last || !ran.failure.empty()) return stopped(task, file, ran, kept);
    if (const int status = finish(task, file); status != 0) return status;
    std::fprintf(task.summary, "sweep, part %d of %d: grid points %zu to %zu of %zu in %s\n", k, n, task.first + 1, task.last,
                 size(grid), csv.c_str());
    if (!inPlace) printCounts(task.summary, ran.counts);
    const std::size_t here = ran.done - kept.rows;
    std::fprintf(task.summary, "  %u threads, %.3f s, %.0f runs/s%s\n", threads, ran.wall, here == 0 ? 0.0 : here / ran.wall,
                 peakMemory().c_str());
    // What the threads waited for of the sweep's own, apart from the time other work on the machine
    // kept them off a core, which is the machine's.
    const Timing &t = ran.timing;
    std::fprintf(task.summary,
                 "  threads busy %.1f %%: %.3f s of CPU time against %.3f s of the sweep's own waits (room in the window %.3f s, "
                 "the writes %.3f s, start-up %.3f s, the tail %.3f s); queued behind other work %.3f s, not counted; %zu voluntary "
                 "and %zu involuntary switches\n",
                 100 * t.busy(), t.cpu, t.waits(), t.room, t.writing, t.start, t.tail, t.queued, t.voluntary, t.involuntary);
    return 0;
}

int joinCommand(const std::vector<std::string> &parts, const std::string &csv)
{
    // The output written over one of the parts would lose that part when the join is wrong.
    struct stat target, in;
    if (::stat(csv.c_str(), &target) == 0 && S_ISREG(target.st_mode)) {
        for (const std::string &part : parts) {
            if (::stat(part.c_str(), &in) == 0 && in.st_dev == target.st_dev && in.st_ino == target.st_ino) {
                std::fprintf(stderr, "tracking join: the output %s is the part %s; give --csv another name; nothing was "
                                     "written\n",
                             csv.c_str(), part.c_str());
                return 1;
            }
        }
    }
    // The output made only once the parts are checked, and written a row at a time.
    std::unique_ptr<tool::OutputFile> out;
    const Joined joined = join(parts, [&](const std::string &bytes) {
        if (!out) out = std::make_unique<tool::OutputFile>(csv);
        return out->error().empty() && std::fwrite(bytes.data(), 1, bytes.size(), out->stream()) == bytes.size();
    });
    if (!joined.error.empty()) {
        std::fprintf(stderr, "tracking join: %s; nothing was written\n", joined.error.c_str());
        return 1;
    }
    if (!out->error().empty() || joined.writeFailed || !out->commit()) {
        std::fprintf(stderr, "tracking join: %s\n",
                     out->error().empty() ? ("cannot write " + csv + ": " + reason()).c_str() : out->error().c_str());
        return 1;
    }
    FILE *summary = out->toStdout() ? stderr : stdout;
    std::fprintf(summary, "joined %zu parts into %s%s\n", parts.size(), csv.c_str(), peakMemory().c_str());
    printCounts(summary, joined.counts);
    return 0;
}

} // namespace sweep
