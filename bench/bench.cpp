// The frame's cost on the host's hot path: each fast-path call through the loaded deliverable's
// mexFunction against the floor (bench/floor.cpp: a loaded file that only reads the flag and hands
// over) and against a direct call of the same block callback (taken from the slot that the sizes
// request installs: the same compiled code, without any frame); and the closed-loop example through
// the deliverables against the same model as plain C++. Each row's calls are measured in the same
// rounds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>

#include "engine.h"
#include "measures.h"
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

// A figure set against its baseline is judged row by row: each iteration times a batch of each of
// the row's calls back to back, each first in turn, so that they meet the same state of the machine;
// each takes the fastest of its batches in the repetition, so that a batch that the process was
// switched out in (a busy machine) or an interrupt met is dropped rather than charged to one of
// them. A repetition's counters are the per-call times and their ratios and differences, and the
// judged figure is the median over the repetitions.
using Clock = std::chrono::steady_clock;
constexpr int kBatch = 1000;

template <typename Call>
double timed(int batch, Call &call)
{
    const auto start = Clock::now();
    for (int i = 0; i < batch; ++i) call();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The fastest batch of each of the row's calls over the repetition, per call in ns.
template <std::size_t N>
std::array<double, N> fastestBatches(benchmark::State &state, int batch, const std::array<std::function<double()>, N> &timedBatches)
{
    std::array<double, N> best;
    best.fill(INFINITY);
    std::size_t first = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < N; ++k) {
            const std::size_t which = (first + k) % N;
            best[which] = std::min(best[which], timedBatches[which]());
        }
        first = (first + 1) % N;
    }
    for (double &b : best) b *= 1e9 / batch;
    return best;
}

template <typename A, typename B>
void pair(benchmark::State &state, int batch, A framed, B baseline)
{
    const auto best = fastestBatches<2>(state, batch, {[&] { return timed(batch, framed); }, [&] { return timed(batch, baseline); }});
    state.counters["framed_ns"] = best[0];
    state.counters["baseline_ns"] = best[1];
    state.counters["ratio"] = best[0] / best[1];
}

// A fast-path row: the call through the frame, the floor's and the direct call. Judged: the call
// through the frame against the floor's (over_floor), which makes what any frame must and hands over
// to the same callback; shown beside: the times and each one's extra over the direct call.
template <typename Framed, typename Floor, typename Direct>
void fastPathRow(benchmark::State &state, Framed framed, Floor floor, Direct direct)
{
    const auto best = fastestBatches<3>(state, kBatch,
                                        {[&] { return timed(kBatch, framed); }, [&] { return timed(kBatch, floor); },
                                         [&] { return timed(kBatch, direct); }});
    state.counters["framed_ns"] = best[0];
    state.counters["floor_ns"] = best[1];
    state.counters["baseline_ns"] = best[2];
    state.counters["extra_ns"] = best[0] - best[2];
    state.counters["floor_extra_ns"] = best[1] - best[2];
    state.counters["over_floor"] = best[0] / best[1];
}

// The floor's file and its own fast path, handing over to the callbacks of the block whose
// structure it is bound to.
struct Floor {
    engine::MexFile file{"floor.mexa64"};
    engine::FastPath path;
    explicit Floor(engine::Block &b) : path(&b.host().S) {}
    void operator()(double flag) { path(file.entry(), flag); }
};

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
    static Floor floor(b);
    fastPathRow(state, live(b.y(), [&b] { b.outputs(); }), live(b.y(), [] { floor(104.0); }),
                live(b.y(), [S] { S->mdlOutputs(S->outputs, S->contStates, S->inputs, S, 0); }));
}

void BM_Pair_WheelsetDerivatives(benchmark::State &state)
{
    engine::Block &b = wheelset();
    SimStruct *S = &b.host().S;
    static Floor floor(b);
    fastPathRow(state, live(b.dx(), [&b] { b.derivatives(); }), live(b.dx(), [] { floor(106.0); }),
                live(b.dx(), [S] { S->mdlDerivatives(S->derivatives, S->contStates, S->inputs, S, 0); }));
}

void BM_Pair_WheelsetOutputs(benchmark::State &state)
{
    engine::Block &b = wheelset();
    SimStruct *S = &b.host().S;
    static Floor floor(b);
    fastPathRow(state, live(b.y(), [&b] { b.outputs(); }), live(b.y(), [] { floor(104.0); }),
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

// The same with the example lag (tau = 0.05 s) on both actuator paths: through the block files
// against the lag written into the plain model. Judged (loaded_ns), the run while the bench holds
// its three files loaded for it, the closed loop's basis, which sets their loading apart from the
// run; shown beside (framed_ns), the same run loading the lag's file afresh.
tracking::Scenario lagged()
{
    tracking::Scenario s;
    std::string error;
    for (tracking::PathBlock &b : s.pathBlocks) {
        b.file = "./lag.mexa64";
        b.params = {*tracking::parseBlockParam("0.05", &error)};
    }
    return s;
}

void BM_Pair_ClosedLoopLagged(benchmark::State &state)
{
    static const tracking::Scenario s = lagged();
    auto framed = [&state] {
        tracking::Result r = tracking::run(s);
        if (!r.error.empty()) state.SkipWithError(r.error.c_str());
        benchmark::DoNotOptimize(r.rows.data());
    };
    auto baseline = [] {
        tracking::Result r = plain::run(s);
        benchmark::DoNotOptimize(r.rows.data());
    };
    // The run's files held loaded around the judged run alone and let go after it, so that what
    // the shown run loads afresh stays as it was. All three in the thread's CPU time, as the
    // work-precision runs are.
    auto loaded = [&] {
        const engine::MexFile files[] = {engine::MexFile(s.blocks + "/wheelset.mexa64"), engine::MexFile(s.blocks + "/decoupling.mexa64"),
                                         engine::MexFile(s.pathBlocks[0].file)};
        (void)files;
        return cpuSeconds(framed);
    };
    const auto best = fastestBatches<3>(state, 1, {[&] { return cpuSeconds(framed); }, [&] { return cpuSeconds(baseline); }, loaded});
    state.counters["framed_ns"] = best[0];
    state.counters["baseline_ns"] = best[1];
    state.counters["ratio"] = best[0] / best[1];
    state.counters["loaded_ns"] = best[2];
    state.counters["loaded_ratio"] = best[2] / best[1];
}

} // namespace

BENCHMARK(BM_Pair_DecouplingOutputs);
BENCHMARK(BM_Pair_WheelsetDerivatives);
BENCHMARK(BM_Pair_WheelsetOutputs);
BENCHMARK(BM_SizesRequest_Wheelset);
BENCHMARK(BM_Pair_ClosedLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pair_ClosedLoopLagged)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
