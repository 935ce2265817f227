// The Octave host: blocks opened by file name, each in a host structure of its own made as the engine
// makes it (host/engine.cpp, compiled in here on Octave's libraries), and served to Octave code on the
// fast path. The functions beside it in dist/octave (block_open.m and the rest) call this file with a
// command first:
//
//   h = block_host('open', FILE, SFUNCTION, PARAM...)   a uint64 handle
//   block_host('sizes' | 'initial' | 'close', h)
//   block_host('outputs' | 'derivatives', h, t, x, u)
//
// Each takes exactly these arguments; the parameters' count is the block's own (its sizes request
// declares it).
//
// Everything a caller can pass comes back as an Octave error with an identifier: the Octave process
// holds the user's unsaved work.
#include "engine.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace engine {

// Octave raises a block's message as a C++ exception, whose text starts with the name of the MEX file
// that is running (this one): the block's own words are what follows.
Outcome call(mexFunctionPtr fn, int nlhs, mxArray **plhs, int nrhs, const mxArray **prhs)
{
    Outcome out;
    try {
        fn(nlhs, plhs, nrhs, prhs);
    } catch (const std::exception &e) {
        out.raised = true;
        out.message = e.what();
        const std::string prefix = std::string(mexFunctionName()) + ": ";
        if (out.message.compare(0, prefix.size(), prefix) == 0) out.message.erase(0, prefix.size());
    }
    return out;
}

} // namespace engine

namespace {

[[noreturn]] void raise(const char *id, const std::string &message)
{
    mexErrMsgIdAndTxt(id, "%s", message.c_str());
    std::terminate(); // mexErrMsgIdAndTxt does not return
}

struct OpenBlock {
    std::string file, sfunction; // the structure's modelName points into sfunction
    engine::MexFile mex;
    std::vector<engine::Array> params;
    engine::HostStructure host;
    std::vector<double> sizes, initial;

