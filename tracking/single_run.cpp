/*
 * Carries out one closed-loop run and writes it as CSV with a text summary. runCommand() opens the
 * output, builds the loop, whose layout decides the columns, and writes the head; runWritten()
 * then drives the run, its callback writing the rows and gathering ranges for the summary. The
 * output is delivered at commit(): an error or an interrupt returns before it, whereas a run that
 * failed partway is committed with a closing note and still ends in status 1. The columns of
 * writeHead() and writeRow() must be kept in step.
 */
#include "single_run.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <exception>
#include <memory>

#include "sweep_command.h"
#include "tool_io.h"
#include "tracking.h"

namespace single {

namespace {

using tracking::Row;

// The process's peak resident memory in KB (Linux's VmHWM), or 0 where it cannot be read.
long peakResidentKb()
{
    // Failure ends in 0 here, whether the file does not open or no line matches, and
    // writeSummary() takes 0 as its sign to leave the memory line out.
    FILE *status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    }
    std::fclose(status);
    return kb;
}

// The file's head: the scenario as # lines, then the columns; with a block on either path, its
// output before the limit and the blocks' states after the loop's own columns.
void writeHead(FILE *out, const tracking::Scenario &scenario, const tracking::Layout &layout)
{
    std::fprintf(out, "# tracking " TRACKING_VERSION ": one run of the closed loop\n%s",
                 tracking::describe(scenario, {}, true).c_str());
    std::fprintf(out, "t,theta,X,Y,v,omega,a,Xr,Yr,ex,ey,force,torque,force_command,torque_command");
    // A block on either path brings the output columns of both. States are counted from 1, so a
    // force block with two states beside a torque path with none adds force_block_x1 and
    // force_block_x2.
    if (scenario.pathBlocks[0].given() || scenario.pathBlocks[1].given()) {
        std::fprintf(out, ",force_block,torque_block");
        for (std::size_t path = 0; path < 2; ++path) {
            for (std::size_t i = 0; i < layout.pathBlockStates[path]; ++i) {
                std::fprintf(out, ",%s_block_x%zu", tracking::kPathNames[path], i + 1);
            }
        }
    }
    std::fprintf(out, "\n");
}

// Seventeen significant digits let a double be read back exactly. The first fifteen values follow
// the head's order, the errors being actual minus reference, and blocks is null when the head
// wrote no block columns.
void writeRow(FILE *out, const Row &row, const tracking::Layout *blocks)
{
    using namespace tracking;
    const State &z = row.z;
    std::fprintf(out, "%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g", row.t,
                 z[kHeading], z[kX], z[kY], z[kSpeed], z[kYawRate], z[kAcceleration], row.Xr, row.Yr, z[kX] - row.Xr,
                 z[kY] - row.Yr, row.force, row.torque, row.forceCommand, row.torqueCommand);
    if (blocks) {
        std::fprintf(out, ",%.17g,%.17g", row.forceBlock, row.torqueBlock);
        for (std::size_t path = 0; path < 2; ++path) {
            // A path's block states sit together in z, starting at pathBlockState[path].
            for (std::size_t i = 0; i < blocks->pathBlockStates[path]; ++i) std::fprintf(out, ",%.17g", z[blocks->pathBlockState[path] + i]);
        }
    }
    std::fprintf(out, "\n");
}

// What the paths' blocks gave, over the rows written.
struct BlockRange {
    // The empty range is inverted, so the first value becomes both ends: 3 gives 3 to 3, then -1
    // gives -1 to 3. With no values it stays infinity to -infinity, which is why writeSummary()
    // skips the blocks when there are no rows.
    double low = INFINITY, high = -INFINITY;
    void add(double v)
    {
        // With the new value as second argument, std::min and std::max keep the old bound when v
        // is NaN.
        low = std::min(low, v);
        high = std::max(high, v);
    }
};

// What the summary tells of the rows written.
struct Written {
    std::size_t rows = 0;
    double lastRow = 0;
    BlockRange blockOut[2], command[2]; // the blocks' outputs, and what the limits made of them
};

// The run's figures, as the summary gives them.
void writeSummary(FILE *summary, const tracking::Scenario &scenario, const tracking::Result &result, const Written &written,
                  const std::string &csv, double wall)
{
    const tracking::Figures &f = result.figures;
    std::fprintf(summary, "closed loop, t = 0 to %g s: %zu rows in %s%s\n", written.lastRow, written.rows, csv.c_str(),
                 result.failure.empty() ? "" : " (cut short)");
    const tracking::Choice choice = tracking::choice(scenario);
    std::fprintf(summary, "  method                   %s%s", tracking::name(result.method),
                 scenario.method == tracking::Method::automatic ? " (auto)" : "");
    // A factor other than 1 means the run used other tolerances than those asked for, so the ones
    // in use are named.
    if (choice.tighter != 1.0) {
        std::fprintf(summary, ", run at --rtol %s --atol %s", tracking::roundTripText(tracking::ranTolerance(scenario.relTol, choice)).c_str(),
                     tracking::roundTripText(tracking::ranTolerance(scenario.absTol, choice)).c_str());
    }
    std::fprintf(summary, "\n");
    std::fprintf(summary, "  steps taken              %zu\n", result.steps);
    std::fprintf(summary, "  derivative evaluations   %zu\n", result.evaluations);
    // The class and the figure it is taken from first, in the words of the sweep's rows.
    char window[48];
    // The label is built first so that %-24s can pad it with its number inside: a window of 5
    // makes "largest |error| > 5 s", 21 characters, followed by three blanks of padding.
    std::snprintf(window, sizeof window, "largest |error| > %g s", scenario.window);
    const char *verdict = tracking::name(f.verdict);
    // Without a judged stretch there is no figure to compare, so the verdict alone is given and
    // the RMS line below is left out.
    if (!f.judged) std::fprintf(summary, "  %-24s none: the run ended by then (%s)\n", window, verdict);
    else std::fprintf(summary, "  %-24s %.3e m (%s: %s %g m)\n", window, f.judgedError, verdict,
                      f.judgedError < scenario.threshold ? "below" : "not below", scenario.threshold);
    std::snprintf(window, sizeof window, "RMS error > %g s", scenario.window);
    if (f.judged) std::fprintf(summary, "  %-24s %.3e m\n", window, f.rmsError);
    std::fprintf(summary, "  largest |error|, all     %.3e m\n", f.maxError);
    char settled[48];
    std::snprintf(settled, sizeof settled, "below %g m", scenario.threshold);
    if (std::isnan(f.settlingTime)) std::fprintf(summary, "  %-24s never settles: not below it at the end\n", settled);
    else std::fprintf(summary, "  %-24s from %.6g s to the end\n", settled, f.settlingTime);
    std::fprintf(summary, "  smallest |v|             %.6g m/s\n", f.minSpeed);
    if (result.steps > 0) {
        std::fprintf(summary, "  force                    %.6g to %.6g N\n", f.forceLow, f.forceHigh);
        std::fprintf(summary, "  torque                   %.6g to %.6g N m\n", f.torqueLow, f.torqueHigh);
        std::fprintf(summary, "  largest |force|          %.6g N commanded, %.6g N applied\n", f.peakForceCommand, f.peakForce);
        std::fprintf(summary, "  largest |torque|         %.6g N m commanded, %.6g N m applied\n", f.peakTorqueCommand,
                     f.peakTorque);
        // An infinite maximum is how no limit is stored, so there is then no time at the limit to
        // tell.
        if (std::isfinite(scenario.maxForce)) {
            std::fprintf(summary, "  at the force limit       %.6g s (|force| = %g N)\n", f.forceLimited, scenario.maxForce);
        }
        if (std::isfinite(scenario.maxTorque)) {
            std::fprintf(summary, "  at the torque limit      %.6g s (|torque| = %g N m)\n", f.torqueLimited,
                         scenario.maxTorque);
        }
    }
    for (std::size_t path = 0; path < 2; ++path) {
        const tracking::PathBlock &b = scenario.pathBlocks[path];
        if (!b.given() || written.rows == 0) continue;
        // The first range is the block's own output, the second the force or torque after the
        // limit. Both cover only the rows written, so a peak between two output times is not in
        // them.
        std::fprintf(summary, "  %-6s block             %s gave %.6g to %.6g %s at the rows (applied %.6g to %.6g)\n",
                     tracking::kPathNames[path], b.file.c_str(), written.blockOut[path].low, written.blockOut[path].high,
                     path == 0 ? "N" : "N m", written.command[path].low, written.command[path].high);
    }
    std::fprintf(summary, "  wall time                %.6f s\n", wall);
    if (const long kb = peakResidentKb()) std::fprintf(summary, "  peak memory              %ld KB\n", kb);
}

// The run with its rows written to `out` as they are made and the progress shown; false, having
// said why, where the blocks could not be loaded.
bool runWritten(const tracking::Scenario &scenario, tracking::ClosedLoop &loop, FILE *out, tracking::Result *result,
                Written *written)
{
    tool::catchInterrupts();
    tool::Progress progress("tracking");
    tracking::Watch watch;
    const tracking::Layout layout = loop.layout();
    const bool blocks = scenario.pathBlocks[0].given() || scenario.pathBlocks[1].given();
    // The callbacks hold locals such as layout and progress by reference, so watch must not be
    // used after this call returns.
    watch.row = [&](const Row &row) {
        writeRow(out, row, blocks ? &layout : nullptr);
        ++written->rows;
        written->lastRow = row.t;
        if (blocks) {
            written->blockOut[0].add(row.forceBlock);
            written->blockOut[1].add(row.torqueBlock);
            written->command[0].add(row.force);
            written->command[1].add(row.torque);
        }
    };
    // A false return tells the run to stop, so an interrupt takes effect at the next step;
    // runCommand() then deals with the abandoned run.
    watch.step = [&](double t) {
        progress.show(t, scenario.endTime, "s");
        return tool::interrupts().load() == 0;
    };
    try {
        *result = tracking::run(scenario, loop, watch);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tracking: %s\n", e.what());
        return false;
    }
    progress.clear();
    return true;
}

} // namespace

