// Blocks of the user's own on the actuator paths, through the tool as a user runs it: what they do
// to the loop, how they are refused, and how they enter a sweep's files.
#include "tool_support.h"

#include <cmath>
#include <cstdlib>
#include <map>

namespace {

using namespace tool_test;

// The columns of a single run's CSV by name, each as the numbers of its rows.
std::map<std::string, std::vector<double>> columnsOf(const std::string &csv)
{
    std::istringstream in(rowsOf(csv));
    std::string line;
    std::getline(in, line);
    std::vector<std::string> names;
    for (std::istringstream head(line); std::getline(head, line, ',');) names.push_back(line);
    std::map<std::string, std::vector<double>> columns;
    while (std::getline(in, line) && line[0] != '#') {
        std::istringstream row(line);
        std::string cell;
        for (std::size_t i = 0; std::getline(row, cell, ','); ++i) columns[names.at(i)].push_back(std::strtod(cell.c_str(), nullptr));
    }
    return columns;
}

// The first 15 columns of each row: the loop's own, which a block leaves in place.
std::string loopColumns(const std::string &csv)
{
    std::istringstream in(rowsOf(csv));
    std::string out, line;
    while (std::getline(in, line)) {
        std::size_t at = 0;
        for (int commas = 0; commas < 15 && at != std::string::npos; ++commas) at = line.find(',', at + 1);
        out += line.substr(0, at) + "\n";
    }
    return out;
}

std::string both(const std::string &file, const std::string &param)
{
    return "--force-block " + file + " --force-block-param " + param + " --torque-block " + file + " --torque-block-param " + param;
}

// A pure gain of 1 on both paths hands on the command unchanged (1 u is u to the bit), and so does
// the lag at tau = 0 (its feedthrough, its state held at 0): the loop's own columns and its steps
// are those of the loop without blocks, and the block columns are the force and torque applied.
TEST(TrackingToolBlocks, AGainOfOneGivesTheLoopsBytes)
{
    ASSERT_EQ(runTool("").status, 0);
    const std::string plain = csvText();
    for (const auto &[blocks, columns] : {std::pair{both("loop_pure_gain.mexa64", "1"), ",force_block,torque_block\n"},
                                          std::pair{both("lag.mexa64", "0"), ",force_block,torque_block,force_block_x1,torque_block_x1\n"}}) {
        const ToolRun r = runTool(blocks);
        ASSERT_EQ(r.status, 0) << r.output;
        const std::string gained = csvText();
        EXPECT_EQ(firstDifference(rowsOf(plain), loopColumns(gained)), "") << blocks;
        EXPECT_NE(gained.find(std::string("\nt,theta,X,Y,v,omega,a,Xr,Yr,ex,ey,force,torque,force_command,torque_command") + columns), std::string::npos) << blocks;
        auto c = columnsOf(gained);
        EXPECT_EQ(c["force_block"], c["force"]) << blocks;
        EXPECT_EQ(c["torque_block"], c["torque"]) << blocks;
        EXPECT_NE(r.output.find("steps taken              949\n"), std::string::npos) << r.output;
    }
}

// A lag of 1e-6 s is the loop without it up to the lag's own effect, which is first order in tau:
// the force it hands on trails the command by tau times the command's rate (about 1e4 N/s at the
// start: 0.01 N), and the position moves by some 0.3 tau m in the first second (2.8e-7 m here, twice
// that at 2e-6 s): within 5e-7 m, and not 0. The torque's first row differs whole (the lag starts at
// 0 where the command jumps), so the force alone is compared. The lag's state is its output.
TEST(TrackingToolBlocks, AFastLagReproducesTheLoop)
{
    ASSERT_EQ(runTool("--end 1 --method dopri5").status, 0);
    auto plain = columnsOf(csvText());
    const ToolRun r = runTool("--end 1 --method dopri5 " + both("lag.mexa64", "1e-6"));
    ASSERT_EQ(r.status, 0) << r.output;
    auto lagged = columnsOf(csvText());
    ASSERT_EQ(lagged["X"].size(), plain["X"].size());
    double worst = 0, force = 0;
    for (std::size_t i = 0; i < plain["X"].size(); ++i) {
        worst = std::max({worst, std::abs(lagged["X"][i] - plain["X"][i]), std::abs(lagged["Y"][i] - plain["Y"][i])});
        force = std::max(force, std::abs(lagged["force"][i] - plain["force"][i]));
    }
    EXPECT_LT(worst, 5e-7);
    EXPECT_GT(worst, 5e-8);
    EXPECT_LT(force, 0.02);
    EXPECT_EQ(lagged["force_block_x1"], lagged["force_block"]);
    EXPECT_EQ(lagged["torque_block_x1"], lagged["torque_block"]);
}

// The vehicle started on a straight line at the line's speed: tracked from the start, the loop is held.
constexpr const char *kHeldLine = "--end 3 --reference line --line-x 0 --line-y -1 --line-heading 0.7853981633974483 --line-speed 2.5";

// Where the loop is held (the vehicle on a straight line at its speed: the controller commands no
// torque), a block's states follow their own equations alone: the test block's three states start
// at 1, 2, 3 and decay as (i + 1) e^-(i + 1) t with u = 0. They lie after the force block's state
// in the run's state, so the lag on the force path (near rest: the force commanded is rounding) shows the
// layout in path order. The torque limit keeps the block's output (x1) from moving the vehicle.
TEST(TrackingToolBlocks, HeldLoopStatesFollowTheClosedForm)
{
    const ToolRun r = runTool(std::string(kHeldLine) + " --max-torque 1e-300 --force-block lag.mexa64 --force-block-param 0.05 "
                                                   "--torque-block loop_three_states.mexa64 --torque-block-param 0");
    ASSERT_EQ(r.status, 0) << r.output;
    auto c = columnsOf(csvText());
    ASSERT_EQ(c["t"].size(), 61u);
    for (std::size_t i = 0; i < c["t"].size(); ++i) {
        const double t = c["t"][i];
        EXPECT_NEAR(c["force_block_x1"][i], 0.0, 1e-9) << t;
        for (int k = 1; k <= 3; ++k) {
            const double expected = k * std::exp(-k * t);
            EXPECT_NEAR(c["torque_block_x" + std::to_string(k)][i], expected, 1e-8 * k) << t;
        }
    }
}

// The loop held with a command of its own: the vehicle on a straight line at its speed, both actuators
// clamped to 1e-300 so that nothing the lag gives moves it, and the controller's acceleration state
// started at a0. The errors stay 0, so the acceleration state decays by the poles' k2 = 6 alone, and
// the force commanded is m a0 e^-6t, the input of the lag on the force path (tau = 0.05 s, its state
// from 0): x(t) = m a0 (1/tau) / (1/tau - 6) (e^-6t - e^-t/tau).
TEST(TrackingToolBlocks, LagInTheHeldLoopFollowsItsClosedForm)
{
    const ToolRun r = runTool(std::string(kHeldLine) + " --a0 0.4 --max-force 1e-300 --max-torque 1e-300 "
                                                   "--force-block lag.mexa64 --force-block-param 0.05");
    ASSERT_EQ(r.status, 0) << r.output;
    auto c = columnsOf(csvText());
    ASSERT_EQ(c["t"].size(), 61u);
    const double command = 1500.0 * 0.4, rate = 1.0 / 0.05;
    for (std::size_t i = 0; i < c["t"].size(); ++i) {
        const double t = c["t"][i];
        EXPECT_NEAR(c["force_command"][i], command * std::exp(-6.0 * t), 1e-7) << t;
        EXPECT_NEAR(c["force_block_x1"][i], command * rate / (rate - 6.0) * (std::exp(-6.0 * t) - std::exp(-rate * t)), 1e-7)
            << t;
        EXPECT_EQ(c["v"][i], 2.5) << t;
    }
}

// Blocks that cannot stand on a path, parameters a block refuses, and options that do not fit: each
// refused by name with exit 2 before anything is written, in a run and in a sweep.
TEST(TrackingToolBlocks, RefusalsNameTheBlockAndWriteNothing)
{
    struct Case {
        const char *args, *said;
    } cases[] = {
        {"--force-block loop_two_inputs.mexa64 --force-block-param 1", "loop_two_inputs.mexa64 has 2 inputs"},
        {"--torque-block loop_discrete.mexa64 --torque-block-param 1", "loop_discrete.mexa64 has 1 discrete state"},
        {"--force-block no_such_block.mexa64", "no block file no_such_block.mexa64"},
        {"--force-block loop_not_a_block.mexa64", "loop_not_a_block.mexa64 is not a level-1 MEX S-function"},
        {"--force-block lag.mexa64 --force-block-param -1", "lag.mexa64 refused its parameters: tau must be a finite number"},
        {"--force-block lag.mexa64", "lag.mexa64 takes 1 parameter, and 0 were given"},
        {"--force-block lag.mexa64 --force-block-param [1,", "--force-block-param 1 \"[1,\""},
        {"--torque-block-param 1", "--torque-block-param applies to --torque-block FILE"},
    };
    for (const Case &c : cases) {
        for (const std::string mode : {"", " sweep --vary v0=1:2:2"}) {
            const ToolRun r = runTool(std::string(c.args) + mode);
            EXPECT_EQ(r.status, 2) << c.args << mode << "\n" << r.output;
            EXPECT_NE(r.output.find(c.said), std::string::npos) << c.args << mode << "\n" << r.output;
            EXPECT_FALSE(present(kCsv)) << c.args << mode;
            EXPECT_FALSE(present(kCsv + ".partial")) << c.args << mode;
        }
    }
    // An axis over a parameter that is not there as one number, or over values the block refuses.
    for (const auto &[args, said] : {std::pair{"sweep --vary force-block-param1=0:1:2", "no --force-block is given"},
                                     std::pair{"--force-block lag.mexa64 --force-block-param 0.1 sweep --vary force-block-param=0:1:2",
                                               "force-block-param is not a numeric option"},
                                     std::pair{"--torque-block lag.mexa64 --torque-block-param 0.1 sweep --vary torque-block-param1=-1:0.1:3",
                                               "--vary torque-block-param1=-1:0.1:3: --torque-block: lag.mexa64 refused its parameters"},
                                     std::pair{"--force-block lag.mexa64 --force-block-param 0.1 sweep --vary force-block-param2=0:1:2",
                                               "is given 1 parameters"}}) {
        const ToolRun r = runTool(args);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find(said), std::string::npos) << r.output;
        EXPECT_FALSE(present(kCsv));
        EXPECT_FALSE(present(kCsv + ".partial"));
    }
}

