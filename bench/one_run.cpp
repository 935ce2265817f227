// The default scenario by one method, run again and again on the loaded files with the rows kept, as
// the bench's runs are: a fixed workload for a profiler (callgrind, perf) to see where a run's time
// goes, without the tool's loading and file writing around it.
//
//     one_run BLOCK_DIR METHOD [RUNS] [TOLERANCE] [STEP]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tracking.h"

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 6) {
        std::fprintf(stderr, "usage: one_run BLOCK_DIR METHOD [RUNS] [TOLERANCE] [STEP]\n");
        return 2;
    }
    tracking::Scenario o;
    o.blocks = argv[1];
    if (!tracking::methodNamed(argv[2], &o.method)) {
        std::fprintf(stderr, "one_run: METHOD must be one of the tool's methods, not %s\n", argv[2]);
        return 2;
    }
    long runs = 1;
    char *end = nullptr;
    if (argc > 3 && ((runs = std::strtol(argv[3], &end, 10)) < 1 || runs > 100000 || *end != '\0')) {
        std::fprintf(stderr, "one_run: RUNS must be a whole number from 1 to 100000, not %s\n", argv[3]);
        return 2;
    }
    if (argc > 4) {
        o.relTol = o.absTol = std::strtod(argv[4], &end);
        if (*end != '\0') {
            std::fprintf(stderr, "one_run: TOLERANCE must be a number, not %s\n", argv[4]);
            return 2;
        }
    }
    if (argc > 5) {
        o.outputStep = std::strtod(argv[5], &end);
        if (*end != '\0') {
            std::fprintf(stderr, "one_run: STEP must be a number, not %s\n", argv[5]);
            return 2;
        }
    }
    if (std::string wrong = tracking::validate(o); !wrong.empty()) {
        std::fprintf(stderr, "one_run: %s\n", wrong.c_str());
        return 2;
    }
    tracking::ClosedLoop loop(o);
    tracking::Result r;
    for (long k = 0; k < runs; ++k) {
        r = tracking::run(o, loop);
        if (!r.error.empty() || !r.failure.empty()) {
            std::fprintf(stderr, "one_run: %s%s\n", r.error.c_str(), r.failure.c_str());
            return 1;
        }
    }
    std::printf("%s: %zu steps, %zu evaluations, %zu rows a run, %ld runs\n", tracking::name(r.method), r.steps,
                r.evaluations, r.rows.size(), runs);
    return 0;
}
