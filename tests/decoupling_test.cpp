// The decoupling block through its deliverable, and both host builds' arithmetic against a table of
// vectors from an exact reference (tools/decoupling_oracle.py), bit for bit.
#include "support.h"

#include "decoupling_outputs.h"
#ifdef _WIN32
#include "windows_thread.h"
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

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
            X87Precision p(pc);
            unsigned short before = x87ControlWord();
            engine::fastCall(fn, &d.host.S, 104);
            EXPECT_EQ(x87ControlWord(), before);
            expectOutputs(d.host.outputs.data(), pc == 3 ? v.e64 : v.e53, pc == 3 ? "64-bit significand" : "53-bit significand");
        }
    }
}

// The 64-bit host build is double arithmetic and the C runtime's cosine, sine and pow: the x87
// precision setting of the calling thread moves no bit, at any heading. The 32-bit host build's
// results depend on it by design.
TEST_F(Decoupling, The64BitHostBuildDoesNotDependOnTheX87PrecisionSetting)
{
    if (kHost32) GTEST_SKIP() << "the 32-bit host build keeps its intermediates at the precision setting";
    Instance d(fn);
    const std::vector<double> values = randomInputs(20000 * 8, 12);
    std::size_t differing = 0;
    for (std::size_t k = 0; k + 8 <= values.size(); k += 8) {
        d.host.inputs.assign(values.begin() + static_cast<std::ptrdiff_t>(k), values.begin() + static_cast<std::ptrdiff_t>(k + 8));
        d.host.S.inputs = d.host.inputs.data();
        differing += !sameBitsAtBothPrecisionSettings(fn, d.host.S, 104, d.host.outputs);
    }
    EXPECT_EQ(differing, 0u);
}

#ifdef _WIN32
// Windows starts a thread at a 53-bit significand, and the 32-bit file leaves the setting as it is:
// on such a thread it gives the table's 53-bit results.
TEST_F(Decoupling, OnANewWindowsThreadThe32BitHostBuildGivesIts53BitResults)
{
    if (!kHost32) GTEST_SKIP() << "the 64-bit host build does not depend on the precision setting";
    unsigned short atStart = 0, atEnd = 0;
    std::vector<std::vector<double>> results;
    runOnNewThread([&] {
        atStart = x87ControlWord();
        Instance d(fn);
        for (const Vector &v : kVectors) {
            d.host.inputs = inputsOf(v);
            d.host.S.inputs = d.host.inputs.data();
            engine::fastCall(fn, &d.host.S, 104);
            results.push_back(d.host.outputs);
        }
        atEnd = x87ControlWord();
    });
    EXPECT_EQ(atStart & 0x300u, 0x200u) << std::hex << atStart;
    EXPECT_EQ(atEnd, atStart);
    ASSERT_EQ(results.size(), std::size(kVectors));
    std::size_t compared = 0;
    for (std::size_t k = 0; k < results.size(); ++k) {
        if (!kVectors[k].has53) continue;
        SCOPED_TRACE(kVectors[k].name);
        expectOutputs(results[k].data(), kVectors[k].e53, "53-bit significand");
        ++compared;
    }
    EXPECT_GT(compared, 0u);
}
#endif

// The 32-bit host build's arithmetic runs in this process too, whatever its width.
TEST(DecouplingArithmetic, ExtendedPrecisionAtBothPrecisionSettings)
{
    for (const Vector &v : kVectors) {
        SCOPED_TRACE(v.name);
        std::vector<double> u = inputsOf(v);
        double y[8];
        for (unsigned pc : {3u, 2u}) {
            if (pc == 2 && !v.has53) continue;
            X87Precision p(pc);
            unsigned short before = x87ControlWord();
            decouplingOutputsExtended(y, u.data());
            EXPECT_EQ(x87ControlWord(), before);
            expectOutputs(y, pc == 3 ? v.e64 : v.e53, pc == 3 ? "64-bit significand" : "53-bit significand");
        }
        decouplingOutputsDouble(y, u.data());
        expectOutputs(y, v.y64, "double");
    }
}

// Angles of every size for the 32-bit host build's own cosine and sine: raw bit patterns, a uniform
// spread of exponents, and the edges (the reduction's threshold, the largest double, the double
// closest to a multiple of pi/2, 6381956970095103 * 2^797).
std::vector<double> extendedTestAngles()
{
    std::vector<double> angles = {0.0, -0.0, 4.9e-324, 1e-300, 0.78539816339744828, 0.78539816339744839,
                                  1.5707963267948966, 3.141592653589793, 1e22, -1e22, 1.7976931348623157e308,
                                  std::ldexp(6381956970095103.0, 797), -std::ldexp(6381956970095103.0, 797)};
    std::mt19937_64 random(20261218);
    while (angles.size() < 100000) {
        std::uint64_t b = random();
        if (angles.size() % 2) b = (b & ~(0x7FFull << 52)) | ((960 + random() % 1087) << 52); // 2^-63 to 2^1023
        if (std::isfinite(fromBits(b))) angles.push_back(fromBits(b));
    }
    return angles;
}

#ifdef __GLIBC__
// Distance of two extended values in units of the last place of the larger.
long double extendedUlps(long double a, long double b)
{
    if (a == b) return 0;
    int e;
    std::frexp(std::max(std::fabs(a), std::fabs(b)), &e);
    return std::fabs(a - b) / std::ldexp(1.0L, e - 64);
}
#endif

