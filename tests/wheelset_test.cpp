// The Wheelset block through the wheelset deliverable: its sizes and parameter checks, sample time,
// initial conditions, outputs and derivatives, bit for bit.
#include "support.h"
#include "runtime_math.h"

#include <limits>

using namespace testing_support;
using engine::Array;
using engine::HostStructure;

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

struct Wheelset : ::testing::Test {
    engine::MexFile file{mexFile("wheelset")};
    mexFunctionPtr fn = file.entry();
};

// A handed-over structure with the given parameters, after a sizes request.
struct Instance {
    std::vector<Array> params;
    HostStructure host{"Wheelset", 2};
    Instance(mexFunctionPtr fn, std::vector<Array> p) : params(std::move(p))
    {
        std::vector<const mxArray *> raw;
        for (auto &a : params) raw.push_back(a.get());
        host.setParams(raw);
        engine::Outcome out = engine::sizesRequest(fn, host);
        EXPECT_FALSE(out.raised) << out.message;
        host.allocateVectors();
    }
};

std::vector<Array> goodParams(double Jzz = 2500, double m1 = 1500)
{
    std::vector<Array> p;
    p.push_back(engine::column({0.1, 0.2, 0.3, 0.4, 0.5}));
    p.push_back(engine::scalar(Jzz));
    p.push_back(engine::scalar(m1));
    return p;
}

TEST_F(Wheelset, CommandLineSizesVector)
{
    CommandLine cl;
    Array result;
    ASSERT_FALSE(request(fn, 1, cl.args(), &result).raised);
    std::vector<double> expected(40, 0.0);
    const double head[] = {5, 0, 5, 2, 0, 0, 1, 3};
    std::copy(std::begin(head), std::end(head), expected.begin());
    expected[19] = 8480214;
    expected[23] = 8192;
    EXPECT_EQ(rows(result), expected);

    // A wrong X0 among three parameters changes nothing for a command-line caller: the message
    // stays in the temporary structure.
    Array x0 = engine::matrix(4, 1), j = engine::scalar(1), m = engine::scalar(1);
    engine::Outcome out = request(fn, 1, cl.args({x0.get(), j.get(), m.get()}), &result);
    EXPECT_FALSE(out.raised);
    EXPECT_EQ(rows(result), expected);
}

TEST_F(Wheelset, SizesAreWrittenForAnyParameterCountAndPortWidthIsLeftAlone)
{
    for (int count = 0; count <= 4; ++count) {
        SCOPED_TRACE(count);
        HostStructure h{"Wheelset", 2};
        for (int i = 0; i < 40; ++i) h.S.sizes[i] = 1000 + i;
        std::vector<Array> params;
        std::vector<const mxArray *> raw;
        for (int i = 0; i < count; ++i) {
            params.push_back(engine::matrix(7, 7));
            raw.push_back(params.back().get());
        }
        h.setParams(raw);
        ASSERT_FALSE(engine::sizesRequest(fn, h).raised);
        const int_T expected[] = {5, 0, 5, 2, 1004, 0, 1, 3, 0, 0, 0};
        for (int i = 0; i <= 10; ++i) EXPECT_EQ(h.S.sizes[i], expected[i]) << i;
        for (int i = 11; i < 40; ++i) {
            if (i != SS_SIMSTRUCT_VER && i != SS_SIZES_FLAGS) {
                EXPECT_EQ(h.S.sizes[i], 1000 + i) << i;
            }
        }
        if (count == 3) EXPECT_STREQ(h.S.errorStatus, "X0 must have dimensions: 5 by 1");
        else EXPECT_EQ(h.S.errorStatus, nullptr);
    }
}

