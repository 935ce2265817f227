// The decoupling block through its deliverable, and both host builds' arithmetic against a table of
// vectors from an exact reference (tools/decoupling_oracle.py), bit for bit.
#include "support.h"

#include "decoupling_outputs.h"

#include <limits>

using namespace testing_support;
using engine::Array;
using engine::HostStructure;

namespace {

struct Vector {
    const char *name;
    std::uint64_t u[8], y64[8], e64[8];
    bool has53;
    std::uint64_t e53[8];
};

const Vector kVectors[] = {
#include "data/decoupling_vectors.inc"
};

// The x87 precision control (bits 8 and 9 of the control word): 3 is a 64-bit significand, 2 a
// 53-bit one.
unsigned short controlWord()
{
    unsigned short cw;
    asm volatile("fnstcw %0" : "=m"(cw));
    return cw;
}

void setControlWord(unsigned short cw) { asm volatile("fldcw %0" : : "m"(cw)); }

struct Precision {
    unsigned short saved = controlWord();
    explicit Precision(unsigned pc) { setControlWord(static_cast<unsigned short>((saved & ~0x300u) | (pc << 8))); }
    ~Precision() { setControlWord(saved); }
};

void expectOutputs(const double *y, const std::uint64_t *expected, const char *what)
{
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(std::string(what) + ", y[" + std::to_string(i) + "]");
        double e = fromBits(expected[i]);
        // Arithmetic NaNs carry the processor's payload; the copies y[2] and y[5] keep theirs.
        if (std::isnan(e) && i != 2 && i != 5) EXPECT_TRUE(std::isnan(y[i])) << y[i];
        else EXPECT_EQ(bits(y[i]), expected[i]) << y[i] << " expected " << e;
    }
}

std::vector<double> inputsOf(const Vector &v)
{
    std::vector<double> u(8);
    for (int i = 0; i < 8; ++i) u[i] = fromBits(v.u[i]);
    return u;
}

struct Decoupling : ::testing::Test {
    engine::MexFile file{mexFile("decoupling")};
    mexFunctionPtr fn = file.entry();
};

// A running instance: sizes request with X0 = [] handed over, vectors allocated.
struct Instance {
    Array x0 = engine::matrix(0, 0);
    HostStructure host{"decoupling", 2};
    explicit Instance(mexFunctionPtr fn)
    {
        host.setParams({x0.get()});
        EXPECT_FALSE(engine::sizesRequest(fn, host).raised);
        EXPECT_EQ(host.S.errorStatus, nullptr);
        host.allocateVectors();
    }
};

TEST_F(Decoupling, DeliverableMatchesTheTableOfItsHostBuild)
{
    Instance d(fn);
    for (const Vector &v : kVectors) {
        SCOPED_TRACE(v.name);
        d.host.inputs = inputsOf(v);
        d.host.S.inputs = d.host.inputs.data();
        if (!kHost32) {
            engine::fastCall(fn, &d.host.S, 104);
            expectOutputs(d.host.outputs.data(), v.y64, "64-bit host build");
            continue;
        }
        for (unsigned pc : {3u, 2u}) {
            if (pc == 2 && !v.has53) continue;
            Precision p(pc);
            unsigned short before = controlWord();
            engine::fastCall(fn, &d.host.S, 104);
            EXPECT_EQ(controlWord(), before);
            expectOutputs(d.host.outputs.data(), pc == 3 ? v.e64 : v.e53, pc == 3 ? "64-bit significand" : "53-bit significand");
        }
    }
}

// The 32-bit host build's arithmetic runs in this process too, whatever its width.
TEST(DecouplingArithmetic, ExtendedPrecisionAtBothPrecisionSettings)
{
    for (const Vector &v : kVectors) {
        SCOPED_TRACE(v.name);
        std::vector<double> u = inputsOf(v);
        double y[8];
        for (unsigned pc : {3u, 2u}) {
            if (pc == 2 && !v.has53) continue;
            Precision p(pc);
            unsigned short before = controlWord();
            decouplingOutputsExtended(y, u.data());
            EXPECT_EQ(controlWord(), before);
            expectOutputs(y, pc == 3 ? v.e64 : v.e53, pc == 3 ? "64-bit significand" : "53-bit significand");
        }
        decouplingOutputsDouble(y, u.data());
        expectOutputs(y, v.y64, "double");
    }
}

