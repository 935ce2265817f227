// Fuzzes the sizes request of every 64-bit deliverable: arbitrary nlhs, nrhs and arguments of every
// class, shape and value, and state arguments that are marked and point at a real host structure
// with any simMode, modelName and parameter list. Every outcome is checked against what the request
// must do: the first failing check's message, or a sizes vector; and the host gets its memory back.
#include "block_cases.h"
#include "fuzz_input.h"

#include <memory>

namespace {

struct Deliverable {
    std::unique_ptr<engine::MexFile> file;
    std::string name, display;
};
std::vector<Deliverable> blocks;

// The message the request must raise for these arguments, or "" when it must serve them.
std::string expectedMessage(const Deliverable &d, int nlhs, const std::vector<const mxArray *> &args,
                            const engine::HostStructure *handedOver)
{
    if (args.size() < 4) return d.display + " must be called with at least 4 right hand arguments";
    if (nlhs > 1) return d.display + " called with too many left hand arguments";
    const mxArray *flag = args[3];
    const std::string flagMessage = "The 4th right hand argument, FLAG, passed to " + d.display + " must be an integer";
    if (mxGetM(flag) * mxGetN(flag) != 1 || mxIsComplex(flag) || !mxIsNumeric(flag) || !mxIsDouble(flag)) {
        return flagMessage;
    }
    double v = mxGetPr(flag)[0];
    if (!(v == std::trunc(v) && v >= -2147483648.0 && v <= 2147483647.0)) return flagMessage;
    if (v != 0) return "Invalid flag passed to " + d.display;
    if (handedOver && handedOver->info.simMode == 2) {
        const char *model = handedOver->S.modelName ? handedOver->S.modelName : "";
        if (d.name != model) {
            std::string full = "S-function name mismatch. Name in source is \"#define S_FUNCTION_NAME " + d.name +
                               "\", whereas name of the S-function MEX file is \"" + model +
                               "\". The source needs to be updated";
            return full.substr(0, 255);
        }
    }
    return "";
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    for (const auto &listed : testing_support::listedBlocks()) {
        blocks.push_back({std::make_unique<engine::MexFile>(listed.name + ".mexa64"), listed.sfunction,
                          "MEX level1 S-function \"" + listed.sfunction + "\""});
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input in(data, size);
    const Deliverable &d = blocks[static_cast<std::size_t>(in.range(0, static_cast<int>(blocks.size()) - 1))];
    int nlhs = in.range(0, 3);
    int nrhs = in.range(0, 8);
    std::vector<engine::Array> owned;
    std::vector<const mxArray *> args;
    for (int i = 0; i < nrhs; ++i) {
        owned.push_back(in.array());
        args.push_back(owned.back().get());
    }

    // A structure of the engine's, handed over in a state argument that may be bent out of shape.
    std::string model = in.text();
    bool nullName = in.byte() == 0x55;
    engine::HostStructure host(nullName ? nullptr : model.c_str(), in.range(-1, 4));
    std::vector<engine::Array> hostParams;
    std::vector<const mxArray *> hostRaw;
    for (int i = in.range(0, 4); i > 0; --i) {
        hostParams.push_back(in.array());
        hostRaw.push_back(hostParams.back().get());
    }
    host.setParams(hostRaw);
    // A marked state argument can only be trusted to hold a real structure's address: one that
    // holds another integer address is beyond any check, and no host sends it. So arbitrary state
    // arguments lose their marker, and the hand-over is bent only in ways the frame must refuse.
    auto marked = [](const mxArray *a) {
        return mxGetM(a) == 3 && mxGetN(a) >= 1 && mxIsDouble(a) && mxGetPr(a) && mxGetPr(a)[2] == 8480229.0;
    };
    if (nrhs > 1 && marked(args[1])) mxGetPr(owned[1].get())[2] = 0.0;
    bool carries = false;
    if (nrhs > 1 && in.bit()) {
        engine::Array x = engine::handOver(&host.S);
        double *e = mxGetPr(x.get());
        switch (in.range(0, 7)) {
        case 0: e[2] = in.number(); carries = e[2] == 8480229.0; break; // another marker, or NaN
        case 1: e[in.range(0, 1)] += 0.5; break;     // not an integer
        case 2: e[in.range(0, 1)] = 2147483648.0; break; // outside the signed 32-bit range
        case 3: e[0] += 1.0; break;                  // misaligned
        case 4: e[0] = e[1] = 0.0; break;            // null
        case 5: x = engine::matrix(3, 0); break;     // the row count without elements
        default: carries = true; break;              // exact
        }
        owned.push_back(std::move(x));
        args[1] = owned.back().get();
    }
    SimStruct before = host.S;

    mxArray *plhs[4] = {nullptr, nullptr, nullptr, nullptr};
    engine::Outcome out = engine::call(d.file->entry(), nlhs, plhs, nrhs, args.data());
    engine::Array result(plhs[0]);

    std::string expected = expectedMessage(d, nlhs, args, carries ? &host : nullptr);
    if (out.raised != !expected.empty() || out.message != expected) {
        fuzz::fail("message \"" + out.message + "\", expected \"" + expected + "\"");
    }
    if (out.raised) {
        if (result) fuzz::fail("a failed request set plhs[0]");
        if (std::memcmp(&before, &host.S, sizeof before) != 0) fuzz::fail("a failed request changed the structure");
    } else {
        if (!result || mxGetM(result.get()) != 40 || mxGetN(result.get()) != 1) fuzz::fail("no 40-row sizes vector");
        const double *rows = mxGetPr(result.get());
        if (rows[19] != 8480214.0 || (static_cast<std::uint64_t>(rows[23]) & 0x2000u) == 0) fuzz::fail("stamp or flag bit missing");
        if (carries != (host.S.mdlOutputs != nullptr)) fuzz::fail("callbacks installed in the wrong structure");
    }
    if (!host.hostFieldsIntact()) fuzz::fail("host-only fields written");
    if (mxHostLiveBlocks() != 0) fuzz::fail("mxCalloc memory outlived the call");
    return 0;
}
