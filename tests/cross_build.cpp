// One half of the cross-build comparison: drives the 64-bit files of one platform, every block of
// the list, through the same seeded inputs as the other platform's run, and writes each vector's
// inputs, the C runtime's own values of them that the results depend on, and the block's results,
// as raw doubles, with the parameters it gave each block. tools/compare-builds puts the two
// platforms' files side by side; tests/octave/test_host.m puts the Octave host's results beside them.
//
//     cross_build BLOCK_DIR OUT_DIR [COUNT]
#include "block_cases.h"
#include "engine.h"
#include "random_inputs.h"
#include "runtime_math.h"

#include <bit>
#include <cstdint>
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

void writeText(const std::string &path, const std::string &text)
{
    std::FILE *f = std::fopen(path.c_str(), "w");
    if (!f || std::fputs(text.c_str(), f) < 0 || std::fclose(f) != 0) throw std::runtime_error("cannot write " + path);
}

void require(const std::string &message)
{
    if (!message.empty()) throw std::runtime_error(message);
}

// A block's file in BLOCK_DIR. An example block lies in its examples/ folder in dist/, and beside the
// blocks in a build tree.
std::string fileOf(const std::string &dir, const testing_support::ListedBlock &listed)
{
    const std::string beside = dir + "/" + listed.name + MEX_SUFFIX;
    if (!listed.example) return beside;
    const std::string apart = dir + "/examples/" + listed.name + MEX_SUFFIX;
    if (std::FILE *f = std::fopen(apart.c_str(), "rb")) {
        std::fclose(f);
        return apart;
    }
    return beside;
}

// Per vector: the states then the inputs, the C runtime's values of them that the block's results
// depend on, and the results: the outputs, then the derivatives when the block has states. The
// layout goes beside, in NAME.layout.
void runBlock(const std::string &dir, const std::string &outDir, const testing_support::ListedBlock &listed,
              std::size_t count)
{
    const testing_support::BlockCase &c = testing_support::blockCase(listed.name);
    engine::Block block(fileOf(dir, listed), listed.sfunction.c_str(), c.params());
    require(block.initialize());
    const std::size_t states = block.x().size(), inputs = block.u().size();
    const std::size_t width = states + inputs;
    const testing_support::RuntimeMath &math = testing_support::runtimeMath();
    const std::vector<double> vectors = testing_support::randomInputs(count * width, c.seed);
    std::vector<double> out;
    std::size_t results = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const double *v = &vectors[k * width];
        block.x().assign(v, v + states);
        block.u().assign(v + states, v + width);
        block.outputs();
        if (states) block.derivatives();
        out.insert(out.end(), v, v + width);
        const std::vector<double> m = c.math(v, math);
        if (m.size() != c.mathNames.size()) throw std::runtime_error(listed.name + ": the case's runtime values and their names differ in number");
        out.insert(out.end(), m.begin(), m.end());
        out.insert(out.end(), block.y().begin(), block.y().end());
        if (states) out.insert(out.end(), block.dx().begin(), block.dx().end());
        results = block.y().size() + (states ? block.dx().size() : 0);
    }
    write(outDir + "/" + listed.name + ".bin", out);
    std::string layout = "inputs " + std::to_string(width) + "\nruntime";
    for (const char *name : c.mathNames) layout += std::string(" ") + name;
    layout += "\nresults " + std::to_string(results) + "\n";
    writeText(outDir + "/" + listed.name + ".layout", layout);
    // The parameters the run gave the block, for another host to give it the same (tests/octave):
    // one a line, its rows, its columns and its elements column by column, each as its 64 bits in hex.
    std::string params;
    for (const engine::Array &p : c.params()) {
        const std::size_t m = mxGetM(p.get()), n = mxGetN(p.get());
        params += std::to_string(m) + " " + std::to_string(n);
        for (std::size_t i = 0; i < m * n; ++i) {
            char value[32];
            std::snprintf(value, sizeof value, " %016llx",
                          static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(mxGetPr(p.get())[i])));
            params += value;
        }
        params += "\n";
    }
    writeText(outDir + "/" + listed.name + ".params", params);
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
        for (const auto &listed : testing_support::listedBlocks()) runBlock(dir, outDir, listed, count);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "cross_build: %s\n", e.what());
        return 1;
    }
    return 0;
}
