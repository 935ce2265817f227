#include "sweep_file.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "identity.h"
#include "tool_io.h"

namespace sweep {

std::string earlier(const std::string &csv)
{
    return tool::exists(csv) ? "; " + csv + " is an earlier run's file, not this run's result" : "";
}

namespace {

// A file's text, empty when it cannot be read (then there is nothing of it to go on from).
std::string fileText(const std::string &path)
{
    std::string text;
    tool::readFile(path, &text);
    return text;
}

void printCounts(FILE *say, const std::size_t counts[4])
{
    for (sweep::Outcome o : {sweep::Outcome::tracks, sweep::Outcome::singular, sweep::Outcome::stalled,
                             sweep::Outcome::notConverged}) {
        std::fprintf(say, "  %-14s %zu\n", sweep::name(o), counts[static_cast<int>(o)]);
    }
}

} // namespace

namespace {

std::string reason() { return std::strerror(errno); }

// The kept rows of `c` (from `text`, part [first, ...) of `grid`) are each the row of the grid point
// it stands for, written as this tool writes it: empty, or which row is not.
std::string foreignRow(const Grid &grid, const std::string &text, const Contents &c, std::size_t first)
{
    std::size_t at = c.rowsAt;
    for (std::size_t i = 0; i < c.rows; ++i) {
        const std::size_t end = text.find('\n', at) + 1;
        const std::string row = text.substr(at, end - at);
        at = end;
        // The grid point's values as this tool writes them, then the run's figures read back and
        // written again: a row of another point, or one not written by this tool, differs.
        Point p{};
        sweep::point(grid, first + i, &p.at[0], &p.at[1]);
        p.outcome = Outcome::tracks;
        const std::size_t figures = rowText(grid, p).find(name(Outcome::tracks)); // where the axes' values end
        char cls[32] = "";
        const bool parsed = figures <= row.size() && std::sscanf(row.c_str() + figures, "%31[a-z ],%lf,%lf,%lf", cls,
                                                                 &p.failureTime, &p.minSpeed, &p.finalError) == 4;
        for (Outcome o : {Outcome::tracks, Outcome::singular, Outcome::stalled, Outcome::notConverged}) {
            if (std::strcmp(cls, name(o)) == 0) p.outcome = o;
        }
        if (!parsed || rowText(grid, p) != row) return "its row " + std::to_string(i + 1) + " is not grid point " + std::to_string(first + i + 1) + "'s";
    }
    return "";
}

// Why kept work is not this sweep's to go on from, or empty when it is.
std::string notOurs(const Grid &grid, const std::string &header, const std::string &text, const Contents &c,
                    std::size_t first, std::size_t last)
{
    if (!c.error.empty()) return "it is not a sweep file: " + c.error;
    if (text.compare(0, header.size(), header) != 0) {
        return difference(text.substr(0, c.rowsAt), header, "this sweep");
    }
    if (c.rows > last - first) {
        return "it holds " + std::to_string(c.rows) + " rows, its part " + std::to_string(last - first);
    }
    return foreignRow(grid, text, c, first);
}

// `text` written at the end of `fd`, which is at byte `*size`, all of it; *size moves past it.
// False, with errno, when a write failed: the file is then cut back to *size, as it was before.
bool append(int fd, off_t *size, const std::string &text)
{
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n == 0 ? EIO : errno;
            if (::ftruncate(fd, *size) == 0) (void)::lseek(fd, *size, SEEK_SET);
            errno = error;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    *size += static_cast<off_t>(text.size());
    return true;
}

// The name beside `partial` that kept work not this sweep's is moved to: the first free of
// PARTIAL.aside-1, -2, ...; link() takes no name that is there.
std::string keepAside(const std::string &partial)
{
    for (int i = 1; i < 10000; ++i) {
        const std::string aside = partial + ".aside-" + std::to_string(i);
        if (::link(partial.c_str(), aside.c_str()) == 0) return ::unlink(partial.c_str()) == 0 ? aside : "";
        if (errno != EEXIST) return "";
    }
    errno = EEXIST;
    return "";
}

struct Kept {
    int fd = -1;
    off_t size = 0;        // the bytes of the header and the whole rows kept
    std::size_t rows = 0;  // the rows kept
    int status = 0;        // non-zero: the tool's exit status, said why
};

// The .partial of `csv` opened, locked and read: its rows kept when they are this sweep's, else
// the file moved aside (never removed) and a new one begun with `header`.
Kept openPartial(const Grid &grid, const std::string &header, const std::string &csv, int k, int n,
                 std::size_t first, std::size_t last, FILE *say)
{
    const std::string partial = csv + ".partial";
    Kept kept;
    auto fail = [&](const std::string &message) {
        std::fprintf(stderr, "tracking sweep: %s; nothing was run\n", message.c_str());
        if (kept.fd >= 0) ::close(kept.fd);
        kept.fd = -1;
        kept.status = 1;
        return kept;
    };
    for (;;) {
        if (tool::exists(csv)) {
            const std::string done = fileText(csv);
            const sweep::Contents c = sweep::read(done);
            if (c.error.empty() && c.complete && done.compare(0, header.size(), header) == 0) {
                std::fprintf(say, "sweep, part %d of %d: %s holds these %zu runs complete already; nothing was run\n", k, n,
                             csv.c_str(), last - first);
                kept.status = -1;
                return kept;
            }
        }
        kept.fd = ::open(partial.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (kept.fd < 0) return fail(tool::cannotCreate(partial));
        if (::flock(kept.fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) return fail("another run is writing " + partial);
            if (errno == ENOLCK) {
                return fail("cannot lock " + partial + ": its file system gives no locks (" + reason() +
                            "), so a second run of this command could write it at once; run where files can be locked");
            }
            return fail("cannot lock " + partial + ": " + reason());
        }
        // The lock is on the file opened, which another run may have renamed into place (or moved
        // aside) between the open and the lock: only the file still at the name is this run's.
        struct stat held, there;
        if (::fstat(kept.fd, &held) != 0) return fail("cannot read " + partial + ": " + reason());
        if (::stat(partial.c_str(), &there) == 0 && there.st_dev == held.st_dev && there.st_ino == held.st_ino) break;
        ::close(kept.fd);
        kept.fd = -1;
    }
    std::string text;
    if (!tool::readFile(partial, &text)) return fail("cannot read " + partial + ": " + reason());
    if (!text.empty()) {
        const sweep::Contents c = sweep::read(text);
        if (const std::string why = notOurs(grid, header, text, c, first, last); why.empty()) {
            kept.rows = c.rows;
            kept.size = static_cast<off_t>(c.rowsEnd);
            // A row cut short by a stop, or an end line whose rename did not follow, goes.
            if (::ftruncate(kept.fd, kept.size) != 0 || ::lseek(kept.fd, kept.size, SEEK_SET) != kept.size) {
                return fail("cannot write " + partial + ": " + reason());
            }
            std::fprintf(say, "sweep: went on after the %zu runs kept in %s\n", kept.rows, partial.c_str());
            return kept;
        } else {
            const std::string aside = keepAside(partial);
            if (aside.empty()) return fail("cannot keep " + partial + " aside (" + why + "): " + reason());
            std::fprintf(say, "sweep: %s held the work of another sweep or part (%s): kept it as %s, and started afresh\n",
                         partial.c_str(), why.c_str(), aside.c_str());
            // The lock held is on the file moved aside: a new one is made and locked at the name.
            ::close(kept.fd);
            kept.fd = -1;
            return openPartial(grid, header, csv, k, n, first, last, say);
        }
    }
    if (!append(kept.fd, &kept.size, header)) return fail("cannot write " + partial + ": " + reason());
    return kept;
}

} // namespace

// A sweep's rows go to `csv` + ".partial" as each run and all before it are done, written row by
// row, each write checked, and the file is renamed into place when the part is complete and synced.
// A run of the same command finds the kept rows and goes on after them, so a stopped, killed or
// requeued task redoes nothing, and the finished file has the bytes of an uninterrupted run.
int runCommand(const tracking::Options &base, const sweep::Grid &grid, unsigned threads, const std::string &partText,
             const std::string &csv)
{
    if (std::string invalid = sweep::validate(grid, base); !invalid.empty()) {
        std::fprintf(stderr, "tracking sweep: %s\n", invalid.c_str());
        return 2;
    }
    if (threads < 1 || threads > 1024) {
        std::fprintf(stderr, "tracking sweep: --threads must be 1 to 1024, not %u\n", threads);
        return 2;
    }
    int k = 0, n = 0;
    char rest = 0;
    if (std::sscanf(partText.c_str(), "%d/%d%c", &k, &n, &rest) != 2 || n < 1 || k < 1 || k > n) {
        std::fprintf(stderr, "tracking sweep: --part must be K/N with 1 <= K <= N, not \"%s\"\n", partText.c_str());
        return 2;
    }
    if (static_cast<std::size_t>(n) > sweep::size(grid)) {
        std::fprintf(stderr, "tracking sweep: --part %s cuts the grid's %zu points into more parts than it has points\n",
                     partText.c_str(), sweep::size(grid));
        return 2;
    }
    std::size_t first, last;
    sweep::part(sweep::size(grid), k, n, &first, &last);
    const std::string header = sweep::header(grid, base, k, n);
    FILE *say = csv == "-" ? stderr : stdout;

    struct stat target;
    const bool inPlace = csv == "-" || (::stat(csv.c_str(), &target) == 0 && !S_ISREG(target.st_mode));
    const std::string partial = csv + ".partial";
    const std::string written = inPlace ? csv : partial;
    std::unique_ptr<tool::OutputFile> direct;
    Kept kept;
    if (inPlace) {
        direct = std::make_unique<tool::OutputFile>(csv);
        if (direct->error().empty() && std::fputs(header.c_str(), direct->stream()) < 0) {
            std::fprintf(stderr, "tracking sweep: cannot write %s: %s\n", csv.c_str(), reason().c_str());
            return 1;
        }
        if (!direct->error().empty()) {
            std::fprintf(stderr, "tracking sweep: %s\n", direct->error().c_str());
            return 1;
        }
    } else {
        kept = openPartial(grid, header, csv, k, n, first, last, say);
        if (kept.status != 0) return kept.status < 0 ? 0 : kept.status;
    }

    // A failed write ends the run: the rows after it are not written, and the file is left as it
    // was before it, so that what is kept is whole rows in grid order.
    std::string writeError;
    auto put = [&](const std::string &text) {
        if (!writeError.empty()) return false;
        const bool ok = direct ? std::fputs(text.c_str(), direct->stream()) >= 0 && std::fflush(direct->stream()) == 0
                               : append(kept.fd, &kept.size, text);
        if (!ok) writeError = "cannot write " + written + ": " + reason();
        return ok;
    };

    tool::catchInterrupts();
    tool::Progress progress("sweep", static_cast<double>(kept.rows));
    std::size_t done = kept.rows;
    const std::size_t total = last - first;
    const auto start = std::chrono::steady_clock::now();
    std::size_t end = first + kept.rows;
    std::string failure;
    try {
        end = sweep::run(grid, base, first + kept.rows, last, threads,
                         [&](const sweep::Point &p) {
                             if (!put(sweep::rowText(grid, p))) throw std::runtime_error(writeError);
                             progress.show(static_cast<double>(++done), static_cast<double>(total), "runs");
                         },
                         &tool::interrupts());
    } catch (const std::exception &e) {
        failure = e.what();
    }
    progress.clear();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::size_t ran = done - kept.rows;

    if (end == last && failure.empty()) {
        const off_t rowsEnd = kept.size;
        if (direct) {
            if (!put(sweep::endLine(total)) || !direct->commit()) {
                std::fprintf(stderr, "tracking sweep: %s\n", writeError.empty() ? direct->error().c_str() : writeError.c_str());
                return 1;
            }
        } else {
            // The end line only after every row, and the name only after the bytes are on disk: a
            // crash leaves the earlier file at the name, or this one whole.
            const char *step = "write";
            bool ok = put(sweep::endLine(total));
            if (ok && (step = "sync", ::fsync(kept.fd) != 0)) ok = false;
            if (ok && (step = "rename", ::rename(partial.c_str(), csv.c_str()) != 0)) ok = false;
            if (!ok) {
                const int error = errno;
                if (rowsEnd != kept.size) (void)!::ftruncate(kept.fd, rowsEnd); // no end line after a failure
                std::fprintf(stderr, "tracking sweep: cannot %s %s%s: %s; the %zu runs are kept in %s, where the same "
                                     "command goes on%s\n",
                             step, partial.c_str(), step[0] == 'r' ? (" to " + csv).c_str() : "", std::strerror(error),
                             total, partial.c_str(), earlier(csv).c_str());
                ::close(kept.fd);
                return 1;
            }
            ::close(kept.fd);
        }
        std::fprintf(say, "sweep, part %d of %d: grid points %zu to %zu of %zu in %s\n", k, n, first + 1, last,
                     sweep::size(grid), csv.c_str());
        if (!direct) printCounts(say, sweep::read(fileText(csv)).classes);
        std::fprintf(say, "  %u threads, %.3f s, %.0f runs/s\n", threads, wall, ran == 0 ? 0.0 : ran / wall);
        return 0;
    }

    // Stopped: what is kept stays where a run of the same command finds it.
    if (!direct && ::fsync(kept.fd) != 0 && writeError.empty()) writeError = "cannot sync " + partial + ": " + reason();
    if (!direct) ::close(kept.fd);
    std::string keptText = direct ? "nothing kept (" + csv + " cannot be resumed)"
                                  : "kept " + std::to_string(done) + " of " + std::to_string(total) + " runs in " + partial +
                                        ", where the same command goes on" + earlier(csv);
    if (!failure.empty() || !writeError.empty()) {
        std::fprintf(stderr, "tracking sweep: %s; %s\n", (failure.empty() ? writeError : failure).c_str(), keptText.c_str());
        return 1;
    }
    const int signal = tool::interruptSignal();
    std::fprintf(stderr, "tracking sweep: stopped by %s after %zu runs here (the runs in hand %s); %s\n",
                 tool::signalName(signal), ran, tool::interrupts().load() >= sweep::kAbandon ? "abandoned" : "finished",
                 keptText.c_str());
    return stoppedBy(signal);
}

int joinCommand(const std::vector<std::string> &parts, const std::string &csv)
{
    // The output written over one of the parts would lose that part when the join is wrong.
    struct stat target, in;
    if (::stat(csv.c_str(), &target) == 0 && S_ISREG(target.st_mode)) {
        for (const std::string &part : parts) {
            if (::stat(part.c_str(), &in) == 0 && in.st_dev == target.st_dev && in.st_ino == target.st_ino) {
                std::fprintf(stderr, "tracking join: the output %s is the part %s; give --csv another name; nothing was "
                                     "written\n", csv.c_str(), part.c_str());
                return 1;
            }
        }
    }
    const sweep::Joined joined = sweep::join(parts);
    if (!joined.error.empty()) {
        std::fprintf(stderr, "tracking join: %s; nothing was written\n", joined.error.c_str());
        return 1;
    }
    tool::OutputFile out(csv);
    if (out.error().empty()) std::fputs(joined.text.c_str(), out.stream());
    if (!out.error().empty() || !out.commit()) {
        std::fprintf(stderr, "tracking join: %s\n", out.error().c_str());
        return 1;
    }
    FILE *say = out.toStdout() ? stderr : stdout;
    std::fprintf(say, "joined %zu parts into %s\n", parts.size(), csv.c_str());
    printCounts(say, sweep::read(joined.text).classes);
    return 0;
}

} // namespace sweep
