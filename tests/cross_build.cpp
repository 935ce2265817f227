// One half of the cross-build comparison: drives the 64-bit files of one platform through the same
// seeded inputs as the other platform's run, and writes each vector's inputs, the C runtime's own
// cosine, sine and pow of them, and the block's results, as raw doubles. tools/compare-builds puts
// the two platforms' files side by side.
//
//     cross_build BLOCK_DIR OUT_DIR [COUNT]
#include "engine.h"
#include "random_inputs.h"
#include "runtime_math.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef MEX_SUFFIX
#error "MEX_SUFFIX names the deliverables' file ending"
#endif

namespace {

void write(const std::string &path, const std::vector<double> &values)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(values.data(), sizeof(double), values.size(), f) != values.size() || std::fclose(f) != 0) {
        throw std::runtime_error("cannot write " + path);
    }
}

void require(const std::string &message)
{
    if (!message.empty()) throw std::runtime_error(message);
}

// Per vector: u[0..7], c, s, P, y[0..7].
std::vector<double> runDecoupling(const std::string &dir, std::size_t count)
{
    std::vector<engine::Array> params;
    params.push_back(engine::matrix(0, 0));
    engine::Block block(dir + "/decoupling" MEX_SUFFIX, "decoupling", std::move(params));
    require(block.initialize());
    const testing_support::RuntimeMath &math = testing_support::runtimeMath();
    const std::vector<double> inputs = testing_support::randomInputs(count * 8, 1);
    std::vector<double> out;
    out.reserve(count * 19);
    for (std::size_t k = 0; k < count; ++k) {
        const double *u = &inputs[k * 8];
        block.u().assign(u, u + 8);
        block.outputs();
        out.insert(out.end(), u, u + 8);
        out.push_back(math.cos(u[2]));
        out.push_back(math.sin(u[2]));
        out.push_back(math.pow(u[6], 2.0));
        out.insert(out.end(), block.y().begin(), block.y().end());
    }
    return out;
}

// Per vector: x[0..4], u[0..1], c, s, the outputs y[0..4] and the derivatives dx[0..4].
std::vector<double> runWheelset(const std::string &dir, std::size_t count)
{
    std::vector<engine::Array> params;
    params.push_back(engine::column({0, 0, 0, 0, 0}));
    params.push_back(engine::scalar(2500.0));
    params.push_back(engine::scalar(1500.0));
    engine::Block block(dir + "/wheelset" MEX_SUFFIX, "Wheelset", std::move(params));
    require(block.initialize());
    const testing_support::RuntimeMath &math = testing_support::runtimeMath();
    const std::vector<double> inputs = testing_support::randomInputs(count * 7, 2);
    std::vector<double> out;
    out.reserve(count * 19);
    for (std::size_t k = 0; k < count; ++k) {
        const double *v = &inputs[k * 7];
        block.x().assign(v, v + 5);
        block.u().assign(v + 5, v + 7);
        block.outputs();
        block.derivatives();
        out.insert(out.end(), v, v + 7);
        out.push_back(math.cos(v[0]));
        out.push_back(math.sin(v[0]));
        out.insert(out.end(), block.y().begin(), block.y().end());
        out.insert(out.end(), block.dx().begin(), block.dx().end());
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: cross_build BLOCK_DIR OUT_DIR [COUNT]\n");
        return 2;
    }
    const std::string dir = argv[1], outDir = argv[2];
    std::size_t count = 100000;
    if (argc == 4) {
        char *end = nullptr;
        const unsigned long n = std::strtoul(argv[3], &end, 10);
        if (!end || *end != '\0' || n == 0 || n > 10000000) {
            std::fprintf(stderr, "cross_build: COUNT must be a whole number from 1 to 10000000, not \"%s\"\n", argv[3]);
            return 2;
        }
        count = n;
    }
    try {
        write(outDir + "/decoupling.bin", runDecoupling(dir, count));
        write(outDir + "/wheelset.bin", runWheelset(dir, count));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "cross_build: %s\n", e.what());
        return 1;
    }
    return 0;
}
