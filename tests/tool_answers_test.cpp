// The scenario's options as a user meets them: a mistyped name answered with the nearest, each value
// refused in the words of the option typed, the initial acceleration and the anti-windup, and the
// files of runs that do not use them kept to their bytes.

#include "tool_support.h"

namespace {

using namespace tool_test;

constexpr std::size_t kTime = 0, kAcceleration = 6, kForce = 11;

// What a user met, each answered in the terms of what they typed; refused with exit 2 and nothing
// written.
TEST(TrackingTool, AnswersNameWhatTheUserTyped)
{
    struct Row {
        const char *args, *message;
    };
    const Row table[] = {
        {"--max-forse 1000", "tracking: --max-forse is not an option; the nearest is --max-force\n"},
        {"--max-forse=1000", "tracking: --max-forse is not an option; the nearest is --max-force\n"},
        {"sweep --controler-mass 1400", "tracking: --controler-mass is not an option; the nearest is --controller-mass\n"},
        {"sweep --vary-x 1", "tracking: --vary-x is not an option; the nearest is --vary\n"},
        {"--frobnicate 1", "tracking: --frobnicate is not an option\n"},
        // A sweep's axis that is not one lists the names it takes (not --step, a single run's).
        {"sweep --vary controller-mas=1400:1600:3",
         "--vary controller-mas=1400:1600:3: controller-mas is not a numeric option of the scenario (the nearest is "
         "controller-mass); NAME is one of theta0, X0, Y0, v0, omega0, jzz, m1, x-amplitude,"},
        {"sweep --vary mass=1:2:3", "a0, max-force, max-torque, anti-windup, threshold, window, rtol, atol, end, max-steps, force-block-param1, "
                                    "force-block-param2, force-block-param3, force-block-param4, torque-block-param1, "
                                    "torque-block-param2, torque-block-param3, torque-block-param4\n"},
        {"--x0 0,0,0,2.5", "--x0 takes five values, heading (rad), X (m), Y (m), speed (m/s), yaw rate (rad/s), as --x0 "
                           "0.785,0,-1,2.5,0; it was given 4\n"},
        {"--x0 1,2,3,4,5,6", "--x0 takes five values, heading (rad), X (m), Y (m), speed (m/s), yaw rate (rad/s)"},
        // The poles named by the option that gave them.
        {"--poles 1,-2,-2", "tracking: --poles: the pole 1 is not in the left half-plane"},
        {"--poles-y -1,1,-2", "tracking: --poles-y: the pole 1 is not in the left half-plane"},
        // A window given that opens at or after the end judges nothing, in a single run as in a sweep.
        {"--window 50", "tracking: --end 40 leaves no time in the tracking window, which starts at --window 50 s"},
        {"--window 40", "--end 40 leaves no time in the tracking window, which starts at --window 40 s"},
        {"--end 10 --window 12.5", "--end 10 leaves no time in the tracking window, which starts at --window 12.5 s"},
        {"--window 50 sweep", "--end 40 leaves no time in the tracking window, which starts at --window 50 s"},
        // NaN is refused as every option refuses it, whatever its spelling; plant is the word for the
        // plant's value.
        {"--controller-mass nan", "tracking: --controller-mass must be a positive finite number, not nan\n"},
        {"--controller-mass NaN", "tracking: --controller-mass must be a positive finite number, not nan\n"},
        {"--controller-mass -nan", "tracking: --controller-mass must be a positive finite number, not -nan\n"},
        {"--controller-inertia NAN", "tracking: --controller-inertia must be a positive finite number, not nan\n"},
        {"--controller-inertia 'nan(1)'", "tracking: --controller-inertia must be a positive finite number, not nan\n"},
        {"--controller-mass PLANT", "tracking: --controller-mass takes a number, not \"PLANT\""},
        {"--max-force plant", "tracking: --max-force takes a number, not \"plant\""},
        // The new options' values.
        {"--a0 nan", "tracking: --a0 must be a finite number, not nan\n"},
        {"--a0 -inf", "tracking: --a0 must be a finite number, not -inf\n"},
        {"--anti-windup maybe", "tracking: --anti-windup takes on or off, not \"maybe\"\n"},
        {"--anti-windup 0.5", "tracking: --anti-windup takes on or off, not 0.5\n"},
        {"--anti-windup none", "tracking: --anti-windup takes on or off, not \"none\"\n"},
        {"sweep --vary anti-windup=0:1:3", "--vary anti-windup=0:1:3: --anti-windup takes on or off, not 0.5\n"},
    };
    for (const Row &row : table) expectRefused(row.args, row.message);
}

// Every numeric option refuses NaN by its own name, whatever row of the table it is: the names are
// those a sweep's axis takes, as the tool lists them, and the options among them those the help
// lists.
TEST(TrackingTool, EveryNumericOptionRefusesNaNByName)
{
    const ToolRun help = runTool("--help");
    const ToolRun listed = runTool("sweep --vary no-such-option=1:2:2");
    const std::string marker = "NAME is one of ";
    const std::size_t at = listed.output.find(marker);
    ASSERT_NE(at, std::string::npos) << listed.output;
    std::istringstream names(listed.output.substr(at + marker.size(), listed.output.find('\n', at) - at - marker.size()));
    std::size_t options = 0;
    for (std::string name; std::getline(names, name, ',');) {
        name.erase(0, name.find_first_not_of(' '));
        if (help.output.find("  --" + name + " ") == std::string::npos) continue; // a part of --x0
        ++options;
        SCOPED_TRACE(name);
        // A parameter of the line or the circle applies to its reference alone.
        std::string reference;
        for (const char *path : {"line", "circle"}) {
            if (name.rfind(std::string(path) + "-", 0) == 0) reference = std::string("--reference ") + path + " ";
        }
        const ToolRun r = runTool(reference + "--" + name + " nan");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.output.rfind("tracking: --" + name + " ", 0), 0u) << r.output;
        EXPECT_NE(r.output.find("not nan"), std::string::npos) << r.output;
    }
    EXPECT_GE(options, 28u) << listed.output;
}