std::vector<std::string> rowsAfterColumns(const std::string &sweep)
{
    std::vector<std::string> rows;
    std::istringstream in(sweep.substr(sweep.find("\nforce-block-param1,") + 1));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        if (line[0] != '#') rows.push_back(line.substr(line.find(',') + 1, line.rfind(',') - line.find(',') - 1));
    }
    return rows;
}

// A sweep over the lag's tau, on one block set up again at each point, gives at each point what a
// sweep of that point alone gives (a block loaded afresh), and the single run's figures there.
TEST(TrackingToolBlocks, ASweepOverTauEqualsRunsAtThoseValues)
{
    const std::string lag = "--method dopri5 --force-block lag.mexa64 --force-block-param 0.3 ";
    const std::vector<std::string> swept = rowsAfterColumns(wholeSweep(lag + "sweep --vary force-block-param1=0.01:0.05:3 --threads 1"));
    ASSERT_EQ(swept.size(), 3u);
    const char *taus[] = {"0.01", "0.029999999999999999", "0.050000000000000003"};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string tau = taus[i];
        const std::vector<std::string> alone =
            rowsAfterColumns(wholeSweep(lag + "sweep --vary force-block-param1=" + tau + ":" + tau + ":1 --threads 1"));
        ASSERT_EQ(alone.size(), 1u);
        EXPECT_EQ(alone[0], swept[i]) << tau;
        const ToolRun single = runTool("--method dopri5 --force-block lag.mexa64 --force-block-param " + tau);
        ASSERT_EQ(single.status, 0) << single.output;
        // The smallest speed as the summary gives it, to six digits (the row from its class on:
        // class, failure time, judged, largest and RMS error, settling time, smallest speed, ...).
        std::istringstream fields(swept[i]);
        std::string field;
        for (int k = 0; k < 7; ++k) std::getline(fields, field, ',');
        char speed[32];
        std::snprintf(speed, sizeof speed, "%.6g", std::strtod(field.c_str(), nullptr));
        const std::string row = swept[i];
        EXPECT_NE(single.output.find(std::string("smallest |v|             ") + speed + " m/s"), std::string::npos)
            << row << "\n" << single.output;
    }
}

