// The frame through the real mexFunction of deliverables built with it: the fast path, the sizes
// request, the hand-over of the engine's structure and the temporary structure. The probe block
// records what the frame hands it; the shipped blocks show the messages with their own names.
#include "probe/probe.h"
#include "support.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#ifndef _WIN32
#include <sys/mman.h>
#endif

using namespace testing_support;
using engine::Array;
using engine::HostStructure;

namespace {

const char *const kInvalid = "Invalid flag encountered in simulink";
const char *const kNextHit = "To have a variable sample time, you must define MDL_GET_TIME_OF_NEXT_VAR_HIT and add a "
                             "mdlGetTimeOfNextVarHit routine";
const char *const kZeroCrossings = "To have nonsampled zero crossings, you must define MDL_ZERO_CROSSINGS and have a "
                                   "mdlZeroCrossings routine";

// The probe, set up by the engine: sizes request with the hand-over, then vectors.
struct ProbeFixture : ::testing::Test {
    engine::MexFile file{mexFile("probe")};
    mexFunctionPtr fn = file.entry();
    HostStructure host{"probe", 2};

    void SetUp() override
    {
        ASSERT_FALSE(engine::sizesRequest(fn, host).raised);
        host.S.sizes[SS_NUM_INPUTS] = 2;
        host.S.sizes[SS_NUM_OUTPUTS] = 3;
        host.S.sizes[SS_NUM_CONT_STATES] = 4;
        host.allocateVectors();
        host.info.mdlFlags = 0xFFFFFFFFu;
    }
    int_T probe(int index) const { return host.S.sizes[index]; }
};

struct FlagRow {
    double flag;
    int callback;        // the probe callback that must run, or 0
    const char *message; // the message that must be posted, or null
};

// Every served flag and the edges of the ranges around them, in the process's host build.
std::vector<FlagRow> flagRows()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<FlagRow> r = {
        {101, PROBE_ID_SAMPLE_TIMES, nullptr}, {102, PROBE_ID_CONDITIONS, nullptr},
        {103, 0, kNextHit},                    {104, PROBE_ID_OUTPUTS, nullptr},
        {105, PROBE_ID_UPDATE, nullptr},       {106, PROBE_ID_DERIVATIVES, nullptr},
        {107, PROBE_ID_TERMINATE, nullptr},    {108, 0, kZeroCrossings},
        {109, 0, "Unexpected call to mdlGetInputPortWidth"},
        {110, 0, "Unexpected call to mdlGetOutputPortWidth"},
        {111, 0, "Unexpected call to mdlSetWorkWidths"},
        {112, 0, "Unexpected call to mdlCheckParameters"},
        // Truncation toward zero.
        {104.7, PROBE_ID_OUTPUTS, nullptr},    {101.99, PROBE_ID_SAMPLE_TIMES, nullptr},
        {101.0, PROBE_ID_SAMPLE_TIMES, nullptr}, {112.999, 0, "Unexpected call to mdlCheckParameters"},
        // The edges of the two ranges that are tested before the others.
        {103.99999999999999, 0, kNextHit},      {104.99999999999999, PROBE_ID_OUTPUTS, nullptr},
        {105.0, PROBE_ID_UPDATE, nullptr},      {105.99999999999999, PROBE_ID_UPDATE, nullptr},
        {106.99999999999999, PROBE_ID_DERIVATIVES, nullptr}, {107.0, PROBE_ID_TERMINATE, nullptr},
        // Invalid ranges and values with no integer.
        {-0.5, 0, kInvalid}, {0, 0, kInvalid},   {100, 0, kInvalid},  {100.99, 0, kInvalid},
        {113, 0, kInvalid},  {136, 0, kInvalid}, {138, 0, kInvalid},  {143, 0, kInvalid},
        {146, 0, kInvalid},  {-1, 0, kInvalid},  {2147483647.0, 0, kInvalid}, {4294967397.0, 0, kInvalid},
        {-2147483648.0, 0, kInvalid}, {1e300, 0, kInvalid}, {nan, 0, kInvalid}, {inf, 0, kInvalid},
        {-inf, 0, kInvalid},
    };
    if (kHost32) {
        r.push_back({137, 0, kInvalid});
        r.push_back({144, 0, kInvalid});
        r.push_back({145, 0, kInvalid});
    } else {
        r.push_back({137, PROBE_ID_DERIVATIVES, nullptr});
        r.push_back({137.5, PROBE_ID_DERIVATIVES, nullptr});
        r.push_back({144, 0, "Unexpected call to mdlGetSimState (MDL_SIM_STATE not defined)"});
        r.push_back({145, 0, "Unexpected call to mdlSetSimState (MDL_SIM_STATE not defined)"});
    }
    return r;
}

TEST_F(ProbeFixture, FastPathServesEveryFlagByTheTable)
{
    for (const FlagRow &row : flagRows()) {
        SCOPED_TRACE(row.flag);
        host.S.errorStatus = nullptr;
        host.info.mdlFlags = 0xFFFFFFFFu;
        host.S.sizes[PROBE_CALLBACK] = 0;
        host.S.sizes[PROBE_TID] = -1;
        host.S.sizes[PROBE_VECTORS] = 0;
        host.S.sizes[SS_PORT_WIDTH] = 7;
        int calls = probe(PROBE_CALLS);

        engine::fastCall(fn, &host.S, row.flag);

        EXPECT_EQ(probe(PROBE_CALLBACK), row.callback);
        EXPECT_EQ(probe(PROBE_CALLS), calls + (row.callback ? 1 : 0));
        if (row.callback) {
            EXPECT_EQ(probe(PROBE_TID), 0);
            EXPECT_EQ(probe(PROBE_VECTORS), 1);
        }
        if (row.message) {
            ASSERT_NE(host.S.errorStatus, nullptr);
            EXPECT_STREQ(host.S.errorStatus, row.message);
            EXPECT_EQ(host.info.mdlFlags, 0xFFFFFFFFu & ~0x1000u);
        } else {
            EXPECT_EQ(host.S.errorStatus, nullptr);
            EXPECT_EQ(host.info.mdlFlags, 0xFFFFFFFFu);
        }
        EXPECT_EQ(host.S.sizes[SS_PORT_WIDTH], 7);
    }
    EXPECT_TRUE(host.hostFieldsIntact());
}