// A table of the wrong separator is said to be so, in its header and in its rows; a folder that is
// not there is named by the user's path, not the tool's hidden file beside it.
TEST(TrackingTool, ATableOrAPathOfTheWrongKindIsSaidAsSuch)
{
    struct Row {
        std::string table, message;
    };
    const Row table[] = {
        {"t;X;Y\n0;0;0\n1;1;1\n",
         "--table tool_test_table.csv: line 1 names one column, \"t;X;Y\": a table's columns are separated by commas (t,X,Y), "
         "not ';'\n"},
        {"# made elsewhere\n0;0;0\n1;1;1\n",
         "--table tool_test_table.csv: row 1 (line 2) has one column, \"0;0;0\": a table's columns are separated by commas "
         "(t,X,Y), not ';'\n"},
        {"t\tX\tY\n0\t0\t0\n", "line 1 names one column, \"t\tX\tY\": a table's columns are separated by commas (t,X,Y), not tabs\n"},
        // One column without another separator keeps its message.
        {"t\n0\n", "line 1 names 1 columns; a table has three: t, X, Y"},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.table);
        std::ofstream("tool_test_table.csv") << row.table;
        const ToolRun r = runTool("--reference table --table tool_test_table.csv --end 1 --window 0");
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.output.find(row.message), std::string::npos) << r.output;
        EXPECT_FALSE(present(kCsv));
    }
    for (const char *args : {"--end 1 --window 0", "--end 1 --window 0 sweep --vary m1=1:2:2"}) {
        SCOPED_TRACE(args);
        const ToolRun r = runTool(std::string(args) + " --csv /nonexistent/dir/x.csv");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find("cannot make /nonexistent/dir/x.csv"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(": there is no folder /nonexistent/dir/"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("/.x.csv"), std::string::npos) << "the hidden file is named: " << r.output;
    }
}

