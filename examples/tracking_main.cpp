// The closed-loop example as a tool: runs the Wheelset block through the decoupling block along the
// figure of eight, writes the trajectory as CSV and prints a summary. `tracking --help` lists the
// options with their defaults and units.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <CLI/CLI.hpp>

#include "tracking.h"

namespace {

// Where make puts the 64-bit files: the tool's own folder when they lie beside it (the build
// folder), else dist/linux-x64 beside dist/bin.
std::string defaultBlocks()
{
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "dist/linux-x64";
    const std::filesystem::path dir = self.parent_path();
    if (std::filesystem::exists(dir / "wheelset.mexa64")) return dir.string();
    return (dir.parent_path() / "linux-x64").string();
}

struct Range {
    double low = INFINITY, high = -INFINITY;
    void add(double v)
    {
        low = std::min(low, v);
        high = std::max(high, v);
    }
};

} // namespace

int main(int argc, char **argv)
{
    tracking::Options options;
    options.blocks = defaultBlocks();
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
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        std::printf("%s", app.help().c_str());
        return 0;
    } catch (const CLI::ParseError &e) {
        std::fprintf(stderr, "tracking: %s\nRun with --help for the options.\n", e.what());
        return 2;
    }
    if (std::string invalid = tracking::validate(options); !invalid.empty()) {
        std::fprintf(stderr, "tracking: %s\n", invalid.c_str());
        return 2;
    }

    const auto start = std::chrono::steady_clock::now();
    tracking::Result result;
    try {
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
        std::fprintf(out, "%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g\n", row.t,
                     z[0], z[1], z[2], z[3], z[4], z[5], row.Xr, row.Yr, z[1] - row.Xr, z[2] - row.Yr, row.force,
                     row.torque);
        force.add(row.force);
        torque.add(row.torque);
    }
    if (!result.failure.empty()) std::fprintf(out, "# cut short: %s\n", result.failure.c_str());
    if (std::fclose(out) != 0) {
        std::fprintf(stderr, "tracking: cannot write --csv %s\n", csv.c_str());
        return 1;
    }

    const double last = result.rows.empty() ? 0.0 : result.rows.back().t;
    std::printf("closed loop, t = 0 to %g s: %zu rows in %s%s\n", last, result.rows.size(), csv.c_str(),
                result.failure.empty() ? "" : " (cut short)");
    std::printf("  steps taken              %zu\n", result.steps);
    std::printf("  derivative evaluations   %zu\n", result.evaluations);
    if (result.hasRowsAfter15) std::printf("  largest |error| > 15 s   %.3e m\n", result.maxErrorAfter15);
    else std::printf("  largest |error| > 15 s   none: no row after 15 s\n");
    if (!result.rows.empty()) std::printf("  smallest speed           %.6g m/s\n", result.minSpeed);
    if (!result.rows.empty()) {
        std::printf("  force                    %.6g to %.6g N\n", force.low, force.high);
        std::printf("  torque                   %.6g to %.6g N m\n", torque.low, torque.high);
    }
    std::printf("  wall time                %.3f s\n", wall);
    if (!result.failure.empty()) {
        std::fprintf(stderr, "tracking: the run failed: %s\n", result.failure.c_str());
        return 1;
    }
    return 0;
}