// The reduction is exact and the rest is the processor's FSIN and FCOS on [-pi/4, pi/4], so the
// results are those of an accurate long double cosine and sine (glibc's reduces exactly too), to 2
// units of the extended last place, at every size of angle; and being integer arithmetic and those
// two instructions, they are the same bits at both precision settings.
TEST(DecouplingArithmetic, ExtendedCosineAndSineAtEverySizeOfAngle)
{
#ifdef __GLIBC__
    long double worst = 0;
#endif
    for (double x : extendedTestAngles()) {
        long double c64, s64, c53, s53;
        {
            X87Precision p(3);
            extendedCosSin(x, &c64, &s64);
        }
        {
            X87Precision p(2);
            extendedCosSin(x, &c53, &s53);
        }
        ASSERT_EQ(std::memcmp(&c64, &c53, 10), 0) << x;
        ASSERT_EQ(std::memcmp(&s64, &s53, 10), 0) << x;
        ASSERT_LE(std::fabs(c64), 1.0L) << x;
        ASSERT_LE(std::fabs(s64), 1.0L) << x;
#ifdef __GLIBC__
        worst = std::max({worst, extendedUlps(c64, cosl(x)), extendedUlps(s64, sinl(x))});
        ASSERT_LE(worst, 2.0L) << x << ": cos " << static_cast<double>(c64) << " sin " << static_cast<double>(s64);
#endif
    }
    for (double x : {INFINITY, -INFINITY, NAN}) {
        long double c, s;
        extendedCosSin(x, &c, &s);
        EXPECT_TRUE(std::isnan(c) && std::isnan(s)) << x;
    }
}

// The hardest angles against a reference from pi to 3,000 bits (tools/extended_reference.py): the
// reduced angle is the exact one rounded once to extended, to the last bit, and the cosine and sine lie
// within 2 units of the extended last place of the correctly rounded ones.
struct ExtendedAngle {
    std::uint64_t x;
    int quadrant; // -1: below pi/4, not reduced
    long double r, c, s;
};
const ExtendedAngle kExtendedAngles[] = {
#include "data/extended_angles.inc"
};

TEST(DecouplingArithmetic, ExtendedReductionIsExactOnTheHardestAngles)
{
    auto ulps = [](long double got, long double want) {
        int e;
        std::frexp(want, &e);
        return std::fabs(got - want) / std::ldexp(1.0L, e - 64);
    };
    long double worst = 0;
    for (const ExtendedAngle &a : kExtendedAngles) {
        const double x = fromBits(a.x);
        SCOPED_TRACE(testing::Message() << x << " (bits " << std::hex << a.x << ")");
        if (a.quadrant >= 0) {
            long double r = 0;
            EXPECT_EQ(extendedReduce(std::fabs(x), &r), a.quadrant);
            EXPECT_EQ(std::memcmp(&r, &a.r, 10), 0)
                << static_cast<double>(r) << " off by " << static_cast<double>(ulps(r, a.r)) << " units";
        }
        long double c, s;
        extendedCosSin(x, &c, &s);
        worst = std::max({worst, ulps(c, a.c), ulps(s, a.s)});
        EXPECT_LE(ulps(c, a.c), 2.0L) << "cos " << static_cast<double>(c);
        EXPECT_LE(ulps(s, a.s), 2.0L) << "sin " << static_cast<double>(s);
    }
    std::printf("extended cosine and sine on %zu hard angles: at most %.3f units of the extended last place\n",
                sizeof kExtendedAngles / sizeof kExtendedAngles[0], static_cast<double>(worst));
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
    std::vector<Row> table = {
        {{{0, 0}}, false}, {{{0, 3}}, true}, {{{3, 0}}, true}, {{{1, 1}}, true},
        {{}, false},       {{{1, 1}, {2, 2}}, false},
    };
    if constexpr (sizeof(mwSize) == 8) {
        // Sizes of 2^32, which a cut to 32 bits would take for 0.
        table.push_back({{{mwSize{1} << 32, 0}}, true});
        table.push_back({{{0, mwSize{1} << 32}}, true});
    }
    for (const Row &row : table) {
        SCOPED_TRACE(row.params.empty() ? 0 : row.params[0].first);
        std::vector<Array> arrays;
        std::vector<const mxArray *> raw;
        for (auto [m, n] : row.params) {
            arrays.push_back(engine::shape(m, n));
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
    // The block looks at the shape only: an empty text passes its check, and the frame's, which
    // take real, full double arrays alone, refuse it (tests/frame_test.cpp has them all).
    Array text(mxCreateString(""));
    HostStructure h{"decoupling", 2};
    h.setParams({text.get()});
    ASSERT_FALSE(engine::sizesRequest(fn, h).raised);
    EXPECT_STREQ(h.S.errorStatus, "Parameter 1 must be a real, full double array");
}

TEST_F(Decoupling, NothingButOutputsAndSampleTimeChangesAnything)
{
    Instance d(fn);
    expectOneContinuousSampleTime(fn, d.host.S);

    // No states: initial conditions write nothing, even with an X0 that has rows and a structure
    // whose numContStates says otherwise; update, derivatives (106, and 137 in the 64-bit host
    // build) and terminate do nothing.
    d.host.S.sizes[SS_NUM_CONT_STATES] = 3;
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
