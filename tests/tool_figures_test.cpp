// The run's figures as a user reads them, each against a case worked out apart from the tool: the
// error of a line followed from a known offset (its error dynamics solved by hand), and the time
// at a limit and the peaks taken from the run's own CSV; a sweep's row holds the same figures as
// the single run at its point.

#include "tool_support.h"

#include <cmath>
#include <functional>
#include <map>
#include <set>

namespace {

using namespace tool_test;

// The number after `label` in a summary line that begins with it (the label's padding skipped),
// after `skip` more words; NaN when there is none.
double figure(const std::string &summary, const std::string &label, int skip = 0)
{
    const std::size_t at = summary.find("\n  " + label);
    if (at == std::string::npos) return NAN;
    std::istringstream line(summary.substr(at + 3 + label.size(), summary.find('\n', at + 1) - at - 3 - label.size()));
    std::string word;
    for (int i = 0; i < skip; ++i) line >> word;
    double value = NAN;
    line >> value;
    return line.fail() ? NAN : value;
}

// The CSV's rows by column name.
struct Columns {
    std::map<std::string, std::vector<double>> of;
    std::size_t rows = 0;
};
Columns columnsOf(const std::string &csv)
{
    std::istringstream in(rowsOf(csv));
    std::string line, name;
    std::getline(in, line);
    std::vector<std::string> names;
    for (std::istringstream head(line); std::getline(head, name, ',');) names.push_back(name);
    Columns c;
    while (std::getline(in, line) && line[0] != '#') {
        std::istringstream row(line);
        for (const std::string &n : names) {
            std::string field;
            std::getline(row, field, ',');
            c.of[n].push_back(std::stod(field));
        }
        ++c.rows;
    }
    return c;
}

// A line at 2.5 m/s along X, the vehicle started on it at its speed but 0.5 m to its side: the
// error starts at e0 with no rate and no acceleration, so with the three poles at -2 it is
// e0 (1 + 2t + 2t^2) exp(-2t) in Y (and 0 in X), falling all the way.
double lineError(double t) { return 0.5 * (1 + 2 * t + 2 * t * t) * std::exp(-2 * t); }
const std::string kLine = "--reference line --x0 0,0,-0.5,2.5,0 --method fehlberg78 --window 1";

// Where a falling f reaches `level` on [lo, hi], by bisection.
double where(const std::function<double(double)> &f, double level, double lo, double hi)
{
    for (int i = 0; i < 200; ++i) ((f((lo + hi) / 2) > level) ? lo : hi) = (lo + hi) / 2;
    return lo;
}

// The error's figures against the error solved by hand. The run steps at each millisecond (the
// method steps to each output time, and takes one step each), so the figures taken at its steps
// are those of the CSV's rows too.
TEST(TrackingFigures, TheErrorsFiguresAreThoseOfTheErrorSolvedByHand)
{
    const ToolRun r = runTool(kLine + " --end 6 --step 0.001 --threshold 0.01");
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_EQ(figure(r.output, "steps taken"), 6000) << r.output;
    // The judged error is the largest in the window, just after its start (the error falls).
    EXPECT_NEAR(figure(r.output, "largest |error| > 1 s"), lineError(1.001), 5e-4 * lineError(1.001)) << r.output;
    EXPECT_NE(r.output.find("(does not track: not below 0.01 m)"), std::string::npos) << r.output;
    EXPECT_EQ(figure(r.output, "largest |error|, all"), 0.5) << r.output;
    // The settling time: where e0 (1 + 2t + 2t^2) exp(-2t) falls through 0.01, 3.758302 s.
    const double settles = where(lineError, 0.01, 0, 6);
    EXPECT_NEAR(settles, 3.758302, 1e-6);
    EXPECT_NEAR(figure(r.output, "below 0.01 m", 1), settles, 2e-5) << r.output;
    // The RMS error over the window, the integral of the error's square by Simpson's rule.
    double squares = 0;
    const int n = 20000;
    for (int i = 0; i <= n; ++i) {
        const double t = 1 + 5.0 * i / n, e = lineError(t);
        squares += (i == 0 || i == n ? 1 : i % 2 ? 4 : 2) * e * e;
    }
    const double rms = std::sqrt(squares * (5.0 / n / 3) / 5);
    EXPECT_NEAR(figure(r.output, "RMS error > 1 s"), rms, 1e-3 * rms) << r.output;

    // The position error is the distance to the reference point, the same as the CSV's ex and ey
    // give it; the judged error is the largest of the rows after the window's start.
    const Columns c = columnsOf(csvText());
    ASSERT_EQ(c.rows, 6001u);
    double judged = 0;
    for (std::size_t i = 0; i < c.rows; ++i) {
        const double ex = c.of.at("ex")[i], ey = c.of.at("ey")[i];
        if (c.of.at("t")[i] > 1) judged = std::max(judged, std::sqrt(ex * ex + ey * ey));
    }
    EXPECT_NEAR(figure(r.output, "largest |error| > 1 s"), judged, 5e-4 * judged);

    // The RMS error is the trapezoid's over the steps: at a coarser step (still one step a row) the
    // rule shows, against the rows' own trapezoid.
    const ToolRun coarse = runTool(kLine + " --end 6 --step 0.05 --threshold 0.01");
    ASSERT_EQ(coarse.status, 0) << coarse.output;
    ASSERT_EQ(figure(coarse.output, "steps taken"), 120) << coarse.output;
    const Columns rows = columnsOf(csvText());
    double integral = 0, ends = 0; // by the trapezoid, and by the steps' ends alone
    for (std::size_t i = 1; i < rows.rows; ++i) {
        auto square = [&](std::size_t k) { return rows.of.at("ey")[k] * rows.of.at("ey")[k] + rows.of.at("ex")[k] * rows.of.at("ex")[k]; };
        if (rows.of.at("t")[i - 1] < 1) continue;
        integral += (rows.of.at("t")[i] - rows.of.at("t")[i - 1]) * (square(i - 1) + square(i)) / 2;
        ends += (rows.of.at("t")[i] - rows.of.at("t")[i - 1]) * square(i);
    }
    const double trapezoid = std::sqrt(integral / 5);
    EXPECT_NEAR(figure(coarse.output, "RMS error > 1 s"), trapezoid, 6e-4 * trapezoid) << coarse.output;
    EXPECT_GT(std::abs(std::sqrt(ends / 5) - trapezoid), 1e-2 * trapezoid) << "the step too fine to show the rule";

    // A threshold the error has not reached by the end: it never settles; one it starts below: at 0.
    const ToolRun never = runTool(kLine + " --threshold 0.001 --step 0.001 --end 3");
    ASSERT_EQ(never.status, 0) << never.output;
    EXPECT_NE(never.output.find("  below 0.001 m            never settles: not below it at the end\n"), std::string::npos)
        << never.output;
    const ToolRun always = runTool(kLine + " --end 6 --step 0.001 --threshold 0.6");
    ASSERT_EQ(always.status, 0) << always.output;
    EXPECT_NE(always.output.find("  below 0.6 m              from 0 s to the end\n"), std::string::npos) << always.output;
    EXPECT_NE(always.output.find("(tracks: below 0.6 m)"), std::string::npos) << always.output;
}

// The time at a limit, the peaks and the judged error, against the run's own CSV: the figure of eight with the force
// limited to 800 N and the torque to 3000 N m, one step to each output row, so that the rows are the steps. The time at the
// limit is that of the steps whose end finds the force there.
TEST(TrackingFigures, TheTimeAtTheLimitAndThePeaksAreThoseOfTheRows)
{
    const ToolRun r = runTool("--max-force 800 --max-torque 3000 --method fehlberg78 --step 0.002 --end 10 --window 5");
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_EQ(figure(r.output, "steps taken"), 5000) << r.output;
    const Columns c = columnsOf(csvText());
    ASSERT_EQ(c.rows, 5001u);
    const std::vector<double> &t = c.of.at("t"), &force = c.of.at("force"), &torque = c.of.at("torque");
    double atForce = 0, atTorque = 0, peak[4] = {};
    const char *names[4] = {"force_command", "force", "torque_command", "torque"};
    for (std::size_t i = 0; i < c.rows; ++i) {
        if (i > 0 && std::abs(force[i]) >= 800) atForce += t[i] - t[i - 1];
        if (i > 0 && std::abs(torque[i]) >= 3000) atTorque += t[i] - t[i - 1];
        for (int k = 0; k < 4; ++k) peak[k] = std::max(peak[k], std::abs(c.of.at(names[k])[i]));
        // The applied values are the commanded ones within the limits.
        EXPECT_EQ(force[i], std::clamp(c.of.at("force_command")[i], -800.0, 800.0)) << t[i];
        EXPECT_EQ(torque[i], std::clamp(c.of.at("torque_command")[i], -3000.0, 3000.0)) << t[i];
    }
    // Both ex and ey are far from 0 here: the judged error is the largest distance of the rows
    // after the window's start.
    double judged = 0;
    for (std::size_t i = 0; i < c.rows; ++i) {
        const double ex = c.of.at("ex")[i], ey = c.of.at("ey")[i];
        if (t[i] > 5) judged = std::max(judged, std::sqrt(ex * ex + ey * ey));
    }
    EXPECT_NEAR(figure(r.output, "largest |error| > 5 s"), judged, 5e-4 * judged) << r.output;
    ASSERT_GT(atForce, 0.5);
    ASSERT_GT(atTorque, 0.1);
    EXPECT_GT(peak[0], 1000) << "the command goes past the limit";
    EXPECT_NEAR(figure(r.output, "at the force limit"), atForce, 1e-5 * atForce) << r.output;
    EXPECT_NEAR(figure(r.output, "at the torque limit"), atTorque, 1e-5 * atTorque) << r.output;
    EXPECT_NEAR(figure(r.output, "largest |force|"), peak[0], 1e-5 * peak[0]) << r.output;
    EXPECT_EQ(figure(r.output, "largest |force|", 3), 800) << r.output;
    EXPECT_NEAR(figure(r.output, "largest |torque|"), peak[2], 1e-5 * peak[2]) << r.output;
    EXPECT_EQ(figure(r.output, "largest |torque|", 4), 3000) << r.output;
}

// A sweep's row holds the single run's figures at its point, every one, and the single run's class:
// three assumed masses under both limits, by a method whose steps do not depend on the rows.
TEST(TrackingFigures, ASweepsRowIsTheSingleRunAtItsPoint)
{
    const std::string scenario = "--max-force 1200 --max-torque 3000 --method dopri5 --end 20 --window 10 --threshold 0.01";
    ASSERT_EQ(runTool(scenario + " sweep --vary controller-mass=1200:1800:3 --threads 2").status, 0);
    const std::string file = csvText();
    std::istringstream in(file.substr(file.find("\ncontroller-mass,class,") + 1));
    std::string line;
    std::getline(in, line);
    std::vector<std::string> names;
    for (std::istringstream head(line); std::getline(head, line, ',');) names.push_back(line);
    ASSERT_EQ(names.size(), 15u) << file;
    std::set<std::string> classes;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(std::getline(in, line));
        std::map<std::string, std::string> row;
        std::istringstream fields(line);
        for (const std::string &n : names) std::getline(fields, row[n], ',');
        SCOPED_TRACE(line);
        const ToolRun single = runTool(scenario + " --controller-mass " + row["controller-mass"]);
        ASSERT_EQ(single.status, 0) << single.output;
        const std::string &s = single.output;
        auto printed = [](const char *format, const std::string &value) {
            char b[64];
            std::snprintf(b, sizeof b, format, std::stod(value));
            return std::string(b);
        };
        classes.insert(row["class"]);
        for (const std::string &expected :
             {"  largest |error| > 10 s   " + printed("%.3e", row["judged_error_m"]) + " m (" + row["class"] + ": ",
              "  RMS error > 10 s         " + printed("%.3e", row["rms_error_m"]) + " m\n",
              "  largest |error|, all     " + printed("%.3e", row["max_error_m"]) + " m\n",
              "  smallest |v|             " + printed("%.6g", row["min_speed_m_per_s"]) + " m/s\n",
              "  largest |force|          " + printed("%.6g", row["peak_force_command_N"]) + " N commanded, " +
                  printed("%.6g", row["peak_force_N"]) + " N applied\n",
              "  largest |torque|         " + printed("%.6g", row["peak_torque_command_N_m"]) + " N m commanded, " +
                  printed("%.6g", row["peak_torque_N_m"]) + " N m applied\n",
              "  at the force limit       " + printed("%.6g", row["force_limit_time_s"]) + " s",
              "  at the torque limit      " + printed("%.6g", row["torque_limit_time_s"]) + " s",
              "  below 0.01 m             " + (row["settling_time_s"] == "nan" ? std::string("never settles")
                                                                                 : "from " + printed("%.6g", row["settling_time_s"]))}) {
            EXPECT_NE(s.find(expected), std::string::npos) << expected << " in\n" << s;
        }
        EXPECT_EQ(row["failure_time_s"], "nan");
    }
    EXPECT_EQ(classes, (std::set<std::string>{"tracks", "does not track"})) << file;
}

// A run that stops: its class and the time it stopped, the same in the single run's summary and in
// the sweep's row.
TEST(TrackingFigures, AStoppedRunsClassAndFailureTime)
{
    const std::string scenario = "--max-steps 100 --method dopri5 --window 1 --end 5";
    const ToolRun single = runTool(scenario);
    EXPECT_EQ(single.status, 1) << single.output;
    EXPECT_NE(single.output.find("(stalled: not below 1e-06 m)"), std::string::npos) << single.output;
    EXPECT_NE(single.output.find("the solver stalled at t = 1.11895 s"), std::string::npos) << single.output;
    ASSERT_EQ(runTool(scenario + " sweep --vary m1=1500:1500:1").status, 0);
    const std::string file = csvText();
    EXPECT_NE(file.find("\n1500,stalled,1.11894"), std::string::npos) << file;
}

} // namespace
