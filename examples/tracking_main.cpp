// The closed-loop example as a tool: runs the Wheelset block through the decoupling block along the
// figure of eight, writes the trajectory as CSV and prints a summary. `tracking --help` lists the
// options with their defaults and units.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>

#include "sweep.h"
#include "tracking.h"

namespace {

// The process's peak resident memory in KB (Linux's VmHWM), or 0 where it cannot be read.
long peakResidentKb()
{
    FILE *status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    long kb = 0;
    // The space in the format matches the tabs and blanks after the colon. If no line matches, kb
    // stays 0, the same answer as for a file that cannot be opened.
    while (std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    }
    std::fclose(status);
    return kb;
}

// Starts inverted, so the first value added becomes both ends. Until then it reads inf to -inf,
// and a caller must not print it. A NaN fails both comparisons and leaves the ends as they were.
struct Range {
    double low = INFINITY, high = -INFINITY;
    void add(double v)
    {
        low = std::min(low, v);
        high = std::max(high, v);
    }
};

// Checks the arguments, runs one part of the grid, writes its CSV and prints a tally. Returns 2
// for arguments it rejects, 1 when the runs or the file fail, and 0 otherwise; a singular or
// stalled grid point is a result and does not change the exit code.
int runSweep(const tracking::Options &base, const sweep::Grid &grid, unsigned threads, const std::string &partText,
             const std::string &csv)
{
    if (std::string invalid = sweep::validate(grid); !invalid.empty()) {
        std::fprintf(stderr, "tracking sweep: %s\n", invalid.c_str());
        return 2;
    }
    if (threads < 1 || threads > 1024) {
        std::fprintf(stderr, "tracking sweep: --threads must be 1 to 1024, not %u\n", threads);
        return 2;
    }
    int k = 0, n = 0;
    char rest = 0;
    // The extra %c is there to catch trailing text: "2/4" converts two items and passes, while
    // "2/4x" converts three and is refused.
    if (std::sscanf(partText.c_str(), "%d/%d%c", &k, &n, &rest) != 2 || n < 1 || k < 1 || k > n) {
        std::fprintf(stderr, "tracking sweep: --part must be K/N with 1 <= K <= N, not \"%s\"\n", partText.c_str());
        return 2;
    }
    std::size_t first, last;
    // The grid was validated and 1 <= k <= n holds by now, which the index arithmetic in part
    // relies on.
    sweep::part(sweep::size(grid), k, n, &first, &last);
    const auto start = std::chrono::steady_clock::now();
    std::vector<sweep::Point> points;
    try {
        // The whole part is held in memory and the file is opened only afterwards, so a sweep that
        // throws leaves an existing CSV as it was.
        points = sweep::run(grid, base, first, last, threads);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tracking sweep: %s\n", e.what());
        return 1;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Mode "w" replaces the file, so parts that share a folder each need their own --csv.
    FILE *out = std::fopen(csv.c_str(), "w");
    if (!out) {
        std::fprintf(stderr, "tracking sweep: cannot write --csv %s: %s\n", csv.c_str(), std::strerror(errno));
        return 1;
    }
    // Only part 1 carries the header, so that the joined files have it once, at the top.
    sweep::writeCsv(out, points, k == 1);
    // Buffered rows may reach the disk only at the close, so a write failure can first show here.
    if (std::fclose(out) != 0) {
        std::fprintf(stderr, "tracking sweep: cannot write --csv %s\n", csv.c_str());
        return 1;
    }
    // Indexed by the value of Outcome, 0 to 3. A new outcome needs a larger array here and an
    // entry in the printing loop below.
    std::size_t counts[4] = {0, 0, 0, 0};
    for (const sweep::Point &p : points) ++counts[static_cast<int>(p.outcome)];
    // Printed counting from 1 with both ends included: part 2 of 4 of 441 points holds indices 110
    // to 219 and is shown as 111 to 220.
    std::printf("sweep, part %d of %d: grid points %zu to %zu of %zu in %s\n", k, n, first + 1, last, sweep::size(grid),
                csv.c_str());
    for (sweep::Outcome o : {sweep::Outcome::tracks, sweep::Outcome::singular, sweep::Outcome::stalled,
                             sweep::Outcome::notConverged}) {
        std::printf("  %-14s %zu\n", sweep::name(o), counts[static_cast<int>(o)]);
    }
    // The rate covers the simulations alone, since wall was taken before the file was opened. An
    // empty part shows 0.
    std::printf("  %u threads, %.3f s, %.0f runs/s\n", threads, wall, points.empty() ? 0.0 : points.size() / wall);
    return 0;
}

} // namespace

// Parses the options, then either hands over to runSweep or simulates one trajectory, writes it
// and prints the summary. Exit code 2 means the options were refused, 1 that the run or its output
// failed. A run that stops early still gets its CSV and summary before the 1 is returned.
int main(int argc, char **argv)
{
    tracking::Options options;
    options.blocks = engine::defaultBlocksFolder();
    // Rows need their force and torque for the last two CSV columns and the summary ranges. The
    // sweep switches this off again for its own runs.
    options.recordInputs = true;
    std::string csv = "tracking.csv";

    CLI::App app{"The Wheelset block made to follow the figure of eight Xr = 10 sin(0.2 t), Yr = 5 sin(0.4 t) "
                 "through the decoupling block, simulated by the stand-in engine (Odeint's Dormand-Prince "
                 "stepper). Writes t, theta, X, Y, v, omega, a, Xr, Yr, ex, ey, force, torque per output row.\n\n"
                 "The trajectory does not depend on --m1 and --jzz beyond its last bits: the engine drives the "
                 "Wheelset block with force m1 a and torque Jzz dw/dt, and the block divides by the same values. "
                 "They set the force and torque the summary shows.",
                 "tracking"};
    app.get_formatter()->column_width(26);
    app.add_option("--blocks", options.blocks, "folder of wheelset.mexa64 and decoupling.mexa64")->capture_default_str();
    app.add_option("--csv", csv, "where the trajectory is written")->capture_default_str();
    // Takes exactly five numbers, separated by commas, as in --x0 0,0,0,1,0. A sweep replaces the
    // first and fourth with its grid values.
    app.add_option("--x0", options.x0, "initial heading (rad), X (m), Y (m), speed (m/s), yaw rate (rad/s)")
        ->delimiter(',')
        ->expected(5)
        ->capture_default_str();
    app.add_option("--jzz", options.Jzz, "yaw moment of inertia, kg m^2")->capture_default_str();
    app.add_option("--m1", options.m1, "mass, kg")->capture_default_str();
    app.add_option("--rtol", options.relTol, "relative tolerance of the solver")->capture_default_str();
    app.add_option("--atol", options.absTol, "absolute tolerance of the solver")->capture_default_str();
    app.add_option("--end", options.endTime, "end time, s (the last row is at this time)")->capture_default_str();
    app.add_option("--step", options.outputStep, "time between output rows, s")->capture_default_str();
    sweep::Grid grid;
    // hardware_concurrency may return 0 when the number is not known, and runSweep refuses 0
    // threads.
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::string part = "1/1", sweepCsv = "sweep.csv";
    CLI::App *sweepMode = app.add_subcommand(
        "sweep", "Runs the example from a grid of initial headings and speeds (X, Y and the yaw rate as in --x0) "
                 "and classifies each run: tracks (largest position error after 30 s below 1e-6 m), singular "
                 "(the speed reaches 0 or the state stops being finite), stalled (the solver can go no further) "
                 "or not converged. One CSV row per grid point: theta0, v0, class, failure_time, min_speed, "
                 "final_error. The other options above apply to every run.");
    // Lets options the subcommand does not know pass up to the main command, so "sweep --end 60"
    // sets the end time of each run.
    sweepMode->fallthrough();
    sweepMode->add_option("--theta-min", grid.thetaMin, "smallest initial heading, rad")->capture_default_str();
    sweepMode->add_option("--theta-max", grid.thetaMax, "largest initial heading, rad")->capture_default_str();
    sweepMode->add_option("--theta-count", grid.thetaCount, "headings in the grid")->capture_default_str();
    sweepMode->add_option("--speed-min", grid.speedMin, "smallest initial speed, m/s")->capture_default_str();
    sweepMode->add_option("--speed-max", grid.speedMax, "largest initial speed, m/s")->capture_default_str();
    sweepMode->add_option("--speed-count", grid.speedCount, "speeds in the grid")->capture_default_str();
    sweepMode->add_option("--threads", threads, "runs at once (default: the machine's hardware threads)")
        ->capture_default_str();
    sweepMode->add_option("--part", part, "K/N: only the K-th of N disjoint slices of the grid (K from 1); the "
                                          "parts' CSVs, concatenated in order, are the whole grid's")
        ->capture_default_str();
    // A separate option from the main --csv: written after "sweep" it sets this path, written
    // before it sets the trajectory path, which a sweep does not use.
    sweepMode->add_option("--csv", sweepCsv, "where the rows are written")->capture_default_str();
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        // CallForHelp is itself a kind of ParseError, so it has to be caught first; otherwise
        // asking for help would end as an error with code 2.
        std::printf("%s", (sweepMode->parsed() ? sweepMode->help() : app.help()).c_str());
        return 0;
    } catch (const CLI::ParseError &e) {
        std::fprintf(stderr, "tracking: %s\nRun with --help for the options.\n", e.what());
        return 2;
    }
    // Comes before the branch, so the shared options are checked for a sweep as well. The grid,
    // thread count and part are checked in runSweep.
    if (std::string invalid = tracking::validate(options); !invalid.empty()) {
        std::fprintf(stderr, "tracking: %s\n", invalid.c_str());
        return 2;
    }
    if (sweepMode->parsed()) return runSweep(options, grid, threads, part, sweepCsv);

