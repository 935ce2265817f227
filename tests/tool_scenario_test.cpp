// The scenario's options as the tool takes them: each does what it says in a run and at every point
// of a sweep.
#include "tool_support.h"

#include <cmath>

namespace {

using namespace tool_test;

// A sweep file's rows, each with its newline.
std::vector<std::string> sweepRows(const std::string &text)
{
    std::vector<std::string> rows;
    const std::size_t names = text.find("\n", text.find("\n", text.find("\n# part ") + 1) + 1) + 1;
    for (std::size_t at = names, end; (end = text.find('\n', at)) != std::string::npos && text[at] != '#'; at = end + 1) {
        rows.push_back(text.substr(at, end + 1 - at));
    }
    return rows;
}

// A sweep row's class and figures: after the axis's value, before the row's check (which is the
// row's in its file, of its grid).
std::string figuresOf(const std::string &row)
{
    const std::size_t from = row.find(',') + 1;
    return row.substr(from, row.rfind(',') - from);
}

// Either limit given alone clamps what its actuator gives, at every row, and the run reaches it; the
// other actuator is not held to it.
TEST(TrackingTool, EitherLimitAloneClamps)
{
    struct Row {
        const char *option;
        std::size_t column, other; // the limited one's and the other's
        double limit;
        const char *says;
    };
    const Row table[] = {
        {"--max-force", 11, 12, 500, "  at the force limit       "},
        {"--max-torque", 12, 11, 2000, "  at the torque limit      "},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.option);
        const ToolRun r = runTool(std::string(row.option) + " " + std::to_string(row.limit));
        ASSERT_EQ(r.status, 0) << r.output;
        double largest = 0, other = 0, commanded = 0;
        for (const std::vector<double> &v : rowsOfCsv(csvText())) {
            ASSERT_EQ(v.size(), 15u); // the applied force and torque, then the commanded ones
            largest = std::max(largest, std::abs(v[row.column]));
            other = std::max(other, std::abs(v[row.other]));
            commanded = std::max(commanded, std::abs(v[row.column + 2]));
        }
        EXPECT_EQ(largest, row.limit);
        EXPECT_GT(commanded, row.limit) << "the command is the controller's, before the limit";
        EXPECT_GT(other, 1000.0) << "the other actuator is not limited";
        const std::size_t at = r.output.find(row.says);
        ASSERT_NE(at, std::string::npos) << r.output;
        EXPECT_GT(std::atof(r.output.c_str() + at + std::strlen(row.says)), 0.0) << r.output;
    }
}

// The line runs from its start in its heading at its speed: the reference's position at each row,
// and the vehicle, started on the line in its heading, follows it at that speed and heading.
TEST(TrackingTool, TheLineRunsInItsHeading)
{
    const double pi = 3.141592653589793;
    for (double heading : {pi / 2, pi, -pi / 4, 2.5}) {
        SCOPED_TRACE(heading);
        char h[32];
        std::snprintf(h, sizeof h, "%.17g", heading);
        const std::string line = std::string("--reference line --line-x 1 --line-y -2 --line-speed 2 --line-heading ") + h +
                                 " --x0 " + h + ",1,-2,2,0";
        const ToolRun r = runTool(line);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("(tracks: below"), std::string::npos) << r.output;
        const std::vector<std::vector<double>> rows = rowsOfCsv(csvText());
        ASSERT_EQ(rows.size(), 801u);
        for (const std::vector<double> &v : rows) {
            const double t = v[0];
            EXPECT_NEAR(v[7], 1 + 2 * t * std::cos(heading), 1e-12 * (1 + t)) << "Xr at t = " << t;
            EXPECT_NEAR(v[8], -2 + 2 * t * std::sin(heading), 1e-12 * (1 + t)) << "Yr at t = " << t;
        }
        const std::vector<double> &last = rows.back();
        EXPECT_NEAR(last[4], 2.0, 1e-9) << "the speed";
        EXPECT_NEAR(std::remainder(last[1] - heading, 2 * pi), 0.0, 1e-9) << "the heading";
    }
}