// The fast path reads the flag's first element as a double and nothing else: not nrhs, not the
// flag's class or shape, and no argument but prhs[3].
TEST_F(ProbeFixture, FastPathReadsOnlyTheFlagsFirstDouble)
{
    Array uint8Flag(mxCreateNumericMatrix(1, 8, mxUINT8_CLASS, mxREAL));
    const double sampleTimesFlag = 101.0;
    std::memcpy(mxGetData(uint8Flag.get()), &sampleTimesFlag, sizeof sampleTimesFlag);
    struct Row {
        const char *what;
        Array flag;
        int nrhs;
        int callback;
    };
    std::vector<Row> table;
    table.push_back({"1 by 3, then 106", engine::matrix(1, 3, {104, 106, 0}), 4, PROBE_ID_OUTPUTS});
    table.push_back({"2 by 2", engine::matrix(2, 2, {106, 104, 104, 104}), 4, PROBE_ID_DERIVATIVES});
    table.push_back({"uint8 bytes of 101.0", std::move(uint8Flag), 4, PROBE_ID_SAMPLE_TIMES});
    for (int nrhs : {0, 1, 3, 10, -5}) table.push_back({"nrhs", engine::scalar(104), nrhs, PROBE_ID_OUTPUTS});
    for (Row &row : table) {
        SCOPED_TRACE(std::string(row.what) + ", nrhs " + std::to_string(row.nrhs));
        host.S.sizes[PROBE_CALLBACK] = 0;
        mxArray *plhs[2] = {nullptr, reinterpret_cast<mxArray *>(&host.S)};
        const mxArray *prhs[4] = {nullptr, nullptr, nullptr, row.flag.get()};
        mexFunctionPtr entry = fn;
        entry(-1, plhs, row.nrhs, prhs);
        EXPECT_EQ(probe(PROBE_CALLBACK), row.callback);
        EXPECT_EQ(host.S.errorStatus, nullptr);
        EXPECT_EQ(plhs[0], nullptr);
    }
}

// Each slot that the sizes request fills holds the block's own callback for it.
TEST_F(ProbeFixture, InstalledSlotsAreTheBlocksOwnCallbacks)
{
    SimStruct &S = host.S;
    const std::pair<int, std::function<void()>> slots[] = {
        {PROBE_ID_SIZES, [&] { S.mdlInitializeSizes(&S); }},
        {PROBE_ID_SAMPLE_TIMES, [&] { S.mdlInitializeSampleTimes(&S); }},
        {PROBE_ID_CONDITIONS, [&] { S.mdlInitializeConditions(S.contStates, &S); }},
        {PROBE_ID_OUTPUTS, [&] { S.mdlOutputs(S.outputs, S.contStates, S.inputs, &S, 0); }},
        {PROBE_ID_UPDATE, [&] { S.mdlUpdate(S.contStates, S.inputs, &S, 0); }},
        {PROBE_ID_DERIVATIVES, [&] { S.mdlDerivatives(S.derivatives, S.contStates, S.inputs, &S, 0); }},
        {PROBE_ID_TERMINATE, [&] { S.mdlTerminate(&S); }},
    };
    for (const auto &[id, call] : slots) {
        SCOPED_TRACE(id);
        host.S.sizes[PROBE_CALLBACK] = 0;
        call();
        EXPECT_EQ(probe(PROBE_CALLBACK), id);
    }
}

HostStructure *slotHost = nullptr;
int_T slotWidthSeen = 0;
int slotCalls = 0;
int_T inputWidth(SimStruct *S, int_T w) { EXPECT_EQ(S, &slotHost->S); slotWidthSeen = w; return w * 2 + 1; }
int_T outputWidth(SimStruct *S, int_T w) { EXPECT_EQ(S, &slotHost->S); slotWidthSeen = w; return w + 100; }
void workWidths(SimStruct *S) { EXPECT_EQ(S, &slotHost->S); slotCalls += 1; }
void checkParameters(SimStruct *S) { EXPECT_EQ(S, &slotHost->S); slotCalls += 10; }

TEST_F(ProbeFixture, OptionalSlotsAreCalledWhenTheHostSetsThem)
{
    slotHost = &host;
    host.S.mdlGetInputPortWidth = inputWidth;
    host.S.mdlGetOutputPortWidth = outputWidth;
    host.S.mdlSetWorkWidths = workWidths;
    host.S.mdlCheckParameters = checkParameters;
    host.S.sizes[SS_PORT_WIDTH] = 5;

    engine::fastCall(fn, &host.S, 109);
    EXPECT_EQ(slotWidthSeen, 5);
    EXPECT_EQ(host.S.sizes[SS_PORT_WIDTH], 11);
    engine::fastCall(fn, &host.S, 110);
    EXPECT_EQ(slotWidthSeen, 11);
    EXPECT_EQ(host.S.sizes[SS_PORT_WIDTH], 111);
    engine::fastCall(fn, &host.S, 111);
    engine::fastCall(fn, &host.S, 112);
    EXPECT_EQ(slotCalls, 11);
    EXPECT_EQ(host.S.errorStatus, nullptr);
    EXPECT_EQ(host.info.mdlFlags, 0xFFFFFFFFu);
}

TEST_F(ProbeFixture, MessagesLandInTheRootStructureOnly)
{
    HostStructure root{"root", 2};
    root.info.mdlFlags = 0xFFFFFFFFu;
    host.S.root = &root.S;
    host.info.mdlFlags = 0x1000u;
    const char *own = "own message";
    host.S.errorStatus = own;

    engine::fastCall(fn, &host.S, 0);
    EXPECT_STREQ(root.S.errorStatus, kInvalid);
    EXPECT_EQ(root.info.mdlFlags, 0xFFFFEFFFu);
    EXPECT_EQ(host.S.errorStatus, own);
    EXPECT_EQ(host.info.mdlFlags, 0x1000u);

    // A second post replaces the first; a cleared bit stays cleared and nothing else moves.
    root.info.mdlFlags = 0x0000EFFFu;
    engine::fastCall(fn, &host.S, 108);
    EXPECT_STREQ(root.S.errorStatus, kZeroCrossings);
    EXPECT_EQ(root.info.mdlFlags, 0x0000EFFFu);
}

// ---- the sizes request ----


struct SizesRequest : ::testing::TestWithParam<Deliverable> {
    engine::MexFile file{mexFile(GetParam().file)};
    mexFunctionPtr fn = file.entry();
    std::string display = std::string("MEX level1 S-function \"") + GetParam().name + "\"";
};