TEST_F(Wheelset, ParameterChecksReportTheFirstFailureOnly)
{
    struct Shape {
        mwSize m, n;
    };
    struct Row {
        Shape x0, jzz, m1;
        const char *message;
    };
    const Row table[] = {
        {{5, 1}, {1, 1}, {1, 1}, nullptr},
        {{1, 5}, {1, 1}, {1, 1}, "X0 must have dimensions: 5 by 1"},
        {{5, 2}, {1, 1}, {1, 1}, "X0 must have dimensions: 5 by 1"},
        {{0, 0}, {1, 1}, {1, 1}, "X0 must have dimensions: 5 by 1"},
        {{5, 1}, {0, 0}, {1, 1}, "Jzz must have dimensions: 1 by 1"},
        {{5, 1}, {1, 2}, {1, 1}, "Jzz must have dimensions: 1 by 1"},
        {{5, 1}, {1, 1}, {2, 1}, "m1 must have dimensions: 1 by 1"},
        {{5, 1}, {1, 1}, {1, 0}, "m1 must have dimensions: 1 by 1"},
        {{4, 1}, {2, 2}, {3, 3}, "X0 must have dimensions: 5 by 1"},
        {{5, 1}, {2, 2}, {3, 3}, "Jzz must have dimensions: 1 by 1"},
        // Sizes beyond 32 bits, which a cut to 32 bits would take for 5 and 1.
        {{(mwSize{1} << 32) + 5, 1}, {1, 1}, {1, 1}, "X0 must have dimensions: 5 by 1"},
        {{5, (mwSize{1} << 32) + 1}, {1, 1}, {1, 1}, "X0 must have dimensions: 5 by 1"},
        {{5, 1}, {(mwSize{1} << 32) + 1, 1}, {1, 1}, "Jzz must have dimensions: 1 by 1"},
        {{5, 1}, {1, 1}, {1, (mwSize{1} << 32) + 1}, "m1 must have dimensions: 1 by 1"},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.message ? row.message : "passes");
        std::vector<Array> p;
        p.push_back(engine::shape(row.x0.m, row.x0.n));
        p.push_back(engine::shape(row.jzz.m, row.jzz.n));
        p.push_back(engine::shape(row.m1.m, row.m1.n));
        Instance w(fn, std::move(p));
        if (row.message) EXPECT_STREQ(w.host.S.errorStatus, row.message);
        else EXPECT_EQ(w.host.S.errorStatus, nullptr);
    }
    // The block looks at shapes only: a text X0 of the right shape passes its checks, and the
    // frame's, which read what the block would read, refuse it (tests/frame_test.cpp has them all).
    std::vector<Array> p = goodParams();
    p[0] = Array(mxCreateNumericMatrix(5, 1, mxCHAR_CLASS, mxREAL));
    Instance w(fn, std::move(p));
    EXPECT_STREQ(w.host.S.errorStatus, "Parameter 1 must be a real, full double array");
}

TEST_F(Wheelset, PendingMessageIsNeitherSetNorCleared)
{
    HostStructure h{"Wheelset", 2};
    std::vector<Array> p = goodParams();
    h.setParams({p[0].get(), p[1].get(), p[2].get()});
    const char *pending = "earlier message";
    h.S.errorStatus = pending;
    h.info.mdlFlags = 0x1234u;
    ASSERT_FALSE(engine::sizesRequest(fn, h).raised);
    EXPECT_EQ(h.S.errorStatus, pending);
    EXPECT_EQ(h.info.mdlFlags, 0x1234u);
}

TEST_F(Wheelset, SampleTimeIsOneContinuousTime)
{
    Instance w(fn, goodParams());
    expectOneContinuousSampleTime(fn, w.host.S);
}

TEST_F(Wheelset, InitialConditionsCopyX0BitForBitAndNeverMoreThanExists)
{
    const std::uint64_t payloadNaN = 0x7FF8000000C0FFEEu;
    const std::vector<double> values = {fromBits(payloadNaN), -0.0, 4.9e-324, -inf, 123.456, 7, 8};
    struct Row {
        mwSize m, n;
        int copied;
    };
    // Rows beyond five, fewer rows, no rows, and rows without elements.
    const Row table[] = {{5, 1, 5}, {3, 1, 3}, {7, 1, 5}, {0, 0, 0}, {5, 0, 0}, {1, 3, 1}, {3, 2, 3}};
    for (const Row &row : table) {
        SCOPED_TRACE(std::to_string(row.m) + " by " + std::to_string(row.n));
        std::vector<Array> p = goodParams();
        p[0] = engine::matrix(row.m, row.n, values);
        Instance w(fn, std::move(p));
        std::vector<double> buffer(8, 99.0); // the state vector plus what lies after it
        w.host.S.contStates = buffer.data();
        engine::fastCall(fn, &w.host.S, 102);
        for (int i = 0; i < 8; ++i) {
            SCOPED_TRACE(i);
            if (i < row.copied) EXPECT_EQ(bits(buffer[i]), bits(values[i]));
            else EXPECT_EQ(buffer[i], 99.0);
        }
    }
    // An X0 that holds no doubles is not read.
    std::vector<Array> p = goodParams();
    p[0] = Array(mxCreateNumericMatrix(5, 1, mxINT8_CLASS, mxREAL));
    Instance w(fn, std::move(p));
    std::vector<double> buffer(5, 99.0);
    w.host.S.contStates = buffer.data();
    engine::fastCall(fn, &w.host.S, 102);
    EXPECT_EQ(buffer, std::vector<double>(5, 99.0));
}