int runCommand(const tracking::Scenario &scenario, const std::string &csv)
{
    tool::OutputFile file(csv);
    if (!file.error().empty()) {
        std::fprintf(stderr, "tracking: --csv: %s\n", file.error().c_str());
        return 1;
    }
    // With the CSV on standard output the summary moves to stderr, so that the two do not mix.
    FILE *out = file.stream(), *summary = file.toStdout() ? stderr : stdout;
    // The clock starts before the blocks load, so the wall time covers loading, solving and
    // writing rows but neither commit() nor the summary.
    const auto start = std::chrono::steady_clock::now();
    // The blocks loaded first: the columns follow their sizes.
    std::unique_ptr<tracking::ClosedLoop> loop;
    try {
        loop = std::make_unique<tracking::ClosedLoop>(scenario);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tracking: %s\n", e.what());
        return 1;
    }
    if (!loop->error().empty()) {
        std::fprintf(stderr, "tracking: %s\n", loop->error().c_str());
        return 1;
    }
    writeHead(out, scenario, loop->layout());
    tracking::Result result;
    Written written;
    if (!runWritten(scenario, *loop, out, &result, &written)) return 1;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result.error.empty()) {
        std::fprintf(stderr, "tracking: %s\n", result.error.c_str());
        return 1;
    }
    if (result.stop == tracking::Stop::abandoned) {
        const int signal = tool::interruptSignal();
        std::fprintf(stderr, "tracking: stopped by %s at t = %.6g s: the run was abandoned and nothing was written%s\n",
                     tool::signalName(signal), result.stopTime, sweep::earlier(csv).c_str());
        return sweep::stoppedBy(signal);
    }
    // Written after the last row and before commit(), so a reader of the file alone can tell a
    // short run from a whole one.
    if (!result.failure.empty()) std::fprintf(out, "# cut short: %s\n", result.failure.c_str());
    // Committed before the summary, so that no summary names a file that could not be put in
    // place.
    if (!file.commit()) {
        std::fprintf(stderr, "tracking: --csv: %s\n", file.error().c_str());
        return 1;
    }
    writeSummary(summary, scenario, result, written, csv, wall);
    // A cut-short run has had its summary by now; the status still tells a calling script that it
    // failed.
    if (!result.failure.empty()) {
        std::fprintf(stderr, "tracking: the run failed: %s\n", result.failure.c_str());
        return 1;
    }
    return 0;
}

} // namespace single