TEST_P(SizesRequest, ArgumentChecksRaiseTheirMessagesInOrder)
{
    const std::string rhs = display + " must be called with at least 4 right hand arguments";
    const std::string lhs = display + " called with too many left hand arguments";
    const std::string flagMsg = "The 4th right hand argument, FLAG, passed to " + display + " must be an integer";
    const std::string invalid = "Invalid flag passed to " + display;

    auto num = [](double v) { return engine::scalar(v); };
    Array cplx(mxCreateDoubleMatrix(1, 1, mxCOMPLEX));
    Array text(mxCreateString("0"));
    Array logical(mxCreateLogicalMatrix(1, 1));
    Array single(mxCreateNumericMatrix(1, 1, mxSINGLE_CLASS, mxREAL));
    Array int8(mxCreateNumericMatrix(1, 1, mxINT8_CLASS, mxREAL));
    // A sparse 0 whose one stored value is 0: its data are its non-zeros, not its element.
    Array sparseZero(mxCreateSparse(1, 1, 1, mxREAL));
    std::vector<Array> flags;
    auto flag = [&](Array a) { flags.push_back(std::move(a)); return flags.back().get(); };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    struct Row {
        int nlhs, nrhs;
        const mxArray *flag;
        std::string message;
    };
    const std::vector<Row> table = {
        {2, 3, flag(num(0)), rhs}, {0, 0, flag(num(0)), rhs}, {1, 3, flag(num(0)), rhs},
        {2, 4, flag(num(0)), lhs}, {5, 9, flag(engine::matrix(0, 0)), lhs},
        {1, 4, flag(engine::matrix(0, 0)), flagMsg}, {1, 4, flag(engine::matrix(1, 2)), flagMsg},
        {1, 4, flag(engine::matrix(2, 1)), flagMsg}, {1, 4, cplx.get(), flagMsg},
        {1, 4, text.get(), flagMsg}, {1, 4, logical.get(), flagMsg}, {1, 4, single.get(), flagMsg},
        {1, 4, int8.get(), flagMsg}, {1, 4, sparseZero.get(), flagMsg}, {1, 4, flag(num(0.5)), flagMsg}, {1, 4, flag(num(-0.5)), flagMsg},
        {1, 4, flag(num(4294967296.0)), flagMsg}, {1, 4, flag(num(2147483648.0)), flagMsg},
        {1, 4, flag(num(-2147483649.0)), flagMsg}, {1, 4, flag(num(inf)), flagMsg},
        {1, 4, flag(num(-inf)), flagMsg}, {1, 4, flag(num(nan)), flagMsg},
        {1, 4, flag(num(1)), invalid}, {1, 4, flag(num(-1)), invalid}, {1, 4, flag(num(9)), invalid},
        {1, 4, flag(num(104)), invalid}, {0, 5, flag(num(2147483647.0)), invalid},
        {1, 4, flag(num(-2147483648.0)), invalid},
    };
    CommandLine cl;
    for (const Row &row : table) {
        SCOPED_TRACE(row.message + " / nlhs " + std::to_string(row.nlhs) + " nrhs " + std::to_string(row.nrhs));
        std::vector<const mxArray *> args = {cl.t.get(), cl.x.get(), cl.u.get(), row.flag};
        while (static_cast<int>(args.size()) < row.nrhs) args.push_back(cl.t.get());
        args.resize(static_cast<std::size_t>(row.nrhs));
        Array result;
        engine::Outcome out = request(fn, row.nlhs, args, &result);
        EXPECT_TRUE(out.raised);
        EXPECT_EQ(out.message, row.message);
        EXPECT_EQ(result, nullptr);
    }
    EXPECT_EQ(mxHostLiveBlocks(), 0u);
}

TEST_P(SizesRequest, FlagZeroIsServedWithAnyLeftHandCountUpToOne)
{
    for (double zero : {0.0, -0.0}) {
        for (int nlhs : {0, 1}) {
            CommandLine cl;
            cl.flag = engine::scalar(zero);
            Array result;
            engine::Outcome out = request(fn, nlhs, cl.args(), &result);
            EXPECT_FALSE(out.raised) << out.message;
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(mxGetM(result.get()), static_cast<mwSize>(kRows));
            EXPECT_EQ(mxGetN(result.get()), 1u);
            EXPECT_FALSE(mxIsComplex(result.get()));
        }
    }
    EXPECT_EQ(mxHostLiveBlocks(), 0u);
}

// A host structure whose carried sizes entries hold distinct patterns, some with the top bit set.
void fillCarriedEntries(HostStructure &h)
{
    for (int i = 11; i < kRows; ++i) h.S.sizes[i] = static_cast<int_T>(0x80000000u | static_cast<uint32_t>(i));
    h.S.sizes[SS_SIZES_FLAGS] = static_cast<int_T>(0x80000001u);
}

