// The stand-in simulation engine: loads a MEX file by file name, keeps a host SimStruct for a block
// instance, hands it over in a sizes request and drives the block on the fast path. The tests, the
// example and the benchmarks use it; the engine's side of the protocol is written here once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "simulink.h"

namespace engine {

struct ArrayDeleter {
    void operator()(mxArray *a) const { mxDestroyArray(a); }
};
using Array = std::unique_ptr<mxArray, ArrayDeleter>;

Array scalar(double value);
// A real double matrix filled column by column from values (missing values are 0).
Array matrix(mwSize m, mwSize n, const std::vector<double> &values = {});
Array column(const std::vector<double> &values);
// A double array of that shape holding no data (mxHostCreateShape): for shape checks alone.
Array shape(mwSize m, mwSize n);

// A MEX file loaded by file name (dlopen, or LoadLibrary on Windows).
class MexFile {
public:
    explicit MexFile(const std::string &fileName);
    ~MexFile();
    MexFile(const MexFile &) = delete;
    MexFile &operator=(const MexFile &) = delete;
    mexFunctionPtr entry() const { return entry_; }

private:
    void *handle_ = nullptr;
    mexFunctionPtr entry_ = nullptr;
};

struct Outcome {
    bool raised = false;
    std::string message;
};

// One mexFunction call as the host makes it (memory released afterwards, errors caught).
Outcome call(mexFunctionPtr fn, int nlhs, mxArray **plhs, int nrhs, const mxArray **prhs);

// The state argument that hands S over in this process's host build: three rows (address halves and
// marker) for 64-bit processes, two rows (address and marker) for 32-bit ones.
Array handOver(const SimStruct *S);

// The canary that HostStructure writes into every field that belongs to the host alone.
constexpr std::uintptr_t kCanary = 0x5A5A5A5Au;

// A host SimStruct with its model-information record, vectors and sample-time arrays.
struct HostStructure {
    SimStruct S{};
    ssMdlInfo info{};
    std::vector<double> inputs, outputs, states, derivatives;
    double sampleTime = -1.0, offsetTime = -1.0;
    std::vector<const mxArray *> params;

    HostStructure(const char *modelName, int simMode);
    HostStructure(const HostStructure &) = delete;
    HostStructure &operator=(const HostStructure &) = delete;

    void setParams(const std::vector<const mxArray *> &p);
    // Sizes the vectors from the sizes block (after a sizes request) and points the structure at them.
    void allocateVectors();
    bool hostFieldsIntact() const;
};

// A sizes request with S handed over in the state argument; the sizes vector lands in *sizes.
Outcome sizesRequest(mexFunctionPtr fn, HostStructure &host, Array *sizes = nullptr);

// After a sizes request: empty when S was given as many parameters as its block declared there
// (numSFcnParams), else the refusal, which names the S-function and both counts. A block checks
// its parameters only when the count is its own and leaves another count to the host.
std::string parameterCountRefusal(const SimStruct &S);
// Empty when the block's sample times fit the one slot (and its offset) that the structure holds,
// else why not: its mdlInitializeSampleTimes would write past them.
std::string sampleTimeCountRefusal(const SimStruct &S);

// The engine's side of the fast path: its flag argument is one array, made once, whose value is
// rewritten for each call, and its result slots, which carry the structure, are kept beside it; so a
// call allocates nothing, asks libmx for nothing and builds no argument lists.
class FastPath {
public:
    explicit FastPath(SimStruct *S = nullptr);
    FastPath(const FastPath &) = delete;
    FastPath &operator=(const FastPath &) = delete;
    void bind(SimStruct *S) { plhs_[1] = reinterpret_cast<mxArray *>(S); }
    void operator()(mexFunctionPtr fn, double flag)
    {
        *value_ = flag;
        fn(-1, plhs_, 4, prhs_);
    }

private:
    Array flag_;
    double *value_;
    mxArray *plhs_[2] = {nullptr, nullptr};
    const mxArray *prhs_[4] = {nullptr, nullptr, nullptr, nullptr};
};

// One fast-path call of one flag, all of its arguments made once: the flag's array holding its value
// and the result slots carrying the structure. A call is then the call alone, which is what the loop
// makes for each block at each evaluation (104 and 106).
class FastCall {
public:
    FastCall(mexFunctionPtr fn, SimStruct *S, double flag);
    FastCall(const FastCall &) = delete;
    FastCall &operator=(const FastCall &) = delete;
    void operator()() { fn_(-1, plhs_, 4, prhs_); }

private:
    mexFunctionPtr fn_;
    Array flag_;
    mxArray *plhs_[2] = {nullptr, nullptr};
    const mxArray *prhs_[4] = {nullptr, nullptr, nullptr, nullptr};
};

// One fast-path call with the given flag value, through a FastPath made for it (from any thread).
void fastCall(mexFunctionPtr fn, SimStruct *S, double flag);

// A block as the engine runs it in a model: sizes request with the hand-over and simMode 2 (the name
// check runs), vectors, sample time and initial conditions. Fails with the block's own message.
class Block {
public:
    Block(const std::string &fileName, const char *sfunctionName, std::vector<Array> params);
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;

    // Empty on success, else the message that stopped the set-up.
    std::string initialize();
    void outputs() { outputs_(); }
    void derivatives() { derivatives_(); }
    void flag(double value) { fast_(entry_, value); }

    std::vector<double> &u() { return host_.inputs; }
    const std::vector<double> &y() const { return host_.outputs; }
    std::vector<double> &x() { return host_.states; }
    const std::vector<double> &dx() const { return host_.derivatives; }
    HostStructure &host() { return host_; }
    // Parameter i, for a host that changes a value between runs (set up again with initialize()).
    mxArray *param(std::size_t i) { return params_.at(i).get(); }
    mexFunctionPtr entry() const { return entry_; }

private:
    MexFile file_;
    mexFunctionPtr entry_;
    std::vector<Array> params_;
    HostStructure host_;
    FastPath fast_;
    FastCall outputs_, derivatives_;
};

} // namespace engine