// The new options at their defaults, given or not, leave a run's file as it was, byte for byte (the
// `#` lines too); set, the `#` lines say so and the run starts from them.
TEST(TrackingTool, TheInitialAccelerationAndAntiWindupAreWrittenWhereSet)
{
    const std::string base = "--end 6 --window 5 --max-force 800";
    ASSERT_EQ(runTool(base).status, 0);
    const std::string plain = csvText();
    ASSERT_EQ(runTool(base + " --a0 0 --anti-windup off").status, 0);
    EXPECT_EQ(firstDifference(plain, csvText()), "");

    // The force starts at the controller's mass times the acceleration given, within the limit.
    ASSERT_EQ(runTool(base + " --a0 0.25 --anti-windup on --controller-mass 1600").status, 0);
    const std::string csv = csvText();
    EXPECT_NE(csv.find(" --controller-mass 1600 --controller-inertia plant --a0 0.25 (gains"), std::string::npos) << csv;
    EXPECT_NE(csv.find("# limits: --max-force 800 --max-torque none --anti-windup on\n"), std::string::npos) << csv;
    const auto rows = rowsOfCsv(csv);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0][kAcceleration], 0.25);
    EXPECT_EQ(rows[0][kForce], 400);
    ASSERT_EQ(runTool(base + " --a0 1").status, 0);
    EXPECT_EQ(rowsOfCsv(csvText())[0][kForce], 800) << "1500 N asked, 800 N given";

    // The help lists each under its row's group, with its default.
    const std::string help = runTool("--help").output;
    const std::size_t controller = help.find("\nController:\n"), a0 = help.find("  --a0 FLOAT=0 "),
                      limits = help.find("\nActuator limits:\n"), antiWindup = help.find("  --anti-windup on|off=off "),
                      judged = help.find("\nWhat is judged:\n");
    EXPECT_TRUE(controller < a0 && a0 < limits && limits < antiWindup && antiWindup < judged && judged != std::string::npos) << help;

    // A sweep varies them by name, and its `#` lines say so.
    const ToolRun sweep = runTool(base + " sweep --vary a0=-0.5:0.5:3 --vary anti-windup=0:1:2");
    ASSERT_EQ(sweep.status, 0) << sweep.output;
    EXPECT_NE(csvText().find("--controller-inertia plant --a0 varied (gains"), std::string::npos) << csvText();
    EXPECT_NE(csvText().find("# limits: --max-force 800 --max-torque none --anti-windup varied\n"), std::string::npos) << csvText();
}

// The figure of eight with 800 N: without anti-windup the acceleration state winds up to ask for
// some 2150 N while 800 N is applied; with it the command stays at the limit while the limit acts
// and leaves it as the loop asks for less. By the default method and by Dormand-Prince, whose steps
// are held to the tolerance across the switch.
TEST(TrackingTool, AntiWindupHoldsTheCommandAtTheLimit)
{
    const double mass = 1500, limit = 800;
    auto commandRange = [&](const std::string &args, std::size_t *limited) {
        const ToolRun r = runTool("--max-force 800 --step 0.01 " + args);
        EXPECT_EQ(r.status, 0) << r.output;
        double largest = 0, leastWhileLimited = HUGE_VAL;
        *limited = 0;
        for (const auto &row : rowsOfCsv(csvText())) {
            const double commanded = std::abs(row[kAcceleration]) * mass;
            largest = std::max(largest, commanded);
            EXPECT_LE(std::abs(row[kForce]), limit) << "at t = " << row[kTime];
            if (std::abs(row[kForce]) == limit) {
                ++*limited;
                leastWhileLimited = std::min(leastWhileLimited, commanded);
            }
        }
        EXPECT_GE(leastWhileLimited, limit) << args << ": the force at the limit, and the command not beyond it";
        return largest;
    };
    std::size_t limited = 0;
    EXPECT_GT(commandRange("--method adams-bashforth-moulton", &limited), 2100) << "the loop without it winds up";
    EXPECT_GT(limited, 100u);
    for (const char *method : {"adams-bashforth-moulton", "dopri5"}) {
        SCOPED_TRACE(method);
        EXPECT_LE(commandRange(std::string("--anti-windup on --method ") + method, &limited), limit * (1 + 1e-6));
        // At the limit for some 3.5 s (of rows 0.01 s apart): the limit acts, and is left.
        EXPECT_GT(limited, 300u);
        EXPECT_LT(limited, 400u);
    }
}

} // namespace