TEST_P(SizesRequest, HandedOverStructureGetsStampCallbacksAndItsEntriesBack)
{
    HostStructure h{GetParam().name.c_str(), 2};
    fillCarriedEntries(h);
    h.S.sizes[SS_PORT_WIDTH] = -3;
    slotHost = &h;
    h.S.mdlGetInputPortWidth = inputWidth;
    h.S.mdlCheckParameters = checkParameters;
    Array sizes;
    engine::Outcome out = engine::sizesRequest(fn, h, &sizes);
    ASSERT_FALSE(out.raised) << out.message;
    std::vector<double> r = rows(sizes);
    ASSERT_EQ(r.size(), static_cast<std::size_t>(kRows));

    EXPECT_EQ(h.S.sizes[SS_SIMSTRUCT_VER], static_cast<int_T>(kStamp));
    EXPECT_EQ(static_cast<uint32_t>(h.S.sizes[SS_SIZES_FLAGS]), 0x80002001u);
    EXPECT_EQ(r[SS_PORT_WIDTH], -3.0);
    for (int i = 11; i < kRows; ++i) {
        SCOPED_TRACE(i);
        double pattern = static_cast<double>(0x80000000u | static_cast<uint32_t>(i));
        if (i == SS_SIMSTRUCT_VER) EXPECT_EQ(r[i], kStamp);
        else if (i == SS_SIZES_FLAGS) EXPECT_EQ(r[i], 2147491841.0); // 0x80002001, unsigned
        else if (i >= 15 && i <= 18) EXPECT_EQ(r[i], pattern);       // unsigned rows
        else EXPECT_EQ(r[i], pattern - 4294967296.0);                 // the same bits, signed
    }
    // The nine slots hold callbacks that act (the frame's defaults post their messages); the
    // optional slots keep what the host put there.
    EXPECT_NE(h.S.mdlInitializeSizes, nullptr);
    EXPECT_NE(h.S.mdlInitializeSampleTimes, nullptr);
    EXPECT_NE(h.S.mdlInitializeConditions, nullptr);
    EXPECT_NE(h.S.mdlOutputs, nullptr);
    EXPECT_NE(h.S.mdlUpdate, nullptr);
    EXPECT_NE(h.S.mdlDerivatives, nullptr);
    EXPECT_NE(h.S.mdlTerminate, nullptr);
    EXPECT_EQ(h.S.mdlGetInputPortWidth, inputWidth);
    EXPECT_EQ(h.S.mdlGetOutputPortWidth, nullptr);
    EXPECT_EQ(h.S.mdlSetWorkWidths, nullptr);
    EXPECT_EQ(h.S.mdlCheckParameters, checkParameters);
    h.S.mdlZeroCrossings(&h.S);
    EXPECT_STREQ(h.S.errorStatus, kZeroCrossings);
    h.S.mdlGetTimeOfNextVarHit(&h.S);
    EXPECT_STREQ(h.S.errorStatus, kNextHit);
    EXPECT_TRUE(h.hostFieldsIntact());

    // Bit 0x2000 already set stays set, with the other bits.
    h.S.sizes[SS_SIZES_FLAGS] = 0x2005;
    ASSERT_FALSE(engine::sizesRequest(fn, h, &sizes).raised);
    EXPECT_EQ(h.S.sizes[SS_SIZES_FLAGS], 0x2005);
    EXPECT_EQ(rows(sizes)[SS_SIZES_FLAGS], 8197.0);
}

TEST_P(SizesRequest, NameCheckRunsOnlyForSimMode2AndLeavesAFailedStructureAlone)
{
    const std::string name = GetParam().name;
    std::string lower = name;
    lower[0] = static_cast<char>(lower[0] == 'W' ? 'w' : 'D');
    const std::string mismatch = "S-function name mismatch. Name in source is \"#define S_FUNCTION_NAME " + name +
                                 "\", whereas name of the S-function MEX file is \"" + lower +
                                 "\". The source needs to be updated";
    for (int simMode : {0, 1, 2, 3}) {
        SCOPED_TRACE(simMode);
        HostStructure h{lower.c_str(), simMode};
        fillCarriedEntries(h);
        SimStruct before = h.S;
        Array sizes;
        engine::Outcome out = engine::sizesRequest(fn, h, &sizes);
        if (simMode == 2) {
            EXPECT_TRUE(out.raised);
            EXPECT_EQ(out.message, mismatch);
            EXPECT_EQ(sizes, nullptr);
            EXPECT_EQ(std::memcmp(&before, &h.S, sizeof before), 0);
        } else {
            EXPECT_FALSE(out.raised) << out.message;
            EXPECT_NE(h.S.mdlOutputs, nullptr);
        }
    }
    // The whole name, not a part of it: a name that extends it, one that it extends, and a null
    // modelName (quoted empty) mismatch like any other.
    const std::string extended = name + "x", cut = name.substr(0, name.size() - 1);
    for (const std::string *model : {&extended, &cut, static_cast<const std::string *>(nullptr)}) {
        const std::string quoted = model ? *model : "";
        SCOPED_TRACE(quoted);
        HostStructure h{model ? model->c_str() : nullptr, 2};
        engine::Outcome out = engine::sizesRequest(fn, h);
        EXPECT_TRUE(out.raised);
        EXPECT_EQ(out.message, "S-function name mismatch. Name in source is \"#define S_FUNCTION_NAME " + name +
                                   "\", whereas name of the S-function MEX file is \"" + quoted +
                                   "\". The source needs to be updated");
    }
}

// The stand-in host paints the stack a call takes with non-zero bytes, so that a message buffer left
// unterminated by the C runtime's bounded printing (the Windows one's is) shows as a longer message.
TEST_P(SizesRequest, LongModelNameIsCutAt255Characters)
{
    const std::string name = GetParam().name;
    for (std::size_t length : {std::size_t(90), std::size_t(96), std::size_t(98), std::size_t(99), std::size_t(400)}) {
        SCOPED_TRACE(length);
        std::string model(length, 'x');
        std::string full = "S-function name mismatch. Name in source is \"#define S_FUNCTION_NAME " + name +
                           "\", whereas name of the S-function MEX file is \"" + model + "\". The source needs to be updated";
        HostStructure h{model.c_str(), 2};
        engine::Outcome out = engine::sizesRequest(fn, h);
        EXPECT_EQ(out.message, full.substr(0, 255));
    }
}

// ---- parameters: what the frame reads ----

// What a block does with a parameter list when the host drives it whatever its sizes request said:
// the message in the structure after the request, the states that flag 102 loads over a sentinel,
// and the outputs and derivatives at states and inputs that are not all zero.
struct Driven {
    std::string message;
    std::vector<double> x0, y, dx;
};

Driven drive(mexFunctionPtr fn, const Deliverable &d, const std::vector<const mxArray *> &params,
             const char *pending = nullptr)
{
    HostStructure h{d.name.c_str(), 2};
    h.setParams(params);
    h.S.errorStatus = pending;
    EXPECT_FALSE(engine::sizesRequest(fn, h).raised);
    Driven r;
    r.message = h.S.errorStatus ? h.S.errorStatus : "";
    h.allocateVectors();
    std::fill(h.states.begin(), h.states.end(), fromBits(0x7FF4000000DEADull));
    engine::fastCall(fn, &h.S, 102);
    r.x0 = h.states;
    for (std::size_t i = 0; i < h.states.size(); ++i) h.states[i] = 0.5 * static_cast<double>(i) + 0.25;
    for (std::size_t i = 0; i < h.inputs.size(); ++i) h.inputs[i] = 0.75 * static_cast<double>(i) - 1.5;
    engine::fastCall(fn, &h.S, 104);
    engine::fastCall(fn, &h.S, 106);
    r.y = h.outputs;
    r.dx = h.derivatives;
    return r;
}

