/*
 * Plays the simulation host for a level-1 S-function: loads its binary, finds mexFunction and
 * drives it on a SimStruct owned here. The first call is a sizes request, an ordinary MEX call
 * with the structure's address encoded in the state argument, and the block writes its sizes into
 * that structure. The vectors are then allocated from those sizes, and later calls take the fast
 * path, which passes the structure's pointer and a flag number. Failures come back either as a
 * raised message in the Outcome or as text posted in errorStatus.
 */
#include "engine.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace engine {

Array scalar(double value) { return Array(mxCreateDoubleScalar(value)); }

// Values fill the matrix column by column; missing ones stay zero and surplus ones are ignored. A
// 2 by 2 matrix from {1, 2, 3} has columns (1, 2) and (3, 0).
Array matrix(mwSize m, mwSize n, const std::vector<double> &values)
{
    Array a(mxCreateDoubleMatrix(m, n, mxREAL));
    double *data = mxGetPr(a.get());
    for (std::size_t i = 0; i < values.size() && i < m * n; ++i) data[i] = values[i];
    return a;
}

Array column(const std::vector<double> &values) { return matrix(values.size(), 1, values); }

MexFile::MexFile(const std::string &fileName)
{
#if defined(_WIN32)
    HMODULE h = LoadLibraryA(fileName.c_str());
    if (!h) throw std::runtime_error("cannot load " + fileName);
    handle_ = reinterpret_cast<void *>(h);
    entry_ = reinterpret_cast<mexFunctionPtr>(reinterpret_cast<void *>(GetProcAddress(h, "mexFunction")));
#else
    // A path without a slash would be searched for; a MEX file is named by its file.
    std::string path = fileName.find('/') == std::string::npos ? "./" + fileName : fileName;
    // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a run, and
    // RTLD_LOCAL keeps this file's symbols out of the lookups of libraries loaded later.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error(std::string("cannot load ") + fileName + ": " + dlerror());
    entry_ = reinterpret_cast<mexFunctionPtr>(dlsym(handle_, "mexFunction"));
#endif
    if (!entry_) throw std::runtime_error(fileName + " exports no mexFunction");
}

// Entry pointers and static message texts from the file are invalid after this, so callers must be
// done with them.
MexFile::~MexFile()
{
#if defined(_WIN32)
    FreeLibrary(reinterpret_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
}

Array handOver(const SimStruct *S)
{
    auto address = reinterpret_cast<std::uintptr_t>(S);
    if constexpr (sizeof(void *) == 8) {
        // Each half goes through a signed 32-bit reading, the only range the frame accepts here.
        // For 0x00007F1280000010 the low element is -2147483632 and the high one 32530; the frame
        // casts both back to unsigned and joins them.
        auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(address & 0xFFFFFFFFu));
        auto high = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(address) >> 32));
        return column({double(low), double(high), 8480229.0});
    } else {
        return column({double(static_cast<std::uint32_t>(address)), 5200229.0});
    }
}

// Fields the block must not touch get a canary for hostFieldsIntact to check. S points into this
// same object (root, mdlInfo, the sample times), so a plain copy would still refer to the
// original. The model name is kept by pointer and must outlive the structure.
HostStructure::HostStructure(const char *modelName, int simMode)
{
    auto canary = reinterpret_cast<void *>(kCanary);
    S.modelName = modelName;
    S.path = modelName;
    S.parent = static_cast<SimStruct *>(canary);
    S.root = &S;
    S.mdlInfo = &info;
    info.simMode = simMode;
    for (void *&p : S.hostReserved0) p = canary;
    S.hostReserved1 = canary;
    for (void *&p : S.hostReserved2) p = canary;
    S.hostReserved3 = canary;
    S.hostReserved4 = canary;
    S.hostReserved5 = canary;
    S.hostReserved6 = canary;
    S.hostReserved7 = canary;
    for (void *&p : S.hostReserved8) p = canary;
    for (int_T &v : info.hostReserved0) v = static_cast<int_T>(kCanary);
    for (int_T &v : info.hostReserved1) v = static_cast<int_T>(kCanary);
    S.sampleTimes = &sampleTime;
    S.offsetTimes = &offsetTime;
}

bool HostStructure::hostFieldsIntact() const
{
    auto canary = reinterpret_cast<void *>(kCanary);
    bool ok = S.parent == static_cast<SimStruct *>(canary) && S.hostReserved1 == canary &&
              S.hostReserved3 == canary && S.hostReserved4 == canary && S.hostReserved5 == canary &&
              S.hostReserved6 == canary && S.hostReserved7 == canary;
    for (void *p : S.hostReserved0) ok = ok && p == canary;
    for (void *p : S.hostReserved2) ok = ok && p == canary;
    for (void *p : S.hostReserved8) ok = ok && p == canary;
    for (int_T v : info.hostReserved0) ok = ok && v == static_cast<int_T>(kCanary);
    for (int_T v : info.hostReserved1) ok = ok && v == static_cast<int_T>(kCanary);
    return ok;
}

