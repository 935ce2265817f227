// The frame's cost on the host's hot path: each fast-path call through the loaded deliverable's
// mexFunction against a direct call of the same block callback (taken from the slot that the sizes
// request installs: the same compiled code, without the frame), and the closed-loop example through
// the deliverables against the same model as plain C++, each pair measured in the same rounds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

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

// A figure set against its baseline is judged pair by pair: each iteration times a batch of calls
// through the frame and a batch of the baseline's, back to back and in turn first, so that the two
// meet the same state of the machine; a repetition's counters are the two per-call times and their
// ratio and difference, and the judged figure is the median over the repetitions.
using Clock = std::chrono::steady_clock;
constexpr int kBatch = 1000;

template <typename A, typename B>
void pair(benchmark::State &state, int batch, A framed, B baseline)
{
    double a = 0, b = 0;
    bool aFirst = true;
    auto timed = [batch](auto &call) {
        const auto start = Clock::now();
        for (int i = 0; i < batch; ++i) call();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    for (auto _ : state) {
        if (aFirst) {
            a += timed(framed);
            b += timed(baseline);
        } else {
            b += timed(baseline);
            a += timed(framed);
        }
        aFirst = !aFirst;
    }
    const double calls = static_cast<double>(state.iterations()) * batch;
    state.counters["framed_ns"] = a / calls * 1e9;
    state.counters["baseline_ns"] = b / calls * 1e9;
    state.counters["ratio"] = a / b;
    state.counters["extra_ns"] = (a - b) / calls * 1e9;
}

// One call with its result vector kept live: flag 104 or 106 as the engine sends it, or the
// callback in the slot the sizes request filled.
template <typename Call>
auto live(const std::vector<double> &result, Call call)
{
    return [&result, call] {
        call();
        benchmark::DoNotOptimize(result.data());
        benchmark::ClobberMemory();
    };
}

void BM_Pair_DecouplingOutputs(benchmark::State &state)
{
    engine::Block &b = decoupling();
    SimStruct *S = &b.host().S;
    pair(state, kBatch, live(b.y(), [&b] { b.outputs(); }),
         live(b.y(), [S] { S->mdlOutputs(S->outputs, S->contStates, S->inputs, S, 0); }));
}

void BM_Pair_WheelsetDerivatives(benchmark::State &state)
{
    engine::Block &b = wheelset();
    SimStruct *S = &b.host().S;
    pair(state, kBatch, live(b.dx(), [&b] { b.derivatives(); }),
         live(b.dx(), [S] { S->mdlDerivatives(S->derivatives, S->contStates, S->inputs, S, 0); }));
}

void BM_Pair_WheelsetOutputs(benchmark::State &state)
{
    engine::Block &b = wheelset();
    SimStruct *S = &b.host().S;
    pair(state, kBatch, live(b.y(), [&b] { b.outputs(); }),
         live(b.y(), [S] { S->mdlOutputs(S->outputs, S->contStates, S->inputs, S, 0); }));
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

// The closed loop, 0 to 40 s by the default method: through the deliverables (a whole run, the
// files loaded) against the same model as plain C++.
void BM_Pair_ClosedLoop(benchmark::State &state)
{
    pair(state, 1,
         [&state] {
             tracking::Result r = tracking::run({});
             if (!r.error.empty()) state.SkipWithError(r.error.c_str());
             benchmark::DoNotOptimize(r.rows.data());
         },
         [] {
             tracking::Result r = plain::run({});
             benchmark::DoNotOptimize(r.rows.data());
         });
}

} // namespace

BENCHMARK(BM_Pair_DecouplingOutputs);
BENCHMARK(BM_Pair_WheelsetDerivatives);
BENCHMARK(BM_Pair_WheelsetOutputs);
BENCHMARK(BM_SizesRequest_Wheelset);
BENCHMARK(BM_Pair_ClosedLoop)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