// Arrays of m by n that are not real, full double arrays. The sparse one has room for fewer values
// than it has elements (none for an empty one), exactly allocated: a reader that took its data for
// its elements would read past them, which the sanitizer and valgrind runs catch.
struct OtherKind {
    const char *what;
    Array (*make)(mwSize m, mwSize n);
};
const OtherKind kOtherKinds[] = {
    {"sparse", [](mwSize m, mwSize n) { return Array(mxCreateSparse(m, n, m * n / 2, mxREAL)); }},
    {"complex", [](mwSize m, mwSize n) { return Array(mxCreateDoubleMatrix(m, n, mxCOMPLEX)); }},
    {"single", [](mwSize m, mwSize n) { return Array(mxCreateNumericMatrix(m, n, mxSINGLE_CLASS, mxREAL)); }},
    {"int8", [](mwSize m, mwSize n) { return Array(mxCreateNumericMatrix(m, n, mxINT8_CLASS, mxREAL)); }},
    {"int16", [](mwSize m, mwSize n) { return Array(mxCreateNumericMatrix(m, n, mxINT16_CLASS, mxREAL)); }},
    {"int32", [](mwSize m, mwSize n) { return Array(mxCreateNumericMatrix(m, n, mxINT32_CLASS, mxREAL)); }},
    {"uint64", [](mwSize m, mwSize n) { return Array(mxCreateNumericMatrix(m, n, mxUINT64_CLASS, mxREAL)); }},
    {"logical", [](mwSize m, mwSize n) { return Array(mxCreateLogicalMatrix(m, n)); }},
    {"char", [](mwSize m, mwSize n) { return Array(mxCreateNumericMatrix(m, n, mxCHAR_CLASS, mxREAL)); }},
    {"cell", [](mwSize m, mwSize n) { return Array(mxCreateNumericMatrix(m, n, mxCELL_CLASS, mxREAL)); }},
    {"struct", [](mwSize m, mwSize n) { return Array(mxCreateNumericMatrix(m, n, mxSTRUCT_CLASS, mxREAL)); }},
};

std::vector<const mxArray *> raw(const std::vector<Array> &arrays)
{
    std::vector<const mxArray *> r;
    for (const Array &a : arrays) r.push_back(a.get());
    return r;
}

// Every parameter of every block, of the shape the block takes and of each other kind: the frame
// refuses it by its position, whatever else is wrong with it or with the others, and reads nothing
// of it (the block runs as with an array that holds no doubles). Real, full double arrays keep the
// block's own messages: a shape it refuses gives its message, over a pending one too.
TEST_P(SizesRequest, ParametersThatAreNotRealFullDoubleArraysAreRefusedAndNeverRead)
{
    const Deliverable &d = GetParam();
    const std::vector<Array> good = blockCase(d.file).params();
    const std::size_t count = good.size();
    ASSERT_GT(count, 0u);
    EXPECT_EQ(drive(fn, d, raw(good)).message, "");
    EXPECT_EQ(drive(fn, d, raw(good), "pending").message, "pending");

    // Each parameter one row too tall, of doubles: the block's message, pending one or not.
    std::vector<Array> tall;
    for (std::size_t i = 0; i < count; ++i) {
        tall.push_back(engine::matrix(mxGetM(good[i].get()) + 1, mxGetN(good[i].get())));
        std::vector<const mxArray *> p = raw(good);
        p[i] = tall[i].get();
        const std::string message = drive(fn, d, p).message;
        EXPECT_NE(message, "") << "parameter " << i + 1 << " one row too tall";
        EXPECT_EQ(drive(fn, d, p, "pending").message, message);
    }

    for (std::size_t i = 0; i < count; ++i) {
        const mwSize m = mxGetM(good[i].get()), n = mxGetN(good[i].get());
        const std::string refusal = "Parameter " + std::to_string(i + 1) + " must be a real, full double array";
        std::vector<const mxArray *> p = raw(good);
        Array empty = engine::matrix(0, 0);
        p[i] = empty.get();
        const Driven noDoubles = drive(fn, d, p);
        for (const OtherKind &kind : kOtherKinds) {
            SCOPED_TRACE("parameter " + std::to_string(i + 1) + ", " + kind.what);
            Array other = kind.make(m, n);
            ASSERT_NE(other, nullptr);
            p = raw(good);
            p[i] = other.get();
            const Driven got = drive(fn, d, p);
            EXPECT_EQ(got.message, refusal);
            EXPECT_TRUE(sameBits(got.x0, noDoubles.x0));
            EXPECT_TRUE(sameBits(got.y, noDoubles.y));
            EXPECT_TRUE(sameBits(got.dx, noDoubles.dx));
            EXPECT_EQ(drive(fn, d, p, "pending").message, refusal);

            // Of a shape the block refuses too, or with any other parameter one the block refuses:
            // the first parameter of another kind is named, the block's message is not.
            Array tallOther = kind.make(m + 1, n);
            p[i] = tallOther.get();
            EXPECT_EQ(drive(fn, d, p).message, refusal);
            p[i] = other.get();
            for (std::size_t j = 0; j < count; ++j) {
                if (j == i) continue;
                std::vector<const mxArray *> q = p;
                q[j] = tall[j].get();
                EXPECT_EQ(drive(fn, d, q).message, refusal) << "with parameter " << j + 1 << " too tall";
                // A later parameter of another kind too: the first is named.
                Array second = kind.make(mxGetM(good[j].get()), mxGetN(good[j].get()));
                q[j] = second.get();
                EXPECT_EQ(drive(fn, d, q).message, j < i ? "Parameter " + std::to_string(j + 1) + " must be a real, full double array"
                                                         : refusal);
            }

            // Another count than the block declares is the host's to refuse: nothing is posted,
            // one parameter too many or too few.
            std::vector<const mxArray *> more = p;
            more.push_back(other.get());
            EXPECT_EQ(drive(fn, d, more).message, "");
            if (count > 1) {
                std::vector<const mxArray *> fewer = p;
                fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(i == 0 ? 1 : 0));
                EXPECT_EQ(drive(fn, d, fewer).message, "");
            }
        }
    }
    EXPECT_EQ(mxHostLiveBlocks(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Deliverables, SizesRequest, ::testing::ValuesIn(deliverables()),
                         [](const auto &info) { return std::string(info.param.file); });

// ---- the hand-over and the temporary structure, seen by the probe ----

struct ProbeRequest : ::testing::Test {
    engine::MexFile file{mexFile("probe")};
    mexFunctionPtr fn = file.entry();
};

TEST_F(ProbeRequest, TemporaryStructureCarriesTheCallsParameters)
{
    CommandLine cl;
    Array p0 = engine::matrix(1, 1), p1 = engine::matrix(2, 1), p2 = engine::matrix(0, 0);
    for (int count = 0; count <= 3; ++count) {
        SCOPED_TRACE(count);
        std::vector<const mxArray *> params = {p0.get(), p1.get(), p2.get()};
        params.resize(static_cast<std::size_t>(count));
        unsigned long callocs = mxHostCallocCount();
        Array result;
        engine::Outcome out = request(fn, 1, cl.args(params), &result);
        ASSERT_FALSE(out.raised) << out.message;
        std::vector<double> r = rows(result);
        EXPECT_EQ(r[PROBE_PARAMS], count);
        EXPECT_EQ(r[PROBE_SIMMODE], 1.0);
        EXPECT_EQ(r[PROBE_TEMPORARY], count > 0 ? 7.0 : 3.0);
        EXPECT_EQ(r[PROBE_STAMP_SEEN], kStamp);
        for (int i = 0; i < count; ++i) {
            auto low = static_cast<int_T>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(params[i])));
            EXPECT_EQ(r[PROBE_PARAM0 + i], low);
        }
        // Structure, record and (with parameters) the handle array, all released with the call.
        EXPECT_EQ(mxHostCallocCount() - callocs, count > 0 ? 3u : 2u);
        EXPECT_EQ(mxHostLiveBlocks(), 0u);
    }
}

