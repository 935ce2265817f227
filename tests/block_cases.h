// What the tests that run over every block of the list (the fuzzers, the cross-build comparison,
// the heap count) need to know of a block to drive it: a parameter list it accepts, the seed of
// its random vectors, and the C runtime's functions of a vector that its results depend on. A block
// of the list with no case here fails those tests by name, rather than being left out.
#pragma once

#include "engine.h"
#include "runtime_math.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

// The blocks of this host build, as the one list of blocks gives them (the build writes the rows),
// then the example blocks of examples/blocks/blocks.list: built beside the blocks and tested like
// them, but installed in dist/ in an examples/ folder of the platform's.
struct ListedBlock {
    std::string name, sfunction;
    bool example = false;
};
inline std::vector<ListedBlock> listedBlocks()
{
    return {
#include "blocks_list.inc"
    };
}

struct BlockCase {
    const char *name;   // the block's file name, as in the list
    std::vector<engine::Array> (*params)();
    std::uint64_t seed; // of the random states and inputs of the cross-build comparison
    // The runtime's values that the block's results depend on, for a vector of states then inputs.
    std::vector<const char *> mathNames;
    std::vector<double> (*math)(const double *statesThenInputs, const RuntimeMath &);
};

inline const std::vector<BlockCase> &blockCases()
{
    static const std::vector<BlockCase> cases = {
        {"wheelset",
         [] {
             std::vector<engine::Array> p;
             p.push_back(engine::column({0, 0, 0, 1, 0}));
             p.push_back(engine::scalar(2500));
             p.push_back(engine::scalar(1500));
             return p;
         },
         2, {"c", "s"},
         [](const double *v, const RuntimeMath &m) { return std::vector<double>{m.cos(v[0]), m.sin(v[0])}; }},
        {"decoupling",
         [] {
             std::vector<engine::Array> p;
             p.push_back(engine::matrix(0, 0));
             return p;
         },
         1, {"c", "s", "P"},
         [](const double *u, const RuntimeMath &m) {
             return std::vector<double>{m.cos(u[2]), m.sin(u[2]), m.pow(u[6], 2.0)};
         }},
        // The example lag: its results call nothing of the C runtime.
        {"lag",
         [] {
             std::vector<engine::Array> p;
             p.push_back(engine::scalar(0.05));
             return p;
         },
         4, {},
         [](const double *, const RuntimeMath &) { return std::vector<double>{}; }},
    };
    return cases;
}

inline const BlockCase &blockCase(const std::string &name)
{
    for (const BlockCase &c : blockCases()) {
        if (name == c.name) return c;
    }
    throw std::runtime_error("block " + name + " is in the list of blocks but has no case in tests/block_cases.h");
}

} // namespace testing_support