// The copy count is the block's own five states, whatever the structure's numContStates holds: on a
// structure that no sizes request has filled, or one that says 3, all five are loaded.
TEST_F(Wheelset, InitialConditionsCountTheBlocksOwnStates)
{
    for (int_T stored : {0, 3}) {
        SCOPED_TRACE(stored);
        std::vector<Array> p = goodParams();
        HostStructure h{"Wheelset", 2};
        h.S.sizes[SS_NUM_CONT_STATES] = stored;
        h.setParams({p[0].get(), p[1].get(), p[2].get()});
        std::vector<double> buffer(6, 99.0);
        h.S.contStates = buffer.data();
        engine::fastCall(fn, &h.S, 102);
        EXPECT_EQ(buffer, (std::vector<double>{0.1, 0.2, 0.3, 0.4, 0.5, 99.0}));
        EXPECT_EQ(h.S.errorStatus, nullptr);
    }
}

TEST_F(Wheelset, OutputsAreTheStatesBitForBit)
{
    Instance w(fn, goodParams());
    const std::vector<double> x = {fromBits(0x7FF4000000000001u), -0.0, 1e308, -4.9e-324, 100.0};
    w.host.states = x;
    w.host.S.contStates = w.host.states.data();
    w.host.inputs = {nan, inf};
    engine::fastCall(fn, &w.host.S, 104);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(bits(w.host.outputs[i]), bits(x[i])) << i;
}

struct DerivativeRow {
    const char *what;
    std::vector<double> x;
    double u0, u1, Jzz, m1;
    std::vector<double> dx;
};

TEST_F(Wheelset, DerivativesBitForBit)
{
    // Expected values written out, not computed the block's way: heading 0 gives the speed and 0;
    // 0.1 times 3 lies one unit above 0.3 (the reciprocal form); zero masses give infinities and NaN.
    const std::vector<DerivativeRow> table = {
        {"heading 0", {0, 1, 2, 7.5, fromBits(0x7FF8000000000123u)}, 0, 0, 1, 1, {fromBits(0x7FF8000000000123u), 7.5, 0, 0, 0}},
        {"reciprocal times input", {0, 0, 0, 0, 0}, 3, 3, 10, 10, {0, 0, 0, fromBits(0x3FD3333333333334u), fromBits(0x3FD3333333333334u)}},
        {"m1 = 0, u0 = 0", {0, 0, 0, 0, 0}, 0, 1, 1, 0, {0, 0, 0, nan, 1}},
        {"m1 = 0, u0 > 0", {0, 0, 0, 0, 0}, 2, 1, 1, 0, {0, 0, 0, inf, 1}},
        {"m1 = -0, u0 > 0", {0, 0, 0, 0, 0}, 2, 1, 1, -0.0, {0, 0, 0, -inf, 1}},
        {"Jzz = 0, u1 < 0", {0, 0, 0, 0, 0}, 0, -1, 0, 1, {0, 0, 0, 0, -inf}},
        {"force and torque", {-0.0, 0, 0, 2, -3}, 1500, -2500, 2500, 1500, {-3, 2, -0.0, 1, -1}},
    };
    for (const DerivativeRow &row : table) {
        SCOPED_TRACE(row.what);
        Instance w(fn, goodParams(row.Jzz, row.m1));
        w.host.states = row.x;
        w.host.S.contStates = w.host.states.data();
        w.host.inputs = {row.u0, row.u1};
        w.host.S.inputs = w.host.inputs.data();
        for (double flag : {106.0, 137.0}) {
            std::fill(w.host.derivatives.begin(), w.host.derivatives.end(), 42.0);
            engine::fastCall(fn, &w.host.S, flag);
            for (int i = 0; i < 5; ++i) {
                if (std::isnan(row.dx[i]) && i != 0) EXPECT_TRUE(std::isnan(w.host.derivatives[i])) << i;
                else EXPECT_EQ(bits(w.host.derivatives[i]), bits(row.dx[i])) << i << " flag " << flag;
            }
            EXPECT_EQ(w.host.S.errorStatus, nullptr);
        }
    }
}

