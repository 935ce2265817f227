// The Wheelset block alone under a constant force and torque, through the stand-in engine: sizes
// request with the hand-over, sample time, initial conditions, then outputs and derivatives at every
// point the solver asks for.
//
//   wheelset_constant [--blocks DIR]
#include <cstdio>
#include <string>

#include <boost/numeric/odeint.hpp>

#include "engine.h"

int main(int argc, char **argv)
{
    std::string blocks = argc == 3 && std::string(argv[1]) == "--blocks" ? argv[2] : ".";
    std::vector<engine::Array> params;
    params.push_back(engine::column({0.0, 0.0, 0.0, 1.0, 0.0}));
    params.push_back(engine::scalar(2500.0));
    params.push_back(engine::scalar(1500.0));
    engine::Block wheelset(blocks + "/wheelset.mexa64", "Wheelset", std::move(params));
    std::string error = wheelset.initialize();
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const double force = 300.0, torque = 250.0, end = 10.0;
    wheelset.u() = {force, torque};

    using State = std::array<double, 5>;
    State x;
    std::copy(wheelset.x().begin(), wheelset.x().end(), x.begin());
    auto system = [&](const State &s, State &ds, double) {
        std::copy(s.begin(), s.end(), wheelset.x().begin());
        wheelset.derivatives();
        std::copy(wheelset.dx().begin(), wheelset.dx().end(), ds.begin());
    };
    namespace odeint = boost::numeric::odeint;
    std::size_t steps = odeint::integrate_adaptive(
        odeint::make_controlled(1e-10, 1e-10, odeint::runge_kutta_dopri5<State>()), system, x, 0.0, end, 0.01);
    std::copy(x.begin(), x.end(), wheelset.x().begin());
    wheelset.outputs();
    const auto &y = wheelset.y();
    std::printf("Wheelset, force %g N and torque %g N m for %g s (%zu steps):\n", force, torque, end, steps);
    std::printf("  heading %.10f rad, X %.10f m, Y %.10f m, speed %.10f m/s, yaw rate %.10f rad/s\n", y[0], y[1],
                y[2], y[3], y[4]);
    return 0;
}
