// One run of a scenario by one method, the rows kept and not written: the workload whose
// instructions the choice's test counts under callgrind (choice_test.cpp).
//
//     choice_run BLOCK_DIR METHOD REFERENCE STEP TOLERANCE
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tracking.h"

int main(int argc, char **argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: choice_run BLOCK_DIR METHOD REFERENCE STEP TOLERANCE\n");
        return 2;
    }
    tracking::Scenario o;
    o.blocks = argv[1];
    const std::string reference = argv[3];
    if (!tracking::methodNamed(argv[2], &o.method) || (reference != "line" && reference != "lissajous")) {
        std::fprintf(stderr, "choice_run: no method %s or reference %s\n", argv[2], argv[3]);
        return 2;
    }
    o.reference.kind = reference == "line" ? tracking::PathKind::line : tracking::PathKind::lissajous;
    o.outputStep = std::strtod(argv[4], nullptr);
    o.relTol = o.absTol = std::strtod(argv[5], nullptr);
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
    std::printf("%s: %zu steps, %zu evaluations\n", tracking::name(r.method), r.steps, r.evaluations);
    return 0;
}