// Other headings against the C runtime's own cosine and sine of the state value (their last bit is
// the library's: near multiples of pi/2 they differ between libraries), never of a wrapped value.
TEST_F(Wheelset, HeadingGoesToTheLibrarysCosineAndSineUnwrapped)
{
    Instance w(fn, goodParams());
    for (double heading : {1.5707963267948966, 3.141592653589793, 7.0, -1e6, 0.5}) {
        SCOPED_TRACE(heading);
        w.host.states = {heading, 0, 0, 3.0, 0};
        w.host.S.contStates = w.host.states.data();
        engine::fastCall(fn, &w.host.S, 106);
        EXPECT_EQ(bits(w.host.derivatives[1]), bits(testing_support::runtimeMath().cos(heading) * 3.0));
        EXPECT_EQ(bits(w.host.derivatives[2]), bits(testing_support::runtimeMath().sin(heading) * 3.0));
        engine::fastCall(fn, &w.host.S, 104);
        EXPECT_EQ(bits(w.host.outputs[0]), bits(heading));
    }
}

// The 64-bit host build is double arithmetic and the C runtime's cosine and sine: the x87 precision
// setting of the calling thread moves no bit, at any heading.
TEST_F(Wheelset, DerivativesDoNotDependOnTheX87PrecisionSetting)
{
    Instance w(fn, goodParams(0.3, 7.0));
    const std::vector<double> values = randomInputs(5000 * 4, 11);
    std::size_t differing = 0;
    for (std::size_t k = 0; k + 4 <= values.size(); k += 4) {
        w.host.states = {values[k], 0, 0, values[k + 1], 0};
        w.host.inputs = {values[k + 2], values[k + 3]};
        w.host.S.contStates = w.host.states.data();
        w.host.S.inputs = w.host.inputs.data();
        differing += !sameBitsAtBothPrecisionSettings(fn, w.host.S, 106, w.host.derivatives);
    }
    EXPECT_EQ(differing, 0u);
}

TEST_F(Wheelset, ParametersAreReadAfreshOnEveryCall)
{
    Instance w(fn, goodParams(4, 8));
    w.host.inputs = {1, 1};
    w.host.S.inputs = w.host.inputs.data();
    engine::fastCall(fn, &w.host.S, 106);
    EXPECT_EQ(w.host.derivatives[3], 0.125);
    EXPECT_EQ(w.host.derivatives[4], 0.25);
    mxGetPr(w.params[2].get())[0] = 2;
    mxGetPr(w.params[1].get())[0] = 0.5;
    engine::fastCall(fn, &w.host.S, 106);
    EXPECT_EQ(w.host.derivatives[3], 0.5);
    EXPECT_EQ(w.host.derivatives[4], 2.0);
}

TEST_F(Wheelset, MissingOrEmptyParametersAreNotRead)
{
    // Jzz and m1 empty, then no parameters at all: the rates come out NaN, nothing else is touched.
    std::vector<Array> p;
    p.push_back(engine::column({1, 2, 3, 4, 5}));
    p.push_back(engine::matrix(0, 0));
    p.push_back(Array(mxCreateNumericMatrix(1, 1, mxINT8_CLASS, mxREAL)));
    Instance empty(fn, std::move(p));
    Instance none(fn, {});
    for (Instance *w : {&empty, &none}) {
        w->host.inputs = {1, 1};
        w->host.S.inputs = w->host.inputs.data();
        engine::fastCall(fn, &w->host.S, 106);
        EXPECT_TRUE(std::isnan(w->host.derivatives[3]));
        EXPECT_TRUE(std::isnan(w->host.derivatives[4]));
        std::vector<double> before = w->host.states;
        engine::fastCall(fn, &w->host.S, 102);
        if (w == &none) {
            EXPECT_EQ(w->host.states, before);
        }
    }
    // A parameter one past the count the host gives is not read, though the host's array holds it.
    Instance cut(fn, goodParams());
    cut.host.inputs = {1, 1};
    cut.host.S.inputs = cut.host.inputs.data();
    cut.host.S.numParamsGiven = 2; // m1, the third, is one past the end
    engine::fastCall(fn, &cut.host.S, 106);
    EXPECT_TRUE(std::isnan(cut.host.derivatives[3]));
    EXPECT_FALSE(std::isnan(cut.host.derivatives[4])) << "Jzz, the second, is there";
    cut.host.S.numParamsGiven = 0; // X0, the first, is one past the end
    const std::vector<double> before = cut.host.states;
    engine::fastCall(fn, &cut.host.S, 102);
    EXPECT_EQ(cut.host.states, before);
}

} // namespace