    OpenBlock(const std::string &f, const std::string &name) : file(f), sfunction(name), mex(f), host(sfunction.c_str(), 2) {}
};

// The open blocks by handle. A handle is drawn at random, so that a number typed in, or kept from an
// earlier session, names no block.
struct Registry {
    std::map<std::uint64_t, std::unique_ptr<OpenBlock>> blocks;
    std::mt19937_64 draw{std::random_device{}()};
};

Registry &registry()
{
    static Registry r;
    return r;
}

// At Octave's exit (the file is locked while any block is open, so it is unloaded only then).
void closeAll() { registry().blocks.clear(); }

std::string text(const mxArray *a)
{
    if (!mxIsChar(a)) return "";
    char *s = mxArrayToString(a);
    std::string out = s ? s : "";
    mxFree(s);
    return out;
}

std::string describe(const mxArray *a)
{
    return std::to_string(mxGetM(a)) + "-by-" + std::to_string(mxGetN(a)) + " " + mxGetClassName(a) +
           (mxIsComplex(a) ? " (complex)" : "") + (mxIsSparse(a) ? " (sparse)" : "");
}

OpenBlock &lookup(const mxArray *h)
{
    if (!mxIsUint64(h) || mxIsComplex(h) || mxGetNumberOfElements(h) != 1) {
        raise("block:handle", "the first argument must be a block handle, the uint64 scalar that block_open returns, not a " +
                                  describe(h));
    }
    std::uint64_t id;
    std::memcpy(&id, mxGetData(h), sizeof id);
    auto found = registry().blocks.find(id);
    if (found == registry().blocks.end()) {
        raise("block:handle", "this handle names no open block: it was closed, or block_open never returned it in this Octave");
    }
    return *found->second;
}

// The elements of a real double vector of exactly n elements (any orientation), or an error naming it.
const double *vectorOf(const mxArray *a, const char *name, std::size_t n, const char *what)
{
    const bool vector = mxGetNumberOfDimensions(a) == 2 && (mxGetM(a) == 1 || mxGetN(a) == 1 || n == 0);
    if (!mxIsDouble(a) || mxIsComplex(a) || mxIsSparse(a) || !vector || mxGetNumberOfElements(a) != n) {
        raise("block:size", std::string(name) + " must be a real double vector of " + std::to_string(n) + " elements (" +
                                what + "), not a " + describe(a));
    }
    return n ? mxGetPr(a) : nullptr;
}

mxArray *columnOf(const std::vector<double> &v)
{
    mxArray *a = mxCreateDoubleMatrix(v.size(), 1, mxREAL);
    if (!v.empty()) std::memcpy(mxGetPr(a), v.data(), v.size() * sizeof(double));
    return a;
}

// The engine's set-up of a block (engine::Block::initialize), each failure with its own identifier.
// The structure is handed to the fast path only once the sizes request has shown that the file is an
// S-function of this host build: anything else could do anything with a negative nlhs.
void setUp(OpenBlock &b)
{
    engine::HostStructure &host = b.host;
    engine::Array sizes;
    const engine::Outcome out = engine::sizesRequest(b.mex.entry(), host, &sizes);
    if (out.raised) raise("block:sizes", "the sizes request of " + b.file + " failed: " + out.message);
    const SimStruct &S = host.S;
    const bool sizesDone = (static_cast<uint_T>(S.sizes[SS_SIZES_FLAGS]) & SS_SIZESFLAG_SIZES_DONE) != 0;
    const mxArray *v = sizes.get();
    if (!v || !mxIsDouble(v) || mxIsComplex(v) || mxGetM(v) != SS_NUM_SIZES || mxGetN(v) != 1 ||
        S.sizes[SS_SIMSTRUCT_VER] != SIMSTRUCT_VERSION || !sizesDone || !S.mdlInitializeSampleTimes ||
        !S.mdlInitializeConditions || !S.mdlOutputs || !S.mdlDerivatives) {
        raise("block:notBlock", b.file + " is not a level-1 MEX S-function of this host build: its answer to the sizes "
                                         "request set up no structure");
    }
    if (S.errorStatus) raise("block:parameters", b.sfunction + ": " + S.errorStatus);
    if (std::string refusal = engine::parameterCountRefusal(S); !refusal.empty()) raise("block:parameters", refusal);
    b.sizes.assign(mxGetPr(v), mxGetPr(v) + SS_NUM_SIZES);
    for (int index : {SS_NUM_CONT_STATES, SS_NUM_OUTPUTS, SS_NUM_INPUTS}) {
        if (S.sizes[index] < 0) raise("block:unsupported", b.sfunction + " asks for sizes set by the host (-1); this host takes fixed sizes only");
    }
    if (S.sizes[SS_NUM_DISC_STATES] != 0) raise("block:unsupported", b.sfunction + " has discrete states; this host serves continuous blocks only");
    if (std::string refusal = engine::sampleTimeCountRefusal(S); !refusal.empty()) raise("block:unsupported", refusal);
    host.allocateVectors();
    engine::fastCall(b.mex.entry(), &host.S, 101.0);
    engine::fastCall(b.mex.entry(), &host.S, 102.0);
    if (S.errorStatus) raise("block:parameters", b.sfunction + ": " + S.errorStatus);
    b.initial = host.states;
}

void open(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])
{
    if (nrhs < 3 || !mxIsChar(prhs[1]) || !mxIsChar(prhs[2]) || text(prhs[1]).empty() || text(prhs[2]).empty()) {
        raise("block:usage", "block_host('open', FILE, SFUNCTION, PARAM...): FILE and SFUNCTION are non-empty text");
    }
    std::unique_ptr<OpenBlock> b;
    try {
        b = std::make_unique<OpenBlock>(text(prhs[1]), text(prhs[2]));
    } catch (const std::exception &e) {
        raise("block:load", e.what());
    }
    // The block reads its parameters at every call: they live as long as it is open.
    for (int k = 3; k < nrhs; ++k) {
        mxArray *copy = mxDuplicateArray(prhs[k]);
        mexMakeArrayPersistent(copy);
        b->params.emplace_back(copy);
    }
    std::vector<const mxArray *> params;
    for (const engine::Array &p : b->params) params.push_back(p.get());
    b->host.setParams(params);
    setUp(*b);

    Registry &r = registry();
    std::uint64_t id = 0;
    while (id == 0 || r.blocks.count(id)) id = r.draw();
    if (r.blocks.empty()) {
        mexLock();
        mexAtExit(closeAll);
    }
    r.blocks.emplace(id, std::move(b));
    plhs[0] = mxCreateNumericMatrix(1, 1, mxUINT64_CLASS, mxREAL);
    std::memcpy(mxGetData(plhs[0]), &id, sizeof id);
    (void)nlhs;
}

