// The frame's cost on the host's hot path: each fast-path call through the loaded deliverable's
// mexFunction against a direct call of the same block callback (taken from the slot that the sizes
// request installs: the same compiled code, without the frame), and the closed-loop example through
// the deliverables against the same model as plain C++.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "engine.h"
#include "plain_model.h"
#include "tracking.h"

namespace {

std::vector<engine::Array> wheelsetParams()
{
    std::vector<engine::Array> p;
    p.push_back(engine::column({0.7853981633974483, 0.0, -1.0, 2.5, 0.0}));
    p.push_back(engine::scalar(2500.0));
    p.push_back(engine::scalar(1500.0));
    return p;
}

engine::Block &wheelset()
{
    static engine::Block b("wheelset.mexa64", "Wheelset", wheelsetParams());
    static bool ready = [] {
        if (!b.initialize().empty()) std::abort();
        b.x() = {0.3, 1.0, 2.0, 2.5, 0.1};
        b.u() = {1500.0, -250.0};
        return true;
    }();
    (void)ready;
    return b;
}

engine::Block &decoupling()
{
    static engine::Block b("decoupling.mexa64", "decoupling", [] {
        std::vector<engine::Array> p;
        p.push_back(engine::matrix(0, 0));
        return p;
    }());
    static bool ready = [] {
        if (!b.initialize().empty()) std::abort();
        b.u() = {3.0, 4.0, 0.3, 10.0, 20.0, 2.0, 0.5, 1.0};
        return true;
    }();
    (void)ready;
    return b;
}

// One call per iteration, with its result vector kept live: flag 104 or 106 as the engine sends it,
// or the callback in the slot the sizes request filled.
template <typename Call> void measure(benchmark::State &state, const std::vector<double> &result, Call call)
{
    for (auto _ : state) {
        call();
        benchmark::DoNotOptimize(result.data());
        benchmark::ClobberMemory();
    }
}

void BM_FastPath_DecouplingOutputs(benchmark::State &state)
{
    engine::Block &b = decoupling();
    measure(state, b.y(), [&b] { b.outputs(); });
}

void BM_Direct_DecouplingOutputs(benchmark::State &state)
{
    SimStruct *S = &decoupling().host().S;
    measure(state, decoupling().y(), [S] { S->mdlOutputs(S->outputs, S->contStates, S->inputs, S, 0); });
}

void BM_FastPath_WheelsetDerivatives(benchmark::State &state)
{
    engine::Block &b = wheelset();
    measure(state, b.dx(), [&b] { b.derivatives(); });
}

void BM_Direct_WheelsetDerivatives(benchmark::State &state)
{
    SimStruct *S = &wheelset().host().S;
    measure(state, wheelset().dx(), [S] { S->mdlDerivatives(S->derivatives, S->contStates, S->inputs, S, 0); });
}

void BM_FastPath_WheelsetOutputs(benchmark::State &state)
{
    engine::Block &b = wheelset();
    measure(state, b.y(), [&b] { b.outputs(); });
}

void BM_Direct_WheelsetOutputs(benchmark::State &state)
{
    SimStruct *S = &wheelset().host().S;
    measure(state, wheelset().y(), [S] { S->mdlOutputs(S->outputs, S->contStates, S->inputs, S, 0); });
}

// A whole command-line request with three parameters, through the stand-in host (its memory is
// released when the call returns, and the sizes vector is destroyed here).
void BM_SizesRequest_Wheelset(benchmark::State &state)
{
    static engine::MexFile file("wheelset.mexa64");
    std::vector<engine::Array> p = wheelsetParams();
    engine::Array t = engine::scalar(0), x = engine::matrix(0, 0), u = engine::matrix(0, 0), flag = engine::scalar(0);
    const mxArray *prhs[7] = {t.get(), x.get(), u.get(), flag.get(), p[0].get(), p[1].get(), p[2].get()};
    for (auto _ : state) {
        mxArray *plhs[1] = {nullptr};
        engine::Outcome out = engine::call(file.entry(), 1, plhs, 7, prhs);
        if (out.raised) state.SkipWithError(out.message.c_str());
        mxDestroyArray(plhs[0]);
    }
}

void BM_ClosedLoop_Engine(benchmark::State &state)
{
    for (auto _ : state) {
        tracking::Result r = tracking::run({});
        if (!r.error.empty()) state.SkipWithError(r.error.c_str());
        benchmark::DoNotOptimize(r.rows.data());
    }
}

void BM_ClosedLoop_Plain(benchmark::State &state)
{
    for (auto _ : state) {
        tracking::Result r = plain::run({});
        benchmark::DoNotOptimize(r.rows.data());
    }
}

} // namespace

// Each benchmark also reports its fastest repetition: the figures are judged on it.
double fastest(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

#define FRAME_BENCHMARK(name) BENCHMARK(name)->ComputeStatistics("min", fastest)
FRAME_BENCHMARK(BM_FastPath_DecouplingOutputs);
FRAME_BENCHMARK(BM_Direct_DecouplingOutputs);
FRAME_BENCHMARK(BM_FastPath_WheelsetDerivatives);
FRAME_BENCHMARK(BM_Direct_WheelsetDerivatives);
FRAME_BENCHMARK(BM_FastPath_WheelsetOutputs);
FRAME_BENCHMARK(BM_Direct_WheelsetOutputs);
FRAME_BENCHMARK(BM_SizesRequest_Wheelset);
FRAME_BENCHMARK(BM_ClosedLoop_Engine)->Unit(benchmark::kMillisecond);
FRAME_BENCHMARK(BM_ClosedLoop_Plain)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