    const auto start = std::chrono::steady_clock::now();
    tracking::Result result;
    try {
        // Failure can arrive in three ways: an exception or result.error ends the program before
        // the CSV is touched, while result.failure means the run was cut short and the rows up to
        // that point are still worth writing.
        result = tracking::run(options);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tracking: %s\n", e.what());
        return 1;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result.error.empty()) {
        std::fprintf(stderr, "tracking: %s\n", result.error.c_str());
        return 1;
    }

    FILE *out = std::fopen(csv.c_str(), "w");
    if (!out) {
        std::fprintf(stderr, "tracking: cannot write --csv %s: %s\n", csv.c_str(), std::strerror(errno));
        return 1;
    }
    std::fprintf(out, "t,theta,X,Y,v,omega,a,Xr,Yr,ex,ey,force,torque\n");
    Range force, torque;
    for (const auto &row : result.rows) {
        const auto &z = row.z;
        // ex and ey are actual minus reference, with their sign. The column order must match the
        // header line above.
        std::fprintf(out, "%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g\n", row.t,
                     z[0], z[1], z[2], z[3], z[4], z[5], row.Xr, row.Yr, z[1] - row.Xr, z[2] - row.Yr, row.force,
                     row.torque);
        force.add(row.force);
        torque.add(row.torque);
    }
    // The note follows the last row, so a program reading the CSV has to accept a line starting
    // with #. It marks the file as partial even when the console output is lost.
    if (!result.failure.empty()) std::fprintf(out, "# cut short: %s\n", result.failure.c_str());
    if (std::fclose(out) != 0) {
        std::fprintf(stderr, "tracking: cannot write --csv %s\n", csv.c_str());
        return 1;
    }