// Only the pointers are copied; the caller keeps the arrays alive.
void HostStructure::setParams(const std::vector<const mxArray *> &p)
{
    params = p;
    S.numParamsGiven = static_cast<int_T>(params.size());
    S.params = params.empty() ? nullptr : params.data();
}

// Needs the sizes request to have run. Negative counts become 0, and the structure's pointers are
// set again because assign may move the storage.
void HostStructure::allocateVectors()
{
    auto count = [this](int index) { return static_cast<std::size_t>(S.sizes[index] > 0 ? S.sizes[index] : 0); };
    inputs.assign(count(SS_NUM_INPUTS), 0.0);
    outputs.assign(count(SS_NUM_OUTPUTS), 0.0);
    states.assign(count(SS_NUM_CONT_STATES), 0.0);
    derivatives.assign(count(SS_NUM_CONT_STATES), 0.0);
    S.inputs = inputs.data();
    S.outputs = outputs.data();
    S.contStates = states.data();
    S.derivatives = derivatives.data();
}

// Parameters are not among the four arguments, since a block that is handed a structure reads them
// from there. When the call raises, plhs[0] can still be null.
Outcome sizesRequest(mexFunctionPtr fn, HostStructure &host, Array *sizes)
{
    Array t = scalar(0.0), x = handOver(&host.S), u = matrix(0, 0), flag = scalar(0.0);
    const mxArray *prhs[4] = {t.get(), x.get(), u.get(), flag.get()};
    mxArray *plhs[1] = {nullptr};
    Outcome out = call(fn, 1, plhs, 4, prhs);
    Array result(plhs[0]);
    if (sizes) *sizes = std::move(result);
    return out;
}

std::string parameterCountRefusal(const SimStruct &S)
{
    const int_T declared = S.sizes[SS_NUM_SFCN_PARAMS], given = S.numParamsGiven;
    if (declared == given) return "";
    const std::string name = S.modelName ? S.modelName : "the block";
    return name + " declares " + std::to_string(declared) + (declared == 1 ? " parameter" : " parameters") + " and was given " +
           std::to_string(given);
}

// The structure has room for one sample time and one offset, so a block that set a second would
// write past them.
std::string sampleTimeCountRefusal(const SimStruct &S)
{
    const int_T count = S.sizes[SS_NUM_SAMPLE_TIMES];
    if (count == 0 || count == 1) return "";
    const std::string name = S.modelName ? S.modelName : "the block";
    return name + " declares " + std::to_string(count) + " sample times, and this host holds one";
}

// value_ points into flag_'s own data, so flag_ must be constructed first and outlive it.
FastPath::FastPath(SimStruct *S) : flag_(scalar(0.0)), value_(mxGetPr(flag_.get()))
{
    bind(S);
    prhs_[3] = flag_.get();
}

// The frame takes plhs[1] as the structure itself, not as an array, when it is called on the fast
// path.
FastCall::FastCall(mexFunctionPtr fn, SimStruct *S, double flag) : fn_(fn), flag_(scalar(flag))
{
    plhs_[1] = reinterpret_cast<mxArray *>(S);
    prhs_[3] = flag_.get();
}

void fastCall(mexFunctionPtr fn, SimStruct *S, double flag)
{
    // A fast path of its own for each call, so that any thread may use it (one kept per thread
    // would be torn down at the thread's exit, which under Windows runs inside the loader's lock).
    FastPath path(S);
    path(fn, flag);
}

// Outputs (104) and derivatives (106) get calls prepared once with fixed flags. These hold the
// address of host_.S, which must therefore stay in place.
Block::Block(const std::string &fileName, const char *sfunctionName, std::vector<Array> params)
    : file_(fileName), entry_(file_.entry()), params_(std::move(params)), host_(sfunctionName, 2), fast_(&host_.S),
      outputs_(entry_, &host_.S, 104.0), derivatives_(entry_, &host_.S, 106.0)
{
    std::vector<const mxArray *> p;
    for (auto &a : params_) p.push_back(a.get());
    host_.setParams(p);
}

std::string Block::initialize()
{
    host_.S.errorStatus = nullptr; // a block set up again starts without the last run's message
    Outcome out = sizesRequest(entry_, host_);
    if (out.raised) return out.message;
    // The block's own message takes precedence over the host's count checks.
    if (host_.S.errorStatus) return host_.S.errorStatus;
    if (std::string refusal = parameterCountRefusal(host_.S); !refusal.empty()) return refusal;
    if (std::string refusal = sampleTimeCountRefusal(host_.S); !refusal.empty()) return refusal;
    // Must precede flag 102, which writes the initial state through S.contStates.
    host_.allocateVectors();
    fast_(entry_, 101.0);
    fast_(entry_, 102.0);
    return host_.S.errorStatus ? host_.S.errorStatus : "";
}

} // namespace engine
