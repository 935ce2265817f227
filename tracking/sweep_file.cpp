#include "sweep_file.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A sweep's rows go to `csv` + ".partial" as each run and all before it are done, flushed row by
// row, and the file is renamed into place when the part is complete. A run of the same command
// finds the kept rows and goes on after them, so a stopped, killed or requeued task redoes nothing,
// and the finished file has the bytes of an uninterrupted run.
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
    std::size_t kept = 0;
    std::unique_ptr<tool::OutputFile> direct;
    FILE *out = nullptr;
    int fd = -1;
    if (inPlace) {
        direct = std::make_unique<tool::OutputFile>(csv);
        if (!direct->error().empty()) {
            std::fprintf(stderr, "tracking sweep: %s\n", direct->error().c_str());
            return 1;
        }
        out = direct->stream();
        std::fputs(header.c_str(), out);
    } else {
        if (tool::exists(csv)) {
            const std::string done = fileText(csv);
            const sweep::Contents c = sweep::read(done);
            if (c.error.empty() && c.complete && done.compare(0, header.size(), header) == 0) {
                std::fprintf(say, "sweep, part %d of %d: %s holds these %zu runs complete already; nothing was run\n", k, n,
                             csv.c_str(), last - first);
                return 0;
            }
        }
        fd = ::open(partial.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            std::fprintf(stderr, "tracking sweep: cannot write %s: %s\n", partial.c_str(), std::strerror(errno));
            return 1;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            std::fprintf(stderr, "tracking sweep: another run is writing %s; nothing was run\n", partial.c_str());
            ::close(fd);
            return 1;
        }
        const std::string text = fileText(partial);
        const sweep::Contents c = sweep::read(text);
        const bool ours = c.error.empty() && text.compare(0, header.size(), header) == 0 && c.rows <= last - first;
        if (ours) {
            kept = c.rows;
            if (::ftruncate(fd, static_cast<off_t>(c.rowsEnd)) != 0) kept = 0;
        }
        if (kept == 0) {
            if (!text.empty() && !ours) {
                std::fprintf(say, "sweep: %s held the work of another sweep or part; started afresh\n", partial.c_str());
            }
            if (::ftruncate(fd, 0) != 0) {
                std::fprintf(stderr, "tracking sweep: cannot write %s: %s\n", partial.c_str(), std::strerror(errno));
                ::close(fd);
                return 1;
            }
        }
        out = ::fdopen(fd, "a");
        if (!out) {
            std::fprintf(stderr, "tracking sweep: cannot write %s: %s\n", partial.c_str(), std::strerror(errno));
            ::close(fd);
            return 1;
        }
        if (kept == 0) std::fputs(header.c_str(), out);
        else std::fprintf(say, "sweep: went on after the %zu runs kept in %s\n", kept, partial.c_str());
        std::fflush(out);
    }

    tool::catchInterrupts();
    tool::Progress progress("sweep");
    std::size_t done = kept;
    const std::size_t total = last - first;
    const auto start = std::chrono::steady_clock::now();
    std::size_t end = first + kept;
    std::string failure;
    try {
        end = sweep::run(grid, base, first + kept, last, threads,
                         [&](const sweep::Point &p) {
                             sweep::writeRow(out, grid, p);
                             std::fflush(out);
                             progress.show(static_cast<double>(++done), static_cast<double>(total), "runs");
                         },
                         &tool::interrupts());
    } catch (const std::exception &e) {
        failure = e.what();
    }
    progress.clear();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::size_t ran = end - first - kept;

    if (end == last && failure.empty()) {
        std::fputs(sweep::endLine(total).c_str(), out);
        if (direct) {
            if (!direct->commit()) {
                std::fprintf(stderr, "tracking sweep: %s\n", direct->error().c_str());
                return 1;
            }
        } else {
            const bool written = std::fflush(out) == 0 && !std::ferror(out) && ::fsync(fd) == 0;
            if (!written || ::rename(partial.c_str(), csv.c_str()) != 0) {
                std::fprintf(stderr, "tracking sweep: cannot write %s: %s; the runs are kept in %s\n", csv.c_str(),
                             std::strerror(errno), partial.c_str());
                std::fclose(out);
                return 1;
            }
            std::fclose(out);
        }
        std::fprintf(say, "sweep, part %d of %d: grid points %zu to %zu of %zu in %s\n", k, n, first + 1, last,
                     sweep::size(grid), csv.c_str());
        if (!direct) printCounts(say, sweep::read(fileText(csv)).classes);
        std::fprintf(say, "  %u threads, %.3f s, %.0f runs/s\n", threads, wall, ran == 0 ? 0.0 : ran / wall);
        return 0;
    }

    // Stopped: what is kept stays where a run of the same command finds it.
    std::fflush(out);
    if (!direct) ::fsync(fd);
    const std::size_t have = end - first;
    std::string keptText = direct ? "nothing kept (" + csv + " cannot be resumed)"
                                  : "kept " + std::to_string(have) + " of " + std::to_string(total) + " runs in " + partial +
                                        ", where the same command goes on" + earlier(csv);
    if (!failure.empty()) {
        std::fprintf(stderr, "tracking sweep: %s; %s\n", failure.c_str(), keptText.c_str());
        if (!direct) std::fclose(out);
        return 1;
    }
    const int signal = tool::interruptSignal();
    std::fprintf(stderr, "tracking sweep: stopped by %s after %zu runs here (the runs in hand %s); %s\n",
                 tool::signalName(signal), ran, tool::interrupts().load() >= sweep::kAbandon ? "abandoned" : "finished",
                 keptText.c_str());
    if (!direct) std::fclose(out);
    return stoppedBy(signal);
}

int joinCommand(const std::vector<std::string> &parts, const std::string &csv)
{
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