    // The time of the last row, not the requested end, so a run cut short reports how far its rows
    // go.
    const double last = result.rows.empty() ? 0.0 : result.rows.back().t;
    std::printf("closed loop, t = 0 to %g s: %zu rows in %s%s\n", last, result.rows.size(), csv.c_str(),
                result.failure.empty() ? "" : " (cut short)");
    std::printf("  steps taken              %zu\n", result.steps);
    std::printf("  derivative evaluations   %zu\n", result.evaluations);
    // Tells an error of zero from no measurement: a run with --end 10 has no row after 15 s, and
    // printing 0 would look like perfect tracking.
    if (result.hasRowsAfter15) std::printf("  largest |error| > 15 s   %.3e m\n", result.maxErrorAfter15);
    else std::printf("  largest |error| > 15 s   none: no row after 15 s\n");
    if (!result.rows.empty()) std::printf("  smallest speed           %.6g m/s\n", result.minSpeed);
    // Without rows both ranges are still inf to -inf, so the lines are left out.
    if (!result.rows.empty()) {
        std::printf("  force                    %.6g to %.6g N\n", force.low, force.high);
        std::printf("  torque                   %.6g to %.6g N m\n", torque.low, torque.high);
    }
    std::printf("  wall time                %.6f s\n", wall);
    // 0 stands for a figure that could not be read, and the line is dropped.
    if (const long kb = peakResidentKb()) std::printf("  peak memory              %ld KB\n", kb);
    // Reported last, once the partial CSV is closed and the summary printed, so a script sees the
    // failure in the exit code and still has the data.
    if (!result.failure.empty()) {
        std::fprintf(stderr, "tracking: the run failed: %s\n", result.failure.c_str());
        return 1;
    }
    return 0;
}
