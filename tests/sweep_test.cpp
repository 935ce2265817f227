// The sweep over initial headings and speeds: its classes on points whose outcome is known, and the
// same bits from one thread, from several, and from a grid cut into parts.
#include "support.h"

#include "sweep.h"
#include "sweep_file.h"

#include <cstdio>

namespace {

// Every figure a row holds, the same bits, and the same class.
void expectSameFigures(const tracking::Figures &a, const tracking::Figures &b)
{
    EXPECT_EQ(a.verdict, b.verdict);
    for (const sweep::FigureColumn &c : sweep::kFigureColumns) {
        EXPECT_EQ(testing_support::bits(a.*c.figure), testing_support::bits(b.*c.figure)) << c.name;
    }
}

// The default state of the example tracks; a start at speed 0 is singular at once.
TEST(Sweep, KnownPointsAreClassified)
{
    const tracking::Scenario base;
    const sweep::Grid grid;
    const sweep::Point good = sweep::classify(grid, base, base.x0[0], base.x0[3]);
    EXPECT_EQ(good.figures.verdict, sweep::Verdict::tracks);
    EXPECT_TRUE(std::isnan(good.figures.failureTime));
    EXPECT_LT(good.figures.judgedError, 1e-6);
    EXPECT_GT(good.figures.minSpeed, 0.5);

    const sweep::Point stopped = sweep::classify(grid, base, base.x0[0], 0.0);
    EXPECT_EQ(stopped.figures.verdict, sweep::Verdict::singular);
    EXPECT_EQ(stopped.figures.failureTime, 0.0);
    EXPECT_EQ(stopped.figures.minSpeed, 0.0);

    // Still far off when the window opens early: the same run does not converge there.
    tracking::Scenario early = base;
    early.window = 2.0;
    EXPECT_EQ(sweep::classify(grid, early, base.x0[0], base.x0[3]).figures.verdict, sweep::Verdict::doesNotTrack);
}

// The sweep's default method classifies as Dormand-Prince 5(4) does, over the default grid's range
// (every third heading and speed of it: singular at v0 = 0, tracking elsewhere), and its file says
// which method it ran.
TEST(Sweep, TheDefaultMethodClassifiesAsDormandPrince)
{
    sweep::Grid grid;
    grid.axes[0].count = 7;
    grid.axes[1].count = 7;
    tracking::Scenario base, dopri5;
    dopri5.method = tracking::Method::dopri5;
    const std::size_t n = sweep::size(grid);
    const std::vector<sweep::Point> chosen = sweep::run(grid, base, 0, n, 4), reference = sweep::run(grid, dopri5, 0, n, 4);
    std::size_t singular = 0;
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(chosen[i].figures.verdict, reference[i].figures.verdict);
        singular += chosen[i].figures.verdict == sweep::Verdict::singular;
    }
    EXPECT_EQ(singular, 7u);
    EXPECT_NE(sweep::header(sweep::layout(grid, base), 1, 1).find(" --method adams-bashforth-moulton\n"), std::string::npos);
    EXPECT_NE(sweep::header(sweep::layout(grid, dopri5), 1, 1).find(" --method dopri5\n"), std::string::npos);
}

// A sweep file as the tool writes it: the header, the rows, the end line.
std::string fileOf(const sweep::Grid &grid, const tracking::Scenario &base, int k, int n,
                   const std::vector<sweep::Point> &points)
{
    const sweep::Layout layout = sweep::layout(grid, base);
    std::size_t first, last;
    sweep::part(sweep::size(grid), k, n, &first, &last);
    std::string rows;
    for (std::size_t i = 0; i < points.size(); ++i) rows += sweep::rowText(layout, first + i, points[i]);
    return sweep::header(layout, k, n) + rows + sweep::endLine(points.size());
}

