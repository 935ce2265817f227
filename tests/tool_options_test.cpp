// The tool refuses what it cannot run: every bad option and every bad table ends with a message that
// names it and exit 2, and nothing is written.

#include "tool_support.h"

namespace {

using namespace tool_test;

// Most rows carry one fault, so the message can only come from that option. Where two values are
// bad, as in "--rtol 0 --atol 0", the expected message names the first. Options stand both before
// and after the subcommand ("--end 20 sweep", "sweep --window 40"), and the window rule is
// expected to hold in either place.
TEST(TrackingTool, BadOptionsAreRefusedByName)
{
    // The arguments are a piece of a shell command line: the '' in "--m1 ''" reaches the tool as
    // an empty value. A message may be just a fragment of what the tool prints, down to the
    // option's name alone for "--x0 1,2,3".
    struct Row {
        const char *args, *message;
    };
    // A number that parses is named back as the tool prints it, not as it was typed: -1e-9 comes
    // back as -1e-09 and 1e8 as 100000000. Text that does not parse, such as 5abc, is quoted as
    // given. A change to how the tool formats numbers therefore breaks these rows even if the
    // checks stay the same.
    const Row table[] = {
        {"--step 0", "--step must be a positive finite number, not 0"},
        {"--step -0.05", "--step must be a positive finite number, not -0.05"},
        {"--end -5", "--end must be a positive finite number, not -5"},
        {"--end nan", "--end must be a positive finite number, not nan"},
        {"--rtol 0 --atol 0", "--rtol must be a positive finite number, not 0"},
        // Below a double's rounding no step meets the tolerance, and above 1 none is asked.
        {"--rtol 1e-16", "--rtol must be from 2.2204460492503131e-16 (a double's rounding) to 1, not 1e-16"},
        {"--rtol 1e-300 --atol 1e-300", "--rtol must be from 2.2204460492503131e-16"},
        {"--rtol 2", "--rtol must be from 2.2204460492503131e-16 (a double's rounding) to 1, not 2"},
        {"--atol -1e-9", "--atol must be a positive finite number, not -1e-09"},
        {"--m1 0", "--m1 must be a positive finite number, not 0"},
        {"--m1 -1500", "--m1 must be a positive finite number, not -1500"},
        {"--m1 inf", "--m1 must be a positive finite number, not inf"},
        {"--jzz nan", "--jzz must be a positive finite number, not nan"},
        {"--m1 5abc", "--m1 takes a number, not \"5abc\""},
        {"--m1 ''", "--m1 takes a number, not an empty value"},
        {"--csv ''", "--csv takes a file name (or - for standard output), not an empty value"},
        {"--max-force 0", "--max-force must be a positive number (or none), not 0"},
        {"--max-torque -5", "--max-torque must be a positive number (or none), not -5"},
        {"--controller-mass -1", "--controller-mass must be a positive finite number, not -1"},
        {"--threshold 0", "--threshold must be a positive finite number, not 0"},
        {"--window -1", "--window must be a finite number of seconds from 0, not -1"},
        {"sweep --window nan", "--window must be a finite number of seconds from 0, not nan"},
        {"--reference spiral", "--reference must be lissajous, line, circle or table, not \"spiral\""},
        {"--reference table", "--reference table needs the table's file: --table FILE"},
        {"--table a.csv", "--table applies to --reference table, not lissajous"},
        {"--reference table --table no_such_table.csv", "--table no_such_table.csv: cannot read it: No such file or directory"},
        {"--line-speed 3", "--line-speed applies to --reference line, not lissajous"},
        {"--reference circle --circle-radius 0", "--circle-radius must be a positive finite number, not 0"},
        {"--poles -2,-2", "--poles takes three poles, real or a complex pair"},
        {"--poles -2,-2,x", "--poles takes three poles, real or a complex pair"},
        {"--poles -1,-2,0.5", "--poles: the pole 0.5 is not in the left half-plane"},
        // On the axis itself the error does not decay either.
        {"--poles 0,-1,-2", "--poles: the pole 0 is not in the left half-plane"},
        {"--poles-x=-0,-1,-2", "--poles-x: the pole -0 is not in the left half-plane"},
        {"--poles-y=0+1i,0-1i,-2", "--poles-y: the pole 0+1i is not in the left half-plane"},
        {"--poles-y -1+2i,-1+2i,-3", "--poles-y: the poles -1+2i,-1+2i,-3 are not real or a complex pair with its conjugate"},
        {"--poles -1,-1,-1 --poles-x -2,-2,-2", "--poles gives both axes' poles"},
        {"--x0 nan,0,-1,2.5,0", "--x0 value 1 must be finite, not nan"},
        {"--x0 1,2,3", "--x0"},
        {"--step 1e-9", "asks for 40000000001 rows; at most 5000000"},
        {"--max-steps 0", "--max-steps must be a whole number from 1 to 50000000, not 0"},
        {"--max-steps 2.5", "--max-steps must be a whole number from 1 to 50000000, not 2.5"},
        {"--max-steps 1e8", "--max-steps must be a whole number from 1 to 50000000, not 100000000"},
        {"--method rk45", "--method must be auto, dopri5, fehlberg78, bulirsch-stoer or adams-bashforth-moulton, not \"rk45\""},
        {"--frobnicate 1", "--frobnicate"},
        {"sweep --part 0/3", "--part must be K/N with 1 <= K <= N, not \"0/3\""},
        {"sweep --part 4/3", "--part must be K/N with 1 <= K <= N, not \"4/3\""},
        {"sweep --part 1/3x", "--part must be K/N"},
        {"sweep --threads 0", "--threads must be 1 to 1024, not 0"},
        {"sweep --part 2/100000000", "--part 2/100000000 cuts the grid's 441 points into more parts than it has points"},
        {"sweep --speed-count 1", "--speed-count 1: one point cannot lie at both -5 and 5"},
        {"sweep --vary jzz", "--vary takes NAME=FROM:TO:COUNT"},
        {"sweep --vary jzz=1:2", "--vary takes NAME=FROM:TO:COUNT"},
        {"sweep --vary mass=1:2:3", "--vary mass=1:2:3: mass is not a numeric option of the scenario"},
        {"sweep --vary jzz=0:2:3", "--vary jzz=0:2:3: --jzz must be a positive finite number, not 0"},
        {"sweep --vary jzz=1:2:2.5", "--vary jzz: the count must be a whole number from 1 to 10000, not 2.5"},
        {"sweep --vary jzz=1:2:2 --vary jzz=1:3:2", "the two axes are both jzz"},
        {"sweep --vary jzz=1:2:2 --vary m1=1:2:2 --vary end=1:2:2", "--vary is given 3 times"},
        {"sweep --vary jzz=1:2:2 --theta-count 3", "--theta-count sets the default grid, which --vary replaces"},
        {"sweep --vary end=10:50:3", "--end 10 leaves no time in the tracking window"},
        {"sweep --vary line-speed=1:2:3", "--vary line-speed=1:2:3: --line-speed applies to --reference line, not lissajous"},
        {"sweep --vary max-steps=1:2:3", "--vary max-steps=1:2:3: --max-steps must be a whole number from 1 to 50000000, not 1.5"},
        {"sweep --theta-count 0", "--theta-count must be 1 to 10000, not 0"},
        {"sweep --speed-min 5 --speed-max -5", "--speed-min and --speed-max must be finite with min <= max, not 5 and -5"},
        {"sweep --theta-min inf --theta-max 1e300", "not inf and 1e+300"},
        // The window is the run's: a run that ends before it opens judges nothing.
        {"--end 20 sweep", "--end 20 leaves no time in the tracking window, which starts at --window 30 s"},
        {"sweep --window 40", "--end 40 leaves no time in the tracking window, which starts at --window 40 s"},
        {"--step 1 sweep", "--step does not apply"},
        {"join", "parts is required"},
        {"--m1 2 join a.csv", "tracking join: --m1 does not apply"},
        {"--method dopri5 join a.csv", "tracking join: --method does not apply"},
    };
    // Several rows rest on defaults or on the axis arithmetic. With --end at 40, --step 1e-9 asks
    // for 40 / 1e-9 + 1 = 40000000001 rows, the one at t = 0 included. An axis includes both its
    // ends: max-steps=1:2:3 is 1, 1.5 and 2, and the middle value is refused; end=10:50:3 is 10,
    // 30 and 50, and the first ends before the window opens at 30 s.
    for (const Row &row : table) expectRefused(row.args, row.message);
}

// A table a run cannot take is refused, with the reader's message (each fault of a table's text is
// reference_table_test's) under the file's name, and so is a run beyond the table's times; nothing
// is written.
TEST(TrackingTool, BadTablesAreRefusedByTheirRow)
{
    std::string good = "t,X,Y\n";
    // Copied while the text is still only the column names, so both tables start from the same
    // header.
    std::string late = good;
    // Eleven rows on a straight line, t from 0 to 10, more than the 6 the quintic spline needs, so
    // only the time range can be at fault.
    for (int i = 0; i <= 10; ++i) good += std::to_string(i) + "," + std::to_string(i) + ",0\n";
    // As many rows, shifted to t from 1 to 11: a run to 10 s is inside the table at its end and
    // outside it at its start.
    for (int i = 1; i <= 11; ++i) late += std::to_string(i) + "," + std::to_string(i) + ",0\n";
    struct Row {
        std::string table, args, message;
    };
    // The last case varies --end over 5, 8.5 and 12, and only 12 lies past the table's 10 s, so an
    // axis value is held to the table as well as the plain --end 10, which fits. --window 2 keeps
    // the value 5 from being refused first for leaving no time in the window.
    const Row table[] = {
        {"", "", "--table tool_test_table.csv: the file is empty"},
        {good, "--end 11", "--table tool_test_table.csv covers t = 0 to 10 s, and the run's 0 to --end 11 s must lie within it"},
        // The run starts at 0, before a table that starts later.
        {late, "--end 10", "--table tool_test_table.csv covers t = 1 to 11 s, and the run's 0 to --end 10 s must lie within it"},
        {good, "--window 2 --end 10 sweep --vary end=5:12:3", "--vary end=5:12:3: --table tool_test_table.csv covers t = 0 to 10 s"},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.table + row.args);
        // The stream is a temporary, closed at the end of this statement, so the tool reads a
        // finished file. Opening it replaces the previous case's table, and the empty text leaves
        // a file of no bytes, which is a different refusal from a file that does not exist.
        std::ofstream("tool_test_table.csv") << row.table;
        // The table's options come first because a case's own arguments may bring in the sweep
        // subcommand.
        const ToolRun r = runTool("--reference table --table tool_test_table.csv " + row.args);
        // A table that is refused exits 2, like a bad option, not 1 as when the blocks cannot be
        // loaded.
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.output.find(row.message), std::string::npos) << r.output;
        EXPECT_FALSE(present(kCsv));
    }
    // A good table runs, and a sweep's threads share it.
    std::ofstream("tool_test_table.csv") << good;
    // The run ends exactly at the table's last time, so the bound is inclusive.
    EXPECT_EQ(runTool("--reference table --table tool_test_table.csv --end 10 --window 5").status, 0);
    // Six runs, at 2000, 2200 and so on to 3000, spread over three threads that read the one
    // table. The sweep needs --window 5, since the default of 30 s would leave no time before
    // --end 10.
    const ToolRun sweep = runTool("--reference table --table tool_test_table.csv --end 10 --window 5 sweep --vary "
                                  "controller-inertia=2000:3000:6 --threads 3");
    EXPECT_EQ(sweep.status, 0) << sweep.output;
    // The sweep's header records the table by name, time range and digest. The text searched for
    // stops before the digest, whose value is not checked here.
    EXPECT_NE(csvText().find("# reference: --reference table --table tool_test_table.csv (t = 0 to 10 s, SHA-256 "), std::string::npos)
        << csvText();
}

// Help is a success, so it exits 0 where the refusals above exit 2.
TEST(TrackingTool, HelpListsDefaultsAndUnitsAndSucceeds)
{
    const ToolRun r = runTool("--help");
    EXPECT_EQ(r.status, 0);
    // These pin defaults as well as units. The --end default of 40 is also what the refusal
    // table's row count and its "--end 40" message are worked out from, so changing it means
    // changing both tests.
    for (const char *text : {"--m1 FLOAT=1500", "kg m^2", "--step FLOAT=0.05", "rad/s", "--end FLOAT=40"}) {
        EXPECT_NE(r.output.find(text), std::string::npos) << text << " in\n" << r.output;
    }
}


} // namespace
