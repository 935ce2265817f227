// One run of a scenario by one method, the rows kept and not written: the workload whose
// instructions the choice's test counts under callgrind (choice_test.cpp).
//
//     choice_run BLOCK_DIR METHOD REFERENCE STEP TOLERANCE [poles=P,P,P] [force=N] [torque=N] [mass=KG] [inertia=KGM2] [xy=FILE]
//
// REFERENCE: lissajous (the figure of eight), line or circle (the default circle, started on it);
// poles: the three real poles of both axes; force, torque: the actuators' limits (N, N m); xy: X
// and Y of every row written to FILE, one line each, to the last bit.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "tracking.h"

int main(int argc, char **argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: choice_run BLOCK_DIR METHOD REFERENCE STEP TOLERANCE [poles=P,P,P] [force=N] [torque=N] [mass=KG] [inertia=KGM2] [xy=FILE]\n");
        return 2;
    }
    tracking::Scenario o;
    o.blocks = argv[1];
    const std::string reference = argv[3];
    if (!tracking::methodNamed(argv[2], &o.method) || (reference != "line" && reference != "lissajous" && reference != "circle")) {
        std::fprintf(stderr, "choice_run: no method %s or reference %s\n", argv[2], argv[3]);
        return 2;
    }
    o.reference.kind = reference == "line" ? tracking::PathKind::line : reference == "circle" ? tracking::PathKind::circle : tracking::PathKind::lissajous;
    // The circle's own start: on it, heading along it (the default circle, as bench/scenarios.list
    // starts it).
    if (reference == "circle") o.x0 = {1.5707963267948966, 10, -1, 2.5, 0};
    o.outputStep = std::strtod(argv[4], nullptr);
    o.relTol = o.absTol = std::strtod(argv[5], nullptr);
    std::string xy;
    for (int i = 6; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string key = arg.substr(0, arg.find('=')), value = arg.substr(arg.find('=') + 1);
        char *end = nullptr;
        if (key == "poles") {
            std::istringstream in(value);
            tracking::Poles poles{};
            double p = 0;
            char comma = ',';
            for (std::size_t k = 0; k < poles.size(); ++k) {
                if (!(in >> p) || (k + 1 < poles.size() && !(in >> comma)) || comma != ',') {
                    std::fprintf(stderr, "choice_run: poles must be three real numbers with commas, not %s\n", value.c_str());
                    return 2;
                }
                poles[k] = p;
            }
            o.poles = {poles, poles};
        } else if (key == "force" || key == "torque" || key == "mass" || key == "inertia") {
            const double number = std::strtod(value.c_str(), &end);
            if (end == value.c_str() || *end != '\0') {
                std::fprintf(stderr, "choice_run: %s must be a number, not %s\n", key.c_str(), value.c_str());
                return 2;
            }
            (key == "force" ? o.maxForce : key == "torque" ? o.maxTorque : key == "mass" ? o.controllerMass : o.controllerInertia) = number;
        } else if (key == "xy") {
            xy = value;
        } else {
            std::fprintf(stderr, "choice_run: no option %s\n", arg.c_str());
            return 2;
        }
    }
    if (std::string wrong = tracking::validate(o); !wrong.empty()) {
        std::fprintf(stderr, "choice_run: %s\n", wrong.c_str());
        return 2;
    }
    tracking::ClosedLoop loop(o);
    const tracking::Result r = tracking::run(o, loop);
    if (!r.error.empty() || !r.failure.empty()) {
        std::fprintf(stderr, "choice_run: %s%s\n", r.error.c_str(), r.failure.c_str());
        return 1;
    }
    if (!xy.empty()) {
        std::FILE *f = std::fopen(xy.c_str(), "w");
        if (!f) {
            std::fprintf(stderr, "choice_run: cannot write %s\n", xy.c_str());
            return 1;
        }
        for (const tracking::Row &row : r.rows) std::fprintf(f, "%.17g %.17g\n", row.z[1], row.z[2]);
        if (std::fclose(f) != 0) {
            std::fprintf(stderr, "choice_run: cannot write %s\n", xy.c_str());
            return 1;
        }
    }
    std::printf("%s: %zu steps, %zu evaluations\n", tracking::name(r.method), r.steps, r.evaluations);
    return 0;
}
