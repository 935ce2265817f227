// Fuzzes the fast path on valid structures of every 64-bit deliverable: arbitrary flag arrays and
// values, states, inputs and parameter lists of any class and shape. A call must post the flag's
// message or none, and never read or write outside what it was given (the sanitizers watch).
#include "block_cases.h"
#include "fuzz_input.h"

#include <memory>

namespace {

std::vector<std::unique_ptr<engine::Block>> blocks;

// The message a flag value must post on a structure whose optional slots are null.
const char *expectedMessage(double flag)
{
    if (!(flag >= -2147483648.0 && flag < 2147483648.0)) return "Invalid flag encountered in simulink";
    switch (static_cast<long long>(flag)) {
    case 101: case 102: case 104: case 105: case 106: case 107: case 137: return nullptr;
    case 103: return "To have a variable sample time, you must define MDL_GET_TIME_OF_NEXT_VAR_HIT and add a "
                     "mdlGetTimeOfNextVarHit routine";
    case 108: return "To have nonsampled zero crossings, you must define MDL_ZERO_CROSSINGS and have a "
                     "mdlZeroCrossings routine";
    case 109: return "Unexpected call to mdlGetInputPortWidth";
    case 110: return "Unexpected call to mdlGetOutputPortWidth";
    case 111: return "Unexpected call to mdlSetWorkWidths";
    case 112: return "Unexpected call to mdlCheckParameters";
    case 144: return "Unexpected call to mdlGetSimState (MDL_SIM_STATE not defined)";
    case 145: return "Unexpected call to mdlSetSimState (MDL_SIM_STATE not defined)";
    default: return "Invalid flag encountered in simulink";
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    try {
        for (const auto &listed : testing_support::listedBlocks()) {
            const auto &c = testing_support::blockCase(listed.name);
            blocks.push_back(std::make_unique<engine::Block>(listed.name + ".mexa64", listed.sfunction.c_str(), c.params()));
            if (!blocks.back()->initialize().empty()) fuzz::fail("set-up of " + listed.name + " failed");
        }
    } catch (const std::exception &e) {
        fuzz::fail(e.what());
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input in(data, size);
    engine::Block &b = *blocks[static_cast<std::size_t>(in.range(0, static_cast<int>(blocks.size()) - 1))];
    engine::HostStructure &h = b.host();
    for (double &v : h.inputs) v = in.number();
    for (double &v : h.states) v = in.number();

    std::vector<engine::Array> params;
    std::vector<const mxArray *> raw;
    const std::vector<const mxArray *> blockParams = h.params;
    bool ownParams = in.bit();
    if (ownParams) {
        for (int i = in.range(0, 4); i > 0; --i) {
            params.push_back(in.array());
            raw.push_back(params.back().get());
        }
        h.setParams(raw);
    }

    // The flag array: any double array with at least one element, as the engine promises.
    engine::Array flag = engine::matrix(static_cast<mwSize>(in.range(1, 2)), static_cast<mwSize>(in.range(1, 2)));
    double value = in.number();
    mxGetPr(flag.get())[0] = value;
    const mxArray *prhs[4] = {nullptr, nullptr, nullptr, flag.get()};
    mxArray *plhs[2] = {nullptr, reinterpret_cast<mxArray *>(&h.S)};
    h.S.errorStatus = nullptr;
    b.entry()(-1, plhs, 4, prhs);

    const char *expected = expectedMessage(value);
    bool ok = expected ? h.S.errorStatus && std::strcmp(h.S.errorStatus, expected) == 0 : h.S.errorStatus == nullptr;
    if (!ok) fuzz::fail(std::string("flag ") + std::to_string(value) + " posted " + (h.S.errorStatus ? h.S.errorStatus : "nothing"));
    if (!h.hostFieldsIntact()) fuzz::fail("host-only fields written");
    if (ownParams) h.setParams(blockParams); // the block's own parameters, for the next input
    return 0;
}