// A sweep over any numeric option gives at each point what a run at that point alone gives: the
// sweep of that one point, whose blocks are set up for it (one thread runs the points in turn, as
// one set of blocks). The two points differ, so a point run with the other's value shows.
TEST(TrackingTool, ASweepOverAnyOptionGivesEachPointsOwnRun)
{
    struct Row {
        const char *name, *from, *to, *base;
    };
    const char *line = "--reference line --x0 0,0,0,2.5,0", *circle = "--reference circle";
    const Row table[] = {
        {"theta0", "0.5", "1", ""},
        {"X0", "0", "1", ""},
        {"Y0", "-1", "0", ""},
        {"v0", "2", "3", ""},
        {"omega0", "0", "0.1", ""},
        {"jzz", "2000", "3000", "--controller-inertia 2500"},
        {"m1", "1400", "1600", "--controller-mass 1500"},
        {"x-amplitude", "8", "10", ""},
        {"x-frequency", "0.2", "0.3", ""},
        {"x-phase", "0", "0.5", ""},
        {"y-amplitude", "4", "5", ""},
        {"y-frequency", "0.3", "0.4", ""},
        {"y-phase", "0", "0.5", ""},
        {"line-x", "0", "1", line},
        {"line-y", "-1", "0", line},
        {"line-heading", "0", "0.5", line},
        {"line-speed", "2", "3", line},
        {"circle-x", "0", "1", circle},
        {"circle-y", "0", "1", circle},
        {"circle-radius", "4", "5", circle},
        {"circle-rate", "0.2", "0.3", circle},
        {"controller-mass", "1400", "1600", ""},
        {"controller-inertia", "2000", "3000", ""},
        {"max-force", "500", "1000", ""},
        {"max-torque", "1000", "3000", ""},
        {"threshold", "1e-12", "1e-3", ""},
        {"window", "0", "10", ""},
        {"rtol", "1e-8", "1e-6", ""},
        {"atol", "1e-8", "1e-6", ""},
        {"end", "35", "40", ""},
        {"max-steps", "100", "1000", ""},
    };
    auto sweep = [](const Row &row, const std::string &axis) {
        const ToolRun r = runTool(std::string(row.base) + " sweep --threads 1 --vary " + row.name + "=" + axis);
        EXPECT_EQ(r.status, 0) << r.output;
        return sweepRows(csvText());
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.name);
        const std::vector<std::string> both = sweep(row, std::string(row.from) + ":" + row.to + ":2");
        ASSERT_EQ(both.size(), 2u);
        EXPECT_NE(figuresOf(both[0]), figuresOf(both[1])) << "the points' runs do not differ";
        for (const std::string &point : both) {
            const std::string value = point.substr(0, point.find(',')); // theta0's points stop before its TO
            const std::string alone = sweep(row, value + ":" + value + ":1").at(0);
            EXPECT_EQ(alone.substr(0, alone.find(',')), value);
            EXPECT_EQ(figuresOf(point), figuresOf(alone)) << point << alone;
        }
    }
}

// An axis ends at its TO exactly, and the points between are spread from FROM; a count of 10000
// is taken, 10001 is refused. Each runs its last point alone, as the last of as many parts.
TEST(TrackingTool, AnAxisEndsAtItsToAndItsCountIsBounded)
{
    const ToolRun two = runTool("sweep --threads 1 --vary jzz=0.2:0.9:2");
    ASSERT_EQ(two.status, 0) << two.output;
    const std::vector<std::string> rows = sweepRows(csvText());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].rfind("0.20000000000000001,", 0), 0u) << rows[0];
    EXPECT_EQ(rows[1].rfind("0.90000000000000002,", 0), 0u) << rows[1];

    struct Row {
        const char *args, *message; // the message of a refused count, or the last point's first value
        int status;
    };
    const Row table[] = {
        {"--vary jzz=1:2:10000 --part 10000/10000", "2,", 0},
        {"--vary jzz=1:2:10001 --part 10001/10001", "--vary jzz: the count must be a whole number from 1 to 10000, not 10001", 2},
        {"--theta-count 10000 --speed-count 2 --speed-min 1 --speed-max 2 --part 20000/20000",
         "3.140964335059075,2,", 0},
        {"--theta-count 10001 --speed-count 2 --speed-min 1 --speed-max 2 --part 20002/20002", "--theta-count must be 1 to 10000, not 10001", 2},
        {"--speed-count 10000 --theta-count 1 --part 10000/10000", "-3.1415926535897931,5,", 0},
        {"--speed-count 10001 --theta-count 1 --part 10001/10001", "--speed-count must be 1 to 10000, not 10001", 2},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.args);
        const ToolRun r = runTool(std::string("sweep --threads 1 ") + row.args);
        EXPECT_EQ(r.status, row.status) << r.output;
        if (row.status != 0) {
            EXPECT_NE(r.output.find(row.message), std::string::npos) << r.output;
            continue;
        }
        const std::vector<std::string> last = sweepRows(csvText());
        ASSERT_EQ(last.size(), 1u) << csvText();
        EXPECT_EQ(last[0].rfind(row.message, 0), 0u) << last[0];
    }
}

} // namespace