TEST_F(ProbeRequest, CommandLineRowsHoldOnlyWhatTheBlockSets)
{
    CommandLine cl;
    Array result;
    ASSERT_FALSE(request(fn, 1, cl.args(), &result).raised);
    std::vector<double> r = rows(result);
    ASSERT_EQ(r.size(), static_cast<std::size_t>(kRows));
    for (int i = 0; i < 24; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r[i], i == SS_SIMSTRUCT_VER ? kStamp : i == SS_SIZES_FLAGS ? 8192.0 : 0.0);
    }
}

// State arguments that do or do not carry the engine's structure.
TEST_F(ProbeRequest, HandOverIsFoundOnlyInTheExactFormat)
{
    HostStructure h{"probe", 2};
    const auto address = reinterpret_cast<std::uintptr_t>(&h.S);
    if (kHost32 && address < 0x80000000u) std::printf("note: the structure lies below 2^31, so no address can be written negative here\n");
    const double marker = kHost32 ? 5200229.0 : 8480229.0;
    const double otherMarker = kHost32 ? 8480229.0 : 5200229.0;
    std::vector<double> good = rows(engine::handOver(&h.S));
    const int n = static_cast<int>(good.size());

    std::vector<double> twoColumns = good;
    twoColumns.resize(2 * good.size(), 12345.0);
    std::vector<double> wrongMarker = good;
    wrongMarker.back() = marker + 1;
    std::vector<double> nanMarker = good;
    nanMarker.back() = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> fraction = good;
    fraction[0] += 0.5;
    std::vector<double> misaligned = good;
    misaligned[0] += 1;
    std::vector<double> nullAddress(good.size(), 0.0);
    nullAddress.back() = marker;
    std::vector<double> outOfRange = good;
    outOfRange[0] = kHost32 ? 4294967296.0 : 2147483648.0;
    // Addresses no process can hold: in the first 64 KiB (8 is what a hand-typed [8; 0; marker]
    // gives), and in the 64-bit host build the upper half and anything from 2^48 up.
    std::vector<double> low8(good.size(), 0.0), lowEdge(good.size(), 0.0);
    low8[0] = 8;
    lowEdge[0] = 65536 - 8;
    low8.back() = lowEdge.back() = marker;
    std::vector<double> upperHalf = good;
    if (!kHost32) upperHalf[1] = -2147483648.0;

    struct Row {
        const char *what;
        Array x;
        bool found;
    };
    std::vector<Row> table;
    table.push_back({"exact", engine::column(good), true});
    table.push_back({"two columns", engine::matrix(good.size(), 2, twoColumns), true});
    table.push_back({"no columns", engine::matrix(good.size(), 0), false});
    table.push_back({"empty", engine::matrix(0, 0), false});
    table.push_back({"one row more", engine::column([&] { auto v = good; v.insert(v.begin(), 0.0); return v; }()), false});
    // The marker in its place, and a row more after it: the format is exactly the hand-over's rows.
    table.push_back({"one row more after the marker", engine::column([&] { auto v = good; v.push_back(marker); return v; }()), false});
    table.push_back({"row vector", engine::matrix(1, good.size(), good), false});
    table.push_back({"all ones", engine::column(std::vector<double>(good.size(), 1.0)), false});
    table.push_back({"wrong marker", engine::column(wrongMarker), false});
    table.push_back({"NaN marker", engine::column(nanMarker), false});
    table.push_back({"other build's format", engine::column(kHost32 ? std::vector<double>{0, 0, otherMarker}
                                                                     : std::vector<double>{0, otherMarker}), false});
    table.push_back({"fractional address", engine::column(fraction), false});
    table.push_back({"misaligned address", engine::column(misaligned), false});
    table.push_back({"null address", engine::column(nullAddress), false});
    table.push_back({"address out of range", engine::column(outOfRange), false});
    table.push_back({"address 8", engine::column(low8), false});
    table.push_back({"address just below 64 KiB", engine::column(lowEdge), false});
    if (!kHost32) {
        table.push_back({"address in the upper half", engine::column(upperHalf), false});
        for (double high : {65536.0, 16777216.0, 2147483647.0}) { // 2^48 exactly, 2^56, 2^63 - 2^32
            std::vector<double> beyond = good;
            beyond[1] = high;
            table.push_back({"address at or above 2^48", engine::column(beyond), false});
        }
    }
    // The 32-bit build also reads its one element as a signed number: an address of 2^31 or more
    // may come written negative.
    if (kHost32 && address >= 0x80000000u) {
        std::vector<double> negative = good;
        negative[0] = static_cast<double>(address) - 4294967296.0;
        table.push_back({"address written negative", engine::column(negative), true});
    }
    Array singleState(mxCreateNumericMatrix(static_cast<mwSize>(n), 1, mxSINGLE_CLASS, mxREAL));
    table.push_back({"single class", std::move(singleState), false});
    // The exact elements stored sparse (every one of them, so that the data would read right).
    Array sparseState(mxCreateSparse(static_cast<mwSize>(n), 1, static_cast<mwSize>(n), mxREAL));
    std::copy(good.begin(), good.end(), mxGetPr(sparseState.get()));
    table.push_back({"sparse", std::move(sparseState), false});

    for (Row &row : table) {
        SCOPED_TRACE(row.what);
        h.S = SimStruct{};
        h.S.modelName = h.S.path = "probe";
        h.S.root = &h.S;
        h.S.mdlInfo = &h.info;
        h.info.simMode = 3;
        CommandLine cl;
        cl.x = std::move(row.x);
        Array result;
        engine::Outcome out = request(fn, 1, cl.args(), &result);
        ASSERT_FALSE(out.raised) << out.message;
        std::vector<double> r = rows(result);
        if (row.found) {
            EXPECT_EQ(r[PROBE_SIMMODE], 3.0);
            EXPECT_EQ(h.S.sizes[SS_SIMSTRUCT_VER], static_cast<int_T>(kStamp));
            EXPECT_NE(h.S.mdlOutputs, nullptr);
        } else {
            EXPECT_EQ(r[PROBE_SIMMODE], 1.0);
            EXPECT_EQ(h.S.sizes[SS_SIMSTRUCT_VER], 0);
            EXPECT_EQ(h.S.mdlOutputs, nullptr);
        }
    }
}

