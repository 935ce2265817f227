// The tracking tool: runs the Wheelset block through the decoupling block along the
// figure of eight, writes the trajectory as CSV and prints a summary. `tracking --help` lists the
// options with their defaults and units.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "sweep.h"
#include "sweep_file.h"
#include "tool_io.h"
#include "tracking.h"

namespace {

// The process's peak resident memory in KB (Linux's VmHWM), or 0 where it cannot be read.
long peakResidentKb()
{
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

// The options of a run; a join takes none of them (its parts' files say how they were run).
constexpr const char *kRunOptions[] = {"--x0", "--jzz", "--m1", "--rtol", "--atol", "--end", "--step", "--max-steps", "--method"};

} // namespace

int main(int argc, char **argv)
{
    tracking::Options options;
    options.blocks = tool::defaultBlocksFolder();
    options.recordInputs = true;
    std::string csv;

    CLI::App app{"The Wheelset block made to follow the figure of eight Xr = 10 sin(0.2 t), Yr = 5 sin(0.4 t) "
                 "through the decoupling block, simulated by the stand-in engine with one of Odeint's methods "
                 "(--method). Writes t, theta, X, Y, v, omega, a, Xr, Yr, ex, ey, force, torque per output row; the "
                 "summary's figures are taken at every step of the solver. A method with dense output (dopri5, "
                 "bulirsch-stoer) steps as it likes, so --step changes none of them; fehlberg78 and "
                 "adams-bashforth-moulton step to each output time.\n\n"
                 "The trajectory does not depend on --m1 and --jzz beyond its last bits: the engine drives the "
                 "Wheelset block with force m1 a and torque Jzz dw/dt, and the block divides by the same values. "
                 "They set the force and torque the summary shows.",
                 "tracking"};
    app.get_formatter()->column_width(26);
    app.add_option("--blocks", options.blocks, "folder of wheelset.mexa64 and decoupling.mexa64")->capture_default_str();
    app.add_option("--csv", csv, "where the rows are written, - for standard output (default: tracking.csv, for a "
                                 "sweep or a join sweep.csv)")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("--x0", options.x0, "initial heading (rad), X (m), Y (m), speed (m/s), yaw rate (rad/s)")
        ->delimiter(',')
        ->expected(5)
        ->capture_default_str();
    app.add_option("--jzz", options.Jzz, "yaw moment of inertia, kg m^2")->capture_default_str();
    app.add_option("--m1", options.m1, "mass, kg")->capture_default_str();
    app.add_option("--rtol", options.relTol, "relative tolerance of the solver")->capture_default_str();
    app.add_option("--atol", options.absTol, "absolute tolerance of the solver")->capture_default_str();
    app.add_option("--end", options.endTime, "end time, s (the last row is at this time)")->capture_default_str();
    app.add_option("--step", options.outputStep, "time between output rows, s (a single run's only)")->capture_default_str();
    app.add_option("--max-steps", options.maxSteps, "the most solver steps a run may take; a run that needs more stops")
        ->capture_default_str();
    std::string method = tracking::name(options.method);
    app.add_option("--method", method, "the solver: dopri5 (Dormand-Prince 5(4), dense output), fehlberg78 (Fehlberg "
                                       "7(8), stepping to each output time), bulirsch-stoer (dense output), "
                                       "adams-bashforth-moulton (adaptive, of order up to 8, stepping to each output "
                                       "time), or auto: dopri5 or adams-bashforth-moulton, the one predicted to be "
                                       "faster for the tolerance and the output step (a sweep keeps no rows, so there "
                                       "adams-bashforth-moulton steps freely)")
        ->capture_default_str();
    sweep::Grid grid;
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::string part = "1/1";
    CLI::App *sweepMode = app.add_subcommand(
        "sweep", "Runs the example from a grid of initial headings and speeds (X, Y and the yaw rate as in --x0) "
                 "and classifies each run: tracks (largest position error after --window below 1e-6 m), singular "
                 "(the speed reaches 0 or the state stops being finite), stalled (the solver can go no further) "
                 "or not converged. The file records the grid, the options, the part and the tool's version, then "
                 "one row per grid point: theta0, v0, class, failure_time, min_speed (the smallest |v|), "
                 "final_error. --x0 (but its heading and speed), --jzz, --m1, --rtol, --atol, --end, --max-steps, "
                 "--method and --blocks "
                 "apply to every run. The rows are kept in CSV.partial as they are done and the file is renamed "
                 "into place when complete; stopped (SIGINT, SIGTERM) or killed, the same command goes on "
                 "from the runs kept.");
    sweepMode->fallthrough();
    sweepMode->add_option("--theta-min", grid.thetaMin, "first initial heading, rad")->capture_default_str();
    sweepMode->add_option("--theta-max", grid.thetaMax, "the headings end before this one, rad")->capture_default_str();
    sweepMode->add_option("--theta-count", grid.thetaCount, "headings in the grid")->capture_default_str();
    sweepMode->add_option("--speed-min", grid.speedMin, "smallest initial speed, m/s")->capture_default_str();
    sweepMode->add_option("--speed-max", grid.speedMax, "largest initial speed, m/s")->capture_default_str();
    sweepMode->add_option("--speed-count", grid.speedCount, "speeds in the grid")->capture_default_str();
    sweepMode->add_option("--window", grid.window, "the tracking window starts here and ends at --end, s")
        ->capture_default_str();
    sweepMode->add_option("--threads", threads, "runs at once (default: the machine's hardware threads)")
        ->capture_default_str();
    sweepMode->add_option("--part", part, "K/N: only the K-th of N disjoint slices of the grid (K from 1); "
                                          "`tracking join` makes the whole grid's file of the parts' files")
        ->capture_default_str();
    std::vector<std::string> parts;
    CLI::App *joinMode = app.add_subcommand(
        "join", "Joins the files of a sweep's parts, in any order, into the whole sweep's file (the same bytes as "
                "the sweep run whole), after checking that they are one sweep, every part present once and each "
                "complete; otherwise it names the part at fault and writes nothing.");
    joinMode->fallthrough();
    joinMode->add_option("parts", parts, "the parts' files")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        std::printf("%s", (sweepMode->parsed() ? sweepMode->help() : joinMode->parsed() ? joinMode->help() : app.help()).c_str());
        return 0;
    } catch (const CLI::ParseError &e) {
        std::fprintf(stderr, "tracking: %s\nRun with --help for the options.\n", e.what());
        return 2;
    }
    if (joinMode->parsed()) {
        for (const char *o : kRunOptions) {
            if (app.count(o) > 0) {
                std::fprintf(stderr, "tracking join: %s does not apply: the parts' files say how they were run\n", o);
                return 2;
            }
        }
        return sweep::joinCommand(parts, csv.empty() ? "sweep.csv" : csv);
    }
    if (!tracking::methodNamed(method, &options.method)) {
        std::fprintf(stderr, "tracking: --method must be auto, dopri5, fehlberg78, bulirsch-stoer or adams-bashforth-moulton, "
                             "not \"%s\"\n", method.c_str());
        return 2;
    }
    if (sweepMode->parsed() && app.count("--step") > 0) {
        std::fprintf(stderr, "tracking sweep: --step does not apply: a sweep writes no trajectory, and its figures "
                             "are taken at every step of the solver\n");
        return 2;
    }
    if (std::string invalid = tracking::validate(options); !invalid.empty()) {
        std::fprintf(stderr, "tracking: %s\n", invalid.c_str());
        return 2;
    }
    if (sweepMode->parsed()) return sweep::runCommand(options, grid, threads, part, csv.empty() ? "sweep.csv" : csv);
    if (csv.empty()) csv = "tracking.csv";

