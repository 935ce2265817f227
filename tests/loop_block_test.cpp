// The library that puts a block of the user's own on an actuator path: parameters read as a command
// line gives them, a block file loaded by path and checked, refused by name when it is not one such
// a path can hold or when it refuses its parameters, and driven on the fast path. The blocks are
// loaded from the build folder, as the tests' working folder.
#include "support.h"

#include "loop_block.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using testing_support::bits;
using testing_support::mexFile;
using tracking::BlockParam;
using tracking::LoopBlock;

BlockParam scalarParam(double v) { return {1, 1, {v}}; }

std::unique_ptr<LoopBlock> openOrFail(const std::string &file, std::vector<BlockParam> params)
{
    std::string error;
    std::unique_ptr<LoopBlock> b = LoopBlock::open(file, std::move(params), &error);
    EXPECT_TRUE(b) << error;
    EXPECT_EQ(error, "");
    return b;
}

// ---- parameters as the command line gives them ----

TEST(BlockParam, ReadsNumbersMatricesAndTheEmptyOne)
{
    struct Case {
        const char *text;
        BlockParam want;
    };
    const Case cases[] = {
        {"0.05", {1, 1, {0.05}}},
        {"  -3e2 ", {1, 1, {-300}}},
        {"+1.5", {1, 1, {1.5}}},
        {".5", {1, 1, {0.5}}},
        {"[7]", {1, 1, {7}}},
        {"[1,2,3]", {1, 3, {1, 2, 3}}},
        {"[1;2;3]", {3, 1, {1, 2, 3}}},
        // Column by column, as the host holds a matrix.
        {"[1,2;3,4;5,6]", {3, 2, {1, 3, 5, 2, 4, 6}}},
        {"[ 1 , -2 ; 3 , 4 ]", {2, 2, {1, 3, -2, 4}}},
        {"[]", {0, 0, {}}},
        {"[  ]", {0, 0, {}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const std::optional<BlockParam> p = tracking::parseBlockParam(c.text, &error);
        ASSERT_TRUE(p) << error;
        EXPECT_EQ(*p, c.want);
    }
}

TEST(BlockParam, RefusesWhatIsNoParameterSayingWhy)
{
    struct Case {
        const char *text, *message;
    };
    const Case cases[] = {
        {"", "a parameter is empty"},
        {"   ", "a parameter is empty"},
        {"tau", "\"tau\" is not a number"},
        {"0.05s", "\"0.05s\" is not a number"},
        {"1,2", "\"1,2\" is not a number"},
        {"inf", "\"inf\" is not a finite number"},
        {"-Inf", "\"-Inf\" is not a finite number"},
        {"nan", "\"nan\" is not a finite number"},
        {"1e400", "\"1e400\" is beyond the range of a double"},
        {"[1,2", "\"[1,2\" opens a matrix with [ and does not end it with ]"},
        {"[", "\"[\" opens a matrix with [ and does not end it with ]"},
        {"[1,,2]", "\"[1,,2]\": element 2 of row 1 is empty"},
        {"[1,2,]", "\"[1,2,]\": element 3 of row 1 is empty"},
        {"[1;]", "\"[1;]\": element 1 of row 2 is empty"},
        {"[1 2]", "\"[1 2]\": element 1 of row 1, \"1 2\", is not a number"},
        {"[1,x;3,4]", "\"[1,x;3,4]\": element 2 of row 1, \"x\", is not a number"},
        {"[1,2;3]", "\"[1,2;3]\": row 2 has 1 elements, and row 1 has 2"},
        {"[[1]]", "\"[[1]]\" holds a bracket inside the matrix"},
        {"[1,nan]", "element 2 of row 1, \"nan\", is not a finite number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_FALSE(tracking::parseBlockParam(c.text, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// The text of a parameter reads back as the same parameter, every element to the bit.
TEST(BlockParam, TextReadsBackToTheSameBits)
{
    const BlockParam params[] = {
        scalarParam(0.05),
        scalarParam(1.0 / 3.0),
        scalarParam(-0.0),
        scalarParam(4.9e-324),
        scalarParam(1.7976931348623157e308),
        {2, 3, {0.1, -2, 1e-300, 3, 5.5, -7e22}},
        {3, 1, {1, 2, 3}},
        {0, 0, {}},
    };
    for (const BlockParam &p : params) {
        const std::string text = tracking::blockParamText(p);
        SCOPED_TRACE(text);
        std::string error;
        const std::optional<BlockParam> back = tracking::parseBlockParam(text, &error);
        ASSERT_TRUE(back) << error;
        ASSERT_EQ(back->rows, p.rows);
        ASSERT_EQ(back->cols, p.cols);
        ASSERT_EQ(back->values.size(), p.values.size());
        for (std::size_t i = 0; i < p.values.size(); ++i) EXPECT_EQ(bits(back->values[i]), bits(p.values[i])) << i;
    }
    EXPECT_EQ(tracking::blockParamText({2, 2, {1, 3, 2, 4}}), "[1,2;3,4]");
    EXPECT_EQ(tracking::blockParamText(scalarParam(0.05)), "0.05");
}

// ---- what is refused, by name ----

// A small folder of files that are not blocks, removed at the end.
struct NotBlocks : ::testing::Test {
    std::filesystem::path dir = std::filesystem::absolute("loop_block_test_files");
    void SetUp() override
    {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string write(const std::string &name, const std::string &text)
    {
        const std::filesystem::path p = dir / name;
        std::ofstream(p) << text;
        return p.string();
    }
};

TEST_F(NotBlocks, EachIsRefusedNamingTheFileAndWhatItHas)
{
    const std::string text = write("notes" MEX_SUFFIX, "not a shared library\n");
    // The lag under another file name: the host names an S-function by its file, so the block's
    // own name check refuses it.
    const std::string renamed = (dir / ("renamed" MEX_SUFFIX)).string();
    std::filesystem::copy_file(mexFile("lag"), renamed);
    struct Case {
        std::string what, file;
        std::vector<BlockParam> params;
        std::vector<std::string> message; // every piece, in the message
    };
    const Case cases[] = {
        {"a missing file", "no_such_block" MEX_SUFFIX, {}, {"no block file no_such_block" MEX_SUFFIX}},
        {"a folder", dir.string(), {}, {dir.string() + " is not a file"}},
        {"a file that is no library", text, {}, {"cannot load " + text, "a MEX file of this host build"}},
        {"a library without mexFunction", "libmx.so", {}, {"libmx.so exports no mexFunction"}},
        {"a MEX file that is no block", mexFile("loop_not_a_block"), {},
         {mexFile("loop_not_a_block") + " is not a level-1 MEX S-function of this host build"}},
        {"a block under a name not its own", renamed, {scalarParam(0.05)},
         {"the sizes request of " + renamed + " failed: S-function name mismatch", "S_FUNCTION_NAME lag\"",
          "\"renamed\""}},
        {"two inputs", mexFile("loop_two_inputs"), {scalarParam(1)},
         {mexFile("loop_two_inputs") + " has 2 inputs: a block on an actuator path has one input, one output, no "
                                       "discrete states and one sample time"}},
        {"a discrete state", mexFile("loop_discrete"), {scalarParam(1)},
         {mexFile("loop_discrete") + " has 1 discrete state:"}},
        {"a sample time of its own", mexFile("loop_sampled"), {scalarParam(1)},
         {mexFile("loop_sampled") + " has sample time 0.1, offset 0: a block on an actuator path is continuous"}},
        {"two sample times", mexFile("loop_two_rates"), {scalarParam(1)},
         {mexFile("loop_two_rates") + " has 2 sample times:"}},
        {"the block raises while it is set up", mexFile("loop_raising"), {scalarParam(1)},
         {mexFile("loop_raising") + " raised while it was set up (flag 102): no initial conditions today"}},
        {"the block refuses its parameter's value", mexFile("lag"), {scalarParam(-0.5)},
         {mexFile("lag") + " refused its parameters: tau must be a finite number of seconds, 0 or more"}},
        {"the block refuses its parameter's shape", mexFile("lag"), {{1, 2, {0.05, 1}}},
         {mexFile("lag") + " refused its parameters: tau must have dimensions: 1 by 1"}},
        {"too few parameters", mexFile("lag"), {}, {mexFile("lag") + " takes 1 parameter, and 0 were given"}},
        {"too many parameters", mexFile("lag"), {scalarParam(0.05), scalarParam(1)},
         {mexFile("lag") + " takes 1 parameter, and 2 were given"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(LoopBlock::open(c.file, c.params, &error));
        for (const std::string &piece : c.message) EXPECT_NE(error.find(piece), std::string::npos) << error;
    }
}

// ---- what is taken, and what it gives ----

TEST(LoopBlock, TakesBlocksWithAndWithoutStatesAndFeedthrough)
{
    struct Case {
        const char *file;
        std::vector<BlockParam> params;
        std::size_t states;
        bool feedthrough;
        std::vector<double> initial;
    };
    const Case cases[] = {
        {"lag", {scalarParam(0.05)}, 1, false, {0}},
        {"lag", {scalarParam(0)}, 1, true, {0}},
        {"loop_pure_gain", {scalarParam(2)}, 0, true, {}},
        {"loop_three_states", {scalarParam(2)}, 3, true, {1, 2, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::unique_ptr<LoopBlock> b = openOrFail(mexFile(c.file), c.params);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->sfunction(), c.file);
        EXPECT_EQ(b->states(), c.states);
        EXPECT_EQ(b->feedthrough(), c.feedthrough);
        EXPECT_EQ(b->initialStates(), c.initial);
        EXPECT_EQ(b->params(), c.params);
    }
}

// The lag's output and derivative against x' = (u - x) / tau, y = x, to the bit, at seeded states
// and inputs; tau = 0 is y = u with the state held.
TEST(LoopBlock, LagGivesItsFormula)
{
    const std::vector<double> v = testing_support::randomInputs(3000, 17);
    for (double tau : {0.05, 0.2, 1.0 / 3.0, 7.0, 1e-6}) {
        SCOPED_TRACE(tau);
        std::unique_ptr<LoopBlock> b = openOrFail(mexFile("lag"), {scalarParam(tau)});
        ASSERT_TRUE(b);
        std::size_t differ = 0;
        for (std::size_t i = 0; i + 1 < v.size(); i += 2) {
            const double x = v[i], u = v[i + 1];
            double dx = -7;
            const double y = b->output(&x, u);
            b->derivatives(&x, u, &dx);
            const double want = (u - x) / tau;
            differ += bits(y) != bits(x) || (bits(dx) != bits(want) && !(std::isnan(dx) && std::isnan(want)));
        }
        EXPECT_EQ(differ, 0u);
    }
    std::unique_ptr<LoopBlock> b = openOrFail(mexFile("lag"), {scalarParam(0)});
    ASSERT_TRUE(b);
    for (std::size_t i = 0; i + 1 < 200; i += 2) {
        const double x = v[i], u = v[i + 1];
        double dx = -7;
        EXPECT_EQ(bits(b->output(&x, u)), bits(u));
        b->derivatives(&x, u, &dx);
        EXPECT_EQ(bits(dx), 0u);
    }
}

// Through the vectors the engine keeps: the same as through the copies.
TEST(LoopBlock, FastPathOnTheBlocksOwnVectors)
{
    std::unique_ptr<LoopBlock> b = openOrFail(mexFile("loop_three_states"), {scalarParam(2.5)});
    ASSERT_TRUE(b);
    const double x[3] = {0.5, -1.25, 4};
    std::copy(x, x + 3, b->x());
    b->u() = 3;
    b->outputs();
    EXPECT_EQ(b->y(), 2.5 * 3 + 0.5);
    b->derivatives();
    EXPECT_EQ(b->dx()[0], 3 - 1 * 0.5);
    EXPECT_EQ(b->dx()[1], 3 - 2 * -1.25);
    EXPECT_EQ(b->dx()[2], 3 - 3 * 4.0);
    EXPECT_EQ(b->posted(), nullptr);
}

// A gain of 1 hands its input on to the bit, so a path with it is the path without it.
TEST(LoopBlock, PureGainPassesThrough)
{
    const std::vector<double> v = testing_support::randomInputs(1000, 5);
    std::unique_ptr<LoopBlock> one = openOrFail(mexFile("loop_pure_gain"), {scalarParam(1)});
    std::unique_ptr<LoopBlock> half = openOrFail(mexFile("loop_pure_gain"), {scalarParam(0.5)});
    ASSERT_TRUE(one && half);
    std::size_t differ = 0;
    for (double u : v) {
        differ += bits(one->output(nullptr, u)) != bits(u);
        const double h = half->output(nullptr, u);
        differ += bits(h) != bits(0.5 * u) && !(std::isnan(h) && std::isnan(u));
    }
    EXPECT_EQ(differ, 0u);
}

// The same file on both paths: two instances, each with its own structure and parameters.
TEST(LoopBlock, OneFileTwiceKeepsTwoBlocks)
{
    std::unique_ptr<LoopBlock> force = openOrFail(mexFile("lag"), {scalarParam(0.05)});
    std::unique_ptr<LoopBlock> torque = openOrFail(mexFile("lag"), {scalarParam(0)});
    ASSERT_TRUE(force && torque);
    const double x = 1, u = 3;
    double dxForce = 0, dxTorque = 7;
    force->derivatives(&x, u, &dxForce);
    torque->derivatives(&x, u, &dxTorque);
    EXPECT_EQ(dxForce, (u - x) / 0.05);
    EXPECT_EQ(dxTorque, 0.0);
    EXPECT_EQ(force->output(&x, u), x);
    EXPECT_EQ(torque->output(&x, u), u);
    EXPECT_FALSE(force->feedthrough());
    EXPECT_TRUE(torque->feedthrough());
}

// Set up again with other parameters, as for the next run of a sweep: the block's sizes and values
// follow them, a refusal names the file, and a later good set-up runs again.
TEST(LoopBlock, SetUpAgainTakesTheNewParameters)
{
    std::unique_ptr<LoopBlock> b = openOrFail(mexFile("lag"), {scalarParam(0.05)});
    ASSERT_TRUE(b);
    const double x = 1, u = 3;
    double dx = 0;
    b->derivatives(&x, u, &dx);
    EXPECT_EQ(dx, (u - x) / 0.05);
    EXPECT_FALSE(b->feedthrough());

    EXPECT_EQ(b->setUp({scalarParam(0)}), "");
    EXPECT_TRUE(b->feedthrough());
    EXPECT_EQ(b->output(&x, u), u);

    EXPECT_EQ(b->setUp({scalarParam(-1)}), mexFile("lag") + " refused its parameters: tau must be a finite number of seconds, 0 or more");
    EXPECT_EQ(b->setUp({}), mexFile("lag") + " takes 1 parameter, and 0 were given");

    EXPECT_EQ(b->setUp({scalarParam(0.5)}), "");
    EXPECT_FALSE(b->feedthrough());
    EXPECT_EQ(b->posted(), nullptr);
    b->derivatives(&x, u, &dx);
    EXPECT_EQ(dx, (u - x) / 0.5);
    EXPECT_EQ(b->output(&x, u), x);
}

// Parameters given as text reach the block as the host hands them over: the shape a user wrote,
// which the block checks itself.
TEST(LoopBlock, ParametersFromTextReachTheBlock)
{
    std::string error;
    const std::optional<BlockParam> tau = tracking::parseBlockParam("[0.2]", &error);
    ASSERT_TRUE(tau) << error;
    std::unique_ptr<LoopBlock> b = openOrFail(mexFile("lag"), {*tau});
    ASSERT_TRUE(b);
    const double x = 2, u = 1;
    double dx = 0;
    b->derivatives(&x, u, &dx);
    EXPECT_EQ(dx, (u - x) / 0.2);

    const std::optional<BlockParam> column = tracking::parseBlockParam("[0.2;0.3]", &error);
    ASSERT_TRUE(column) << error;
    EXPECT_FALSE(LoopBlock::open(mexFile("lag"), {*column}, &error));
    EXPECT_EQ(error, mexFile("lag") + " refused its parameters: tau must have dimensions: 1 by 1");
}

// The engine's structure holds one sample time and one offset: a block that declares more would
// write past them in its mdlInitializeSampleTimes, so it is refused before that call.
TEST(Engine, RefusesABlockOfMoreSampleTimesThanItsStructureHolds)
{
    std::vector<engine::Array> params;
    params.push_back(engine::scalar(1.0));
    engine::Block block(mexFile("loop_two_rates"), "loop_two_rates", std::move(params));
    EXPECT_EQ(block.initialize(), "loop_two_rates declares 2 sample times, and this host holds one");
}

} // namespace
