// Runs the closed-loop example and writes its trajectory as CSV, with a short summary.
//
//   tracking [--blocks DIR] [--csv FILE] [--x0 a,b,c,d,e] [--jzz J] [--m1 M] [--rtol R] [--atol A]
//            [--end T] [--step H]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "tracking.h"

namespace {

std::vector<double> list(const std::string &text)
{
    std::vector<double> values;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) values.push_back(std::stod(item));
    return values;
}

int usage(const char *argv0)
{
    std::fprintf(stderr, "usage: %s [--blocks DIR] [--csv FILE] [--x0 a,b,c,d,e] [--jzz J] [--m1 M] "
                         "[--rtol R] [--atol A] [--end T] [--step H]\n", argv0);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    tracking::Options options;
    std::string csv = "tracking.csv";
    for (int i = 1; i < argc; ++i) {
        std::string key = argv[i];
        if (i + 1 >= argc) return usage(argv[0]);
        std::string value = argv[++i];
        try {
            if (key == "--blocks") options.blocks = value;
            else if (key == "--csv") csv = value;
            else if (key == "--x0") options.x0 = list(value);
            else if (key == "--jzz") options.Jzz = std::stod(value);
            else if (key == "--m1") options.m1 = std::stod(value);
            else if (key == "--rtol") options.relTol = std::stod(value);
            else if (key == "--atol") options.absTol = std::stod(value);
            else if (key == "--end") options.endTime = std::stod(value);
            else if (key == "--step") options.outputStep = std::stod(value);
            else return usage(argv[0]);
        } catch (const std::exception &) {
            return usage(argv[0]);
        }
    }

    auto start = std::chrono::steady_clock::now();
    tracking::Result result;
    try {
        result = tracking::run(options);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result.error.empty()) {
        std::fprintf(stderr, "%s\n", result.error.c_str());
        return 1;
    }

    FILE *out = std::fopen(csv.c_str(), "w");
    if (!out) {
        std::perror(csv.c_str());
        return 1;
    }
    std::fprintf(out, "t,theta,X,Y,v,omega,a,Xr,Yr,ex,ey\n");
    for (const auto &row : result.rows) {
        const auto &z = row.z;
        std::fprintf(out, "%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g\n", row.t, z[0], z[1],
                     z[2], z[3], z[4], z[5], row.Xr, row.Yr, z[1] - row.Xr, z[2] - row.Yr);
    }
    std::fclose(out);

    std::printf("closed loop, t = 0 to %g s: %zu rows in %s\n", options.endTime, result.rows.size(), csv.c_str());
    std::printf("  steps taken              %zu\n", result.steps);
    std::printf("  derivative evaluations   %zu\n", result.evaluations);
    std::printf("  largest |error| > 15 s   %.3e m\n", result.maxErrorAfter15);
    std::printf("  smallest speed           %.6f m/s\n", result.minSpeed);
    std::printf("  wall time                %.3f s\n", wall);
    return 0;
}