void sizes(mxArray *plhs[], const OpenBlock &b)
{
    const char *fields[] = {"file", "sfunction", "states", "outputs", "inputs", "feedthrough", "parameters", "sizes"};
    mxArray *s = mxCreateStructMatrix(1, 1, 8, fields);
    mxSetField(s, 0, "file", mxCreateString(b.file.c_str()));
    mxSetField(s, 0, "sfunction", mxCreateString(b.sfunction.c_str()));
    const int rows[] = {SS_NUM_CONT_STATES, SS_NUM_OUTPUTS, SS_NUM_INPUTS, SS_DIR_FEEDTHROUGH, SS_NUM_SFCN_PARAMS};
    for (int k = 0; k < 5; ++k) mxSetField(s, 0, fields[2 + k], mxCreateDoubleScalar(b.host.S.sizes[rows[k]]));
    mxSetField(s, 0, "sizes", columnOf(b.sizes));
    plhs[0] = s;
}

// Outputs (104) or derivatives (106) at the given states and inputs. The level-1 structure carries
// no time: t is checked, for the ode solvers' argument order, and not passed on.
void serve(mxArray *plhs[], const mxArray *prhs[], OpenBlock &b, double flag)
{
    const mxArray *t = prhs[2];
    if (!mxIsDouble(t) || mxIsComplex(t) || mxIsSparse(t) || mxGetNumberOfElements(t) != 1) {
        raise("block:size", "t must be a real double scalar, not a " + describe(t));
    }
    engine::HostStructure &host = b.host;
    const double *x = vectorOf(prhs[3], "x", host.states.size(), "the block's states");
    const double *u = vectorOf(prhs[4], "u", host.inputs.size(), "the block's inputs");
    std::copy(x, x + host.states.size(), host.states.begin());
    std::copy(u, u + host.inputs.size(), host.inputs.begin());
    host.S.errorStatus = nullptr;
    engine::fastCall(b.mex.entry(), &host.S, flag);
    if (host.S.errorStatus) {
        const std::string message = b.sfunction + ": " + host.S.errorStatus;
        host.S.errorStatus = nullptr;
        raise("block:posted", message);
    }
    plhs[0] = columnOf(flag == 104.0 ? host.outputs : host.derivatives);
}

// The commands on an open block: the arguments each takes after the command, the handle first, and
// the results it gives, with the call that its function beside this file (block_outputs.m and the
// rest, which hand their arguments on as they are given) is made with.
struct Command {
    const char *name;
    int arguments, results;
    const char *call, *what;
};
const Command kCommands[] = {
    {"sizes", 1, 1, "block_sizes(b)", "the handle"},
    {"initial", 1, 1, "block_initial(b)", "the handle"},
    {"outputs", 4, 1, "block_outputs(b, t, x, u)", "a handle, t, x and u"},
    {"derivatives", 4, 1, "block_derivatives(b, t, x, u)", "a handle, t, x and u"},
    {"close", 1, 0, "block_close(b)", "the handle"},
};

} // namespace

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])
{
    const std::string command = nrhs > 0 ? text(prhs[0]) : "";
    if (command == "open") {
        if (nlhs > 1) raise("block:usage", "block_open(NAME, PARAM...) gives one result, the handle, not " + std::to_string(nlhs));
        return open(nlhs, plhs, nrhs, prhs);
    }
    const Command *found = nullptr;
    for (const Command &c : kCommands) {
        if (command == c.name) found = &c;
    }
    if (!found) raise("block:usage", "block_host takes a command first: open, sizes, initial, outputs, derivatives or close");
    // Too many arguments are refused as too few are, before the handle is looked at: a call that
    // is not the function's does nothing.
    const int given = nrhs - 1;
    if (given != found->arguments) {
        raise("block:usage", std::string(found->call) + " takes " + std::to_string(found->arguments) +
                                 (found->arguments == 1 ? " argument (" : " arguments (") + found->what + "), not " +
                                 std::to_string(given));
    }
    if (nlhs > found->results) {
        raise("block:usage", std::string(found->call) + (found->results ? " gives one result, not " : " gives no result, not ") +
                                 std::to_string(nlhs));
    }
    OpenBlock &b = lookup(prhs[1]);
    if (command == "outputs" || command == "derivatives") return serve(plhs, prhs, b, command == "outputs" ? 104.0 : 106.0);
    if (command == "sizes") return sizes(plhs, b);
    if (command == "initial") {
        plhs[0] = columnOf(b.initial);
        return;
    }
    Registry &r = registry();
    std::uint64_t id;
    std::memcpy(&id, mxGetData(prhs[1]), sizeof id);
    r.blocks.erase(id);
    if (r.blocks.empty()) mexUnlock();
}