TEST_F(Decoupling, CommandLineSizesVector)
{
    CommandLine cl;
    Array result;
    ASSERT_FALSE(request(fn, 1, cl.args(), &result).raised);
    std::vector<double> expected(kRows, 0.0);
    const double head[] = {0, 0, 8, 8, 0, 1, 1, 1};
    std::copy(std::begin(head), std::end(head), expected.begin());
    expected[19] = kStamp;
    expected[23] = 8192;
    EXPECT_EQ(rows(result), expected);
}

TEST_F(Decoupling, X0MustBeZeroByZeroWhenItIsTheOnlyParameter)
{
    struct Row {
        std::vector<std::pair<mwSize, mwSize>> params;
        bool posts;
    };
    const Row table[] = {
        {{{0, 0}}, false}, {{{0, 3}}, true}, {{{3, 0}}, true}, {{{1, 1}}, true},
        {{}, false},       {{{1, 1}, {2, 2}}, false},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.params.size());
        std::vector<Array> arrays;
        std::vector<const mxArray *> raw;
        for (auto [m, n] : row.params) {
            arrays.push_back(engine::matrix(m, n));
            raw.push_back(arrays.back().get());
        }
        HostStructure h{"decoupling", 2};
        h.S.sizes[SS_PORT_WIDTH] = 9;
        h.setParams(raw);
        ASSERT_FALSE(engine::sizesRequest(fn, h).raised);
        const int_T sizes[] = {0, 0, 8, 8, 9, 1, 1, 1, 0, 0, 0};
        for (int i = 0; i <= 10; ++i) EXPECT_EQ(h.S.sizes[i], sizes[i]) << i;
        if (row.posts) EXPECT_STREQ(h.S.errorStatus, "X0 must have dimensions: 0 by 0");
        else EXPECT_EQ(h.S.errorStatus, nullptr);
    }
    // Any class passes when it is empty.
    Array text(mxCreateString(""));
    HostStructure h{"decoupling", 2};
    h.setParams({text.get()});
    ASSERT_FALSE(engine::sizesRequest(fn, h).raised);
    EXPECT_EQ(h.S.errorStatus, nullptr);
}

TEST_F(Decoupling, NothingButOutputsAndSampleTimeChangesAnything)
{
    Instance d(fn);
    expectOneContinuousSampleTime(fn, d.host.S);

    // No states: initial conditions write nothing, even with an X0 that has rows; update,
    // derivatives (106, and 137 in the 64-bit host build) and terminate do nothing.
    std::vector<double> around(4, 7.0);
    d.host.S.contStates = around.data();
    d.host.S.derivatives = around.data() + 2;
    Array rowsX0 = engine::column({1, 2, 3});
    for (const mxArray *x0 : {static_cast<const mxArray *>(d.x0.get()), static_cast<const mxArray *>(rowsX0.get())}) {
        d.host.setParams({x0});
        for (double flag : {102.0, 105.0, 106.0, 107.0}) engine::fastCall(fn, &d.host.S, flag);
        EXPECT_EQ(around, std::vector<double>(4, 7.0));
        EXPECT_EQ(d.host.S.errorStatus, nullptr);
    }
    engine::fastCall(fn, &d.host.S, 137);
    EXPECT_EQ(around, std::vector<double>(4, 7.0));
    if (kHost32) EXPECT_STREQ(d.host.S.errorStatus, "Invalid flag encountered in simulink");
    else EXPECT_EQ(d.host.S.errorStatus, nullptr);

    // The installed slots are the same empty routine's instances: calling them changes nothing.
    d.host.S.errorStatus = nullptr;
    d.host.S.mdlUpdate(around.data(), around.data(), &d.host.S, 0);
    d.host.S.mdlDerivatives(around.data(), around.data(), around.data(), &d.host.S, 0);
    d.host.S.mdlTerminate(&d.host.S);
    EXPECT_EQ(around, std::vector<double>(4, 7.0));
    EXPECT_EQ(d.host.S.errorStatus, nullptr);
    EXPECT_TRUE(d.host.hostFieldsIntact());
}

} // namespace