    tool::OutputFile file(csv);
    if (!file.error().empty()) {
        std::fprintf(stderr, "tracking: --csv: %s\n", file.error().c_str());
        return 1;
    }
    FILE *out = file.stream(), *say = file.toStdout() ? stderr : stdout;
    tool::catchInterrupts();
    tool::Progress progress("tracking");
    std::size_t rows = 0;
    double lastRow = 0;
    tracking::Watch watch;
    watch.row = [&](const tracking::Row &row) {
        const auto &z = row.z;
        std::fprintf(out, "%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g\n", row.t, z[0],
                     z[1], z[2], z[3], z[4], z[5], row.Xr, row.Yr, z[1] - row.Xr, z[2] - row.Yr, row.force, row.torque);
        ++rows;
        lastRow = row.t;
    };
    watch.step = [&](double t) {
        progress.show(t, options.endTime, "s");
        return tool::interrupts().load() == 0;
    };
    std::fprintf(out, "t,theta,X,Y,v,omega,a,Xr,Yr,ex,ey,force,torque\n");

    const auto start = std::chrono::steady_clock::now();
    tracking::Result result;
    try {
        tracking::ClosedLoop loop(options);
        result = tracking::run(options, loop, watch);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tracking: %s\n", e.what());
        return 1;
    }
    progress.clear();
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
    if (!result.failure.empty()) std::fprintf(out, "# cut short: %s\n", result.failure.c_str());
    if (!file.commit()) {
        std::fprintf(stderr, "tracking: --csv: %s\n", file.error().c_str());
        return 1;
    }

    const tracking::Figures &f = result.figures;
    std::fprintf(say, "closed loop, t = 0 to %g s: %zu rows in %s%s\n", lastRow, rows, csv.c_str(),
                 result.failure.empty() ? "" : " (cut short)");
    std::fprintf(say, "  method                   %s%s\n", tracking::name(result.method),
                 options.method == tracking::Method::automatic ? " (auto)" : "");
    std::fprintf(say, "  steps taken              %zu\n", result.steps);
    std::fprintf(say, "  derivative evaluations   %zu\n", result.evaluations);
    if (f.hasPointsAfter) std::fprintf(say, "  largest |error| > %g s   %.3e m\n", options.errorFrom, f.maxErrorAfter);
    else std::fprintf(say, "  largest |error| > %g s   none: the run ended by then\n", options.errorFrom);
    std::fprintf(say, "  smallest |v|             %.6g m/s\n", f.minSpeed);
    if (result.steps > 0) {
        std::fprintf(say, "  force                    %.6g to %.6g N\n", f.forceLow, f.forceHigh);
        std::fprintf(say, "  torque                   %.6g to %.6g N m\n", f.torqueLow, f.torqueHigh);
    }
    std::fprintf(say, "  wall time                %.6f s\n", wall);
    if (const long kb = peakResidentKb()) std::fprintf(say, "  peak memory              %ld KB\n", kb);
    if (!result.failure.empty()) {
        std::fprintf(stderr, "tracking: the run failed: %s\n", result.failure.c_str());
        return 1;
    }
    return 0;
}