TEST(Sweep, ThreadsAndPartsGiveTheSameBits)
{
    sweep::Grid grid;
    grid.axes[0].count = 3;
    grid.axes[1].count = 4; // -5, -5/3, 5/3, 5: no start at speed 0
    const tracking::Scenario base;
    const std::size_t n = sweep::size(grid);
    const std::vector<sweep::Point> serial = sweep::run(grid, base, 0, n, 1);
    const std::vector<sweep::Point> parallel = sweep::run(grid, base, 0, n, 3);
    ASSERT_EQ(serial.size(), n);
    ASSERT_EQ(parallel.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        const sweep::Point &a = serial[i], &b = parallel[i];
        expectSameFigures(a.figures, b.figures);
        for (std::size_t axis = 0; axis < 2; ++axis) EXPECT_EQ(testing_support::bits(a.at[axis]), testing_support::bits(b.at[axis]));
    }

    // The parts, each run on two threads and given in another order, join to the whole grid's file.
    const std::string whole = fileOf(grid, base, 1, 1, serial);
    std::vector<std::string> paths;
    for (int k : {3, 1, 2}) {
        std::size_t first, last;
        sweep::part(n, k, 3, &first, &last);
        paths.push_back("sweep_test_part" + std::to_string(k) + ".csv");
        std::FILE *f = std::fopen(paths.back().c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(fileOf(grid, base, k, 3, sweep::run(grid, base, first, last, 2)).c_str(), f);
        std::fclose(f);
    }
    const sweep::Joined joined = sweep::join(paths);
    EXPECT_EQ(joined.error, "");
    EXPECT_EQ(joined.text, whole);
    // The headings run from -pi up to pi, not included: -pi, -pi/3, pi/3.
    EXPECT_NE(whole.find("\n-3.1415926535897931,-5,"), std::string::npos) << whole;
    EXPECT_NE(whole.find("\n1.0471975511965974,5,"), std::string::npos) << whole;
    EXPECT_EQ(whole.find("\n3.1415926535897931,"), std::string::npos) << whole;
}

// A grid of one axis over the inertia the controller assumes: each point's figures are those of a
// single run at that value, its class that of the threshold; the file names the axis and its unit.
TEST(Sweep, OneAxisOverTheInertiaGivesTheSingleRunsFigures)
{
    sweep::Grid grid;
    grid.axes = {{"controller-inertia", 2000.0, 3000.0, 5}};
    tracking::Scenario base;
    base.threshold = 1e-4;
    const std::size_t n = sweep::size(grid);
    ASSERT_EQ(sweep::validate(grid, base), "");
    const std::vector<sweep::Point> points = sweep::run(grid, base, 0, n, 2);
    ASSERT_EQ(points.size(), 5u);
    std::size_t tracking = 0;
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        tracking::Scenario single = base;
        single.controllerInertia = 2000.0 + 250.0 * static_cast<double>(i);
        single.rows = false;
        const tracking::Result r = tracking::run(single);
        const sweep::Point &p = points[i];
        EXPECT_EQ(p.at[0], single.controllerInertia);
        EXPECT_TRUE(std::isnan(p.at[1]));
        expectSameFigures(p.figures, r.figures);
        EXPECT_EQ(p.figures.verdict, r.figures.judgedError < base.threshold ? sweep::Verdict::tracks : sweep::Verdict::doesNotTrack);
        tracking += p.figures.verdict == sweep::Verdict::tracks;
    }
    EXPECT_GT(tracking, 0u) << "the matched inertia tracks";
    EXPECT_LT(tracking, n) << "a mismatch of a fifth does not";
    const std::string file = fileOf(grid, base, 1, 1, points);
    EXPECT_NE(file.find("\n# axis 1: controller-inertia (kg m^2), "), std::string::npos) << file;
    EXPECT_NE(file.find("--controller-inertia varied"), std::string::npos) << file;
    EXPECT_NE(file.find("\ncontroller-inertia,class,failure_time_s,judged_error_m,max_error_m,rms_error_m,settling_time_s,min_speed_m_per_s,"
                        "peak_force_command_N,peak_force_N,peak_torque_command_N_m,peak_torque_N_m,force_limit_time_s,"
                        "torque_limit_time_s,check\n2000,"), std::string::npos) << file;
    const sweep::Contents c = sweep::read(file);
    EXPECT_EQ(c.error, "");
    EXPECT_TRUE(c.complete);
    sweep::Counts counts;
    for (const sweep::Point &p : c.points) counts.add(p);
    EXPECT_EQ(counts.of[static_cast<int>(sweep::Verdict::tracks)], tracking);
}

TEST(Sweep, PartsCoverTheGridOnceInOrder)
{
    for (std::size_t total : {0u, 1u, 7u, 441u}) {
        for (int n : {1, 2, 3, 8}) {
            std::size_t expected = 0;
            for (int k = 1; k <= n; ++k) {
                std::size_t first, last;
                sweep::part(total, k, n, &first, &last);
                EXPECT_EQ(first, expected) << total << " " << k << "/" << n;
                EXPECT_LE(first, last);
                expected = last;
            }
            EXPECT_EQ(expected, total);
        }
    }
}

} // namespace