#ifndef _WIN32
// The 32-bit build's one address element around 2^31, where its unsigned and signed readings part: a
// structure placed there, in pages mapped for it, is found from each way of writing its address.
TEST_F(ProbeRequest, The32BitAddressIsReadBothWaysAroundTwoTo31)
{
    if (!kHost32) GTEST_SKIP() << "the 64-bit build writes its address in two halves";
    void *const want = reinterpret_cast<void *>(std::uintptr_t{0x7FFFE000u});
    const std::size_t length = 0x4000;
    void *mapped = mmap(want, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (mapped != want) {
        if (mapped != MAP_FAILED) munmap(mapped, length);
        GTEST_SKIP() << "the pages around 2^31 are taken";
    }
    struct Row {
        double written;
        std::uintptr_t at;
    };
    const Row table[] = {
        {2147483648.0, 0x80000000u},  // 2^31, written unsigned
        {-2147483648.0, 0x80000000u}, // and written negative
        {2147483644.0, 0x7FFFFFFCu},  // just below it
        {2147483652.0, 0x80000004u},  // just above it, unsigned
        {-2147483644.0, 0x80000004u}, // and negative
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.written);
        SimStruct *S = new (reinterpret_cast<void *>(row.at)) SimStruct{};
        ssMdlInfo info{};
        info.simMode = 3;
        S->modelName = S->path = "probe";
        S->root = S;
        S->mdlInfo = &info;
        CommandLine cl;
        cl.x = engine::column({row.written, 5200229.0});
        Array result;
        engine::Outcome out = request(fn, 1, cl.args(), &result);
        ASSERT_FALSE(out.raised) << out.message;
        EXPECT_EQ(rows(result)[PROBE_SIMMODE], 3.0);
        EXPECT_EQ(S->sizes[SS_SIMSTRUCT_VER], static_cast<int_T>(kStamp));
    }
    munmap(mapped, length);
}
#endif

// A running instance of a block, set up with the parameters of its case, with inputs and states
// that are not all zero.
std::unique_ptr<engine::Block> runningBlock(const Deliverable &d)
{
    auto b = std::make_unique<engine::Block>(mexFile(d.file), d.name.c_str(), blockCase(d.file).params());
    EXPECT_EQ(b->initialize(), "");
    for (std::size_t i = 0; i < b->u().size(); ++i) b->u()[i] = 0.75 * static_cast<double>(i) - 1.5;
    for (std::size_t i = 0; i < b->x().size(); ++i) b->x()[i] = 0.5 * static_cast<double>(i) + 0.25;
    return b;
}

// The engine's set-up stops at the first error, gives that error, and runs nothing after it: no
// vectors, no sample time, no initial conditions. A message that an earlier run left is not one.
TEST(EngineSetUp, StopsAtTheFirstErrorAndRunsNothingAfter)
{
    struct Case {
        const char *what, *sfunction;
        bool badParameter;
        const char *left;    // a message in the structure before the set-up
        const char *message; // empty: the set-up succeeds
    };
    const Case cases[] = {
        {"the sizes request raises (the name check)", "not_decoupling", false, nullptr, "S-function name mismatch"},
        {"the block posts during the sizes request", "decoupling", true, nullptr, "X0 must have dimensions: 0 by 0"},
        {"an earlier run left a message", "decoupling", false, "an earlier run's message", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Array> params = blockCase("decoupling").params();
        if (c.badParameter) params[0] = engine::matrix(3, 3);
        engine::Block b(mexFile("decoupling"), c.sfunction, std::move(params));
        b.host().S.errorStatus = c.left;
        const std::string error = b.initialize();
        if (*c.message == 0) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(b.host().sampleTime, 0.0);
            EXPECT_EQ(b.u().size(), 8u);
            continue;
        }
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(b.host().sampleTime, -1.0) << "the sample times were set after the error";
        EXPECT_TRUE(b.u().empty()) << "vectors were made after the error";
    }
}

// The engine refuses a parameter count other than the block declares in its sizes request, with
// both counts, and runs nothing after it; the block's own count is taken.
TEST(EngineSetUp, RefusesAParameterCountOtherThanTheDeclaredOne)
{
    for (const Deliverable &d : deliverables()) {
        SCOPED_TRACE(d.file);
        const std::size_t declared = blockCase(d.file).params().size();
        for (std::size_t given : {std::size_t{0}, declared - 1, declared, declared + 1}) {
            SCOPED_TRACE(given);
            std::vector<Array> params = blockCase(d.file).params();
            params.resize(given);
            for (Array &a : params) {
                if (!a) a = engine::scalar(1.0);
            }
            engine::Block b(mexFile(d.file), d.name.c_str(), std::move(params));
            const std::string error = b.initialize();
            if (given == declared) {
                EXPECT_EQ(error, "");
                continue;
            }
            EXPECT_EQ(error, d.name + " declares " + std::to_string(declared) + (declared == 1 ? " parameter" : " parameters") +
                                 " and was given " + std::to_string(given));
            EXPECT_EQ(b.host().sampleTime, -1.0) << "the sample times were set after the refusal";
            EXPECT_TRUE(b.u().empty()) << "vectors were made after the refusal";
        }
    }
}