// Parts of one grid made with another block file, or the same file with other parameters, are not
// one sweep: the join names the block's line and writes nothing.
TEST(TrackingToolBlocks, PartsWithOtherBlocksDoNotJoin)
{
    const std::string grid = " sweep --vary v0=1:3:4";
    const std::vector<std::string> lag = runParts("--force-block lag.mexa64 --force-block-param 0.05" + grid, "tool_test_lag", 2);
    const std::vector<std::string> gain = runParts("--force-block loop_pure_gain.mexa64 --force-block-param 1" + grid, "tool_test_gain", 2);
    const std::vector<std::string> slower = runParts("--force-block lag.mexa64 --force-block-param 0.06" + grid, "tool_test_slower", 2);
    ASSERT_EQ(lag.size() + gain.size() + slower.size(), 6u);
    const ToolRun same = runTool("join " + lag[1] + " " + lag[0]);
    EXPECT_EQ(same.status, 0) << same.output;
    for (const std::string &other : {gain[1], slower[1]}) {
        const ToolRun r = runTool("join " + lag[0] + " " + other);
        EXPECT_NE(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("force block line"), std::string::npos) << r.output;
        EXPECT_FALSE(present(kCsv));
    }
}

// How many times the loader mapped `file` in a run whose loader's report (LD_DEBUG=files) is `log`.
std::size_t mappings(const std::string &log, const std::string &file)
{
    const std::string mapped = "file=./" + file + " [0];  generating link map";
    std::size_t n = 0;
    for (std::size_t at = log.find(mapped); at != std::string::npos; at = log.find(mapped, at + 1)) ++n;
    return n;
}

// A command maps each block file once: the paths' blocks that were checked while the options were
// read stay loaded, so that the loop's blocks, and every sweep thread's, open the same mapping
// instead of mapping the file again; the lag on both paths is one file mapped once.
TEST(TrackingToolBlocks, EachBlockFileIsMappedOnce)
{
    for (const char *command : {"--end 1 ", "sweep --threads 2 --theta-count 2 --speed-count 2 --end 1 --window 0.5 "}) {
        SCOPED_TRACE(command);
        std::remove(kCsv.c_str());
        const ToolRun r = runToolAgain(command + both("lag.mexa64", "0.05"), "env LD_DEBUG=files ");
        ASSERT_EQ(r.status, 0) << r.output;
        for (const char *file : {"lag.mexa64", "wheelset.mexa64", "decoupling.mexa64"}) EXPECT_EQ(mappings(r.output, file), 1u) << file;
    }
}

} // namespace
