// The Wheelset block alone under a constant force and torque, through the stand-in engine: sizes
// request with the hand-over, sample time, initial conditions, then outputs and derivatives at every
// point the solver asks for. Prints the state at the end. `wheelset_constant --help` lists the
// options.
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include <CLI/CLI.hpp>
#include <boost/numeric/odeint.hpp>

#include "engine.h"
#include "tool_io.h"

// Exits with 2 for options it refuses, 1 when the block cannot be loaded, refuses its setup or the
// run throws, and 0 after --help or a finished run.
int main(int argc, char **argv)
{
    std::string blocks = tool::defaultBlocksFolder();
    double force = 300.0, torque = 250.0, end = 10.0;
    CLI::App app{"The Wheelset block alone, setting off from the origin along X at 1 m/s with no yaw rate, under a "
                 "constant force and torque.",
                 "wheelset_constant"};
    app.add_option("--blocks", blocks, "folder of wheelset.mexa64")->capture_default_str();
    app.add_option("--force", force, "longitudinal force, N")->capture_default_str();
    app.add_option("--torque", torque, "yaw torque, N m")->capture_default_str();
    app.add_option("--end", end, "end time, s")->capture_default_str();
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        std::printf("%s", app.help().c_str());
        return 0;
    } catch (const CLI::ParseError &e) {
        std::fprintf(stderr, "wheelset_constant: %s\nRun with --help for the options.\n", e.what());
        return 2;
    }
    // A double option also parses from text such as inf or nan, so a successful parse is not
    // enough.
    if (!std::isfinite(force) || !std::isfinite(torque)) {
        std::fprintf(stderr, "wheelset_constant: --force and --torque must be finite, not %g and %g\n", force, torque);
        return 2;
    }
    if (!(std::isfinite(end) && end > 0 && end <= 1e6)) {
        std::fprintf(stderr, "wheelset_constant: --end must be a positive number of seconds up to 1e6, not %g\n", end);
        return 2;
    }
    try {
        std::vector<engine::Array> params;
        params.push_back(engine::column({0.0, 0.0, 0.0, 1.0, 0.0}));
        params.push_back(engine::scalar(2500.0));
        params.push_back(engine::scalar(1500.0));
        // The name must match the one compiled into the file: Block uses simMode 2, in which the
        // frame ends the sizes request with an error on a mismatch.
        engine::Block wheelset(blocks + "/wheelset.mexa64", "Wheelset", std::move(params));
        const std::string error = wheelset.initialize();
        if (!error.empty()) {
            std::fprintf(stderr, "wheelset_constant: %s\n", error.c_str());
            return 1;
        }
        // Set after initialize, which sizes the input vector and fills it with zeros. Nothing
        // changes it later, so both values hold for the whole run.
        wheelset.u() = {force, torque};

        using State = std::array<double, 5>;
        State x;
        std::copy(wheelset.x().begin(), wheelset.x().end(), x.begin());
        // The solver's trial state is copied into the block's own state vector first, because the
        // derivatives callback is given that vector. Time is ignored, as the inputs are constant.
        auto system = [&](const State &s, State &ds, double) {
            std::copy(s.begin(), s.end(), wheelset.x().begin());
            wheelset.derivatives();
            std::copy(wheelset.dx().begin(), wheelset.dx().end(), ds.begin());
        };
        namespace odeint = boost::numeric::odeint;
        // Both error tolerances are 1e-10, and 0.01 s is only the first step tried. x is advanced
        // in place to the end time.
        const std::size_t steps = odeint::integrate_adaptive(
            odeint::make_controlled(1e-10, 1e-10, odeint::runge_kutta_dopri5<State>()), system, x, 0.0, end, 0.01);
        // The block's vector holds whichever point was evaluated last, so the final state is put
        // back before the outputs are computed from it.
        std::copy(x.begin(), x.end(), wheelset.x().begin());
        wheelset.outputs();
        const auto &y = wheelset.y();
        std::printf("Wheelset, force %g N and torque %g N m for %g s (%zu steps):\n", force, torque, end, steps);
        std::printf("  heading %.10f rad, X %.10f m, Y %.10f m, speed %.10f m/s, yaw rate %.10f rad/s\n", y[0], y[1],
                    y[2], y[3], y[4]);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "wheelset_constant: %s\n", e.what());
        return 1;
    }
    return 0;
}