// The slots that the sizes request installs are the block's own callbacks and the frame's two
// defaults: called through them, each gives what the fast path gives for its flag.
TEST(InstalledSlots, GiveWhatTheFastPathGives)
{
    for (const Deliverable &d : deliverables()) {
        SCOPED_TRACE(d.file);
        std::unique_ptr<engine::Block> b = runningBlock(d);
        SimStruct &S = b->host().S;

        b->outputs();
        const std::vector<double> y = b->y();
        std::fill(S.outputs, S.outputs + y.size(), -7.0);
        S.mdlOutputs(S.outputs, S.contStates, S.inputs, &S, 0);
        EXPECT_TRUE(sameBits(b->y(), y));

        b->derivatives();
        const std::vector<double> dx = b->dx();
        std::fill(S.derivatives, S.derivatives + dx.size(), -7.0);
        S.mdlDerivatives(S.derivatives, S.contStates, S.inputs, &S, 0);
        EXPECT_TRUE(sameBits(b->dx(), dx));

        std::fill(b->x().begin(), b->x().end(), -7.0);
        b->flag(102);
        const std::vector<double> x0 = b->x();
        std::fill(b->x().begin(), b->x().end(), -7.0);
        S.mdlInitializeConditions(S.contStates, &S);
        EXPECT_TRUE(sameBits(b->x(), x0));

        b->host().sampleTime = b->host().offsetTime = -1.0;
        S.mdlInitializeSampleTimes(&S);
        EXPECT_EQ(bits(b->host().sampleTime), 0u);
        EXPECT_EQ(bits(b->host().offsetTime), 0u);

        int_T sizes[SS_NUM_SIZES];
        std::memcpy(sizes, S.sizes, sizeof sizes);
        std::fill(S.sizes, S.sizes + 11, -1);
        S.sizes[SS_PORT_WIDTH] = sizes[SS_PORT_WIDTH]; // the block leaves it to the host
        S.mdlInitializeSizes(&S);
        EXPECT_EQ(std::memcmp(sizes, S.sizes, sizeof sizes), 0);

        const std::vector<double> x = b->x();
        S.mdlUpdate(S.contStates, S.inputs, &S, 0);
        S.mdlTerminate(&S);
        EXPECT_TRUE(sameBits(b->x(), x));
        EXPECT_EQ(S.errorStatus, nullptr);

        S.mdlZeroCrossings(&S);
        EXPECT_STREQ(S.errorStatus, kZeroCrossings);
        S.mdlGetTimeOfNextVarHit(&S);
        EXPECT_STREQ(S.errorStatus, kNextHit);
    }
}

// A message that the block posts during a sizes request on a handed-over structure goes to that
// structure's root, here another structure; the request itself goes on.
TEST(HandedOverStructure, BlockMessageDuringTheSizesRequestLandsInTheRoot)
{
    engine::MexFile file{mexFile("decoupling")};
    HostStructure root{"model", 2}, child{"decoupling", 2};
    child.S.root = &root.S;
    root.info.mdlFlags = child.info.mdlFlags = 0xFFFFFFFFu;
    Array wrongX0 = engine::matrix(1, 1);
    child.setParams({wrongX0.get()});
    Array sizes;
    engine::Outcome out = engine::sizesRequest(file.entry(), child, &sizes);
    EXPECT_FALSE(out.raised) << out.message;
    EXPECT_EQ(rows(sizes).size(), static_cast<std::size_t>(kRows));
    EXPECT_STREQ(root.S.errorStatus, "X0 must have dimensions: 0 by 0");
    EXPECT_EQ(root.info.mdlFlags, 0xFFFFEFFFu);
    EXPECT_EQ(child.S.errorStatus, nullptr);
    EXPECT_EQ(child.info.mdlFlags, 0xFFFFFFFFu);
}

TEST(ReservedName, FrameBuiltAsSimulinkOnlySfcnSkipsTheNameCheck)
{
    if (kHost32) GTEST_SKIP() << "built for the 64-bit host only";
    engine::MexFile file{mexFile("wheelset_only_sfcn")};
    HostStructure h{"anything at all", 2};
    engine::Outcome out = engine::sizesRequest(file.entry(), h);
    EXPECT_FALSE(out.raised) << out.message;
    EXPECT_NE(h.S.mdlDerivatives, nullptr);
    EXPECT_EQ(h.S.sizes[SS_NUM_CONT_STATES], 5);
}

} // namespace

// The direct-feedthrough flag as the frame reads it back on the engine's structure is what the
// block's sizes request declared: the sizes vector's row the host was given, whatever the entry held
// before, and the flag a block's parameter decides (the lag's, set at tau = 0 alone) follows the
// parameter of the latest request.
TEST(FrameAccessors, DirectFeedThroughIsWhatTheSizesRequestDeclared)
{
    struct Case {
        std::string file, name;
        std::vector<Array> params;
        int_T declared;
    };
    const std::pair<const char *, int_T> known[] = {{"wheelset", 0}, {"decoupling", 1}, {"lag", 0}};
    std::vector<Case> cases;
    for (const Deliverable &d : deliverables()) {
        for (const auto &[file, declared] : known) {
            if (d.file == file) cases.push_back({d.file, d.name, blockCase(d.file).params(), declared});
        }
        if (d.file == "lag") {
            std::vector<Array> atZero;
            atZero.push_back(engine::scalar(0.0));
            cases.push_back({d.file, d.name, std::move(atZero), 1});
        }
    }
    ASSERT_FALSE(cases.empty());
    for (Case &c : cases) {
        SCOPED_TRACE(c.file + " with " + std::to_string(c.params.size()) + " parameters, declaring " + std::to_string(c.declared));
        engine::MexFile file(mexFile(c.file));
        for (int_T before : {0, 1, 7}) {
            HostStructure host(c.name.c_str(), 2);
            std::vector<const mxArray *> p;
            for (const Array &a : c.params) p.push_back(a.get());
            host.setParams(p);
            host.S.sizes[SS_DIR_FEEDTHROUGH] = before;
            Array sizes;
            ASSERT_FALSE(engine::sizesRequest(file.entry(), host, &sizes).raised);
            ASSERT_EQ(host.S.errorStatus, nullptr);
            EXPECT_EQ(ssGetDirectFeedThrough(&host.S), c.declared);
            EXPECT_EQ(mxGetPr(sizes.get())[SS_DIR_FEEDTHROUGH], static_cast<double>(c.declared));
        }
    }
}
