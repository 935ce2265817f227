// The sweep over initial headings and speeds: its classes on points whose outcome is known, and the
// same bits from one thread, from several, and from a grid cut into parts.
#include "support.h"

#include "sweep.h"

#include <cstdio>

namespace {

// The default state of the example tracks; a start at speed 0 is singular at once.
TEST(Sweep, KnownPointsAreClassified)
{
    const tracking::Options base;
    const sweep::Point good = sweep::classify(base, base.x0[0], base.x0[3]);
    EXPECT_EQ(good.outcome, sweep::Outcome::tracks);
    EXPECT_TRUE(std::isnan(good.failureTime));
    EXPECT_LT(good.finalError, 1e-6);
    EXPECT_GT(good.minSpeed, 0.5);

    const sweep::Point stopped = sweep::classify(base, base.x0[0], 0.0);
    EXPECT_EQ(stopped.outcome, sweep::Outcome::singular);
    EXPECT_EQ(stopped.failureTime, 0.0);
    EXPECT_EQ(stopped.minSpeed, 0.0);

    // Too short a run to show the tracking: it ends without converging.
    tracking::Options shortRun;
    shortRun.endTime = 5.0;
    EXPECT_EQ(sweep::classify(shortRun, base.x0[0], base.x0[3]).outcome, sweep::Outcome::notConverged);
}

std::string csvOf(const std::vector<sweep::Point> &points, bool header)
{
    std::FILE *f = std::tmpfile();
    sweep::writeCsv(f, points, header);
    std::rewind(f);
    std::string text;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, f)) text.append(buffer, n);
    std::fclose(f);
    return text;
}

TEST(Sweep, ThreadsAndPartsGiveTheSameBits)
{
    sweep::Grid grid;
    grid.thetaCount = 3;
    grid.speedCount = 4; // -5, -5/3, 5/3, 5: no start at speed 0
    const tracking::Options base;
    const std::size_t n = sweep::size(grid);
    const std::vector<sweep::Point> serial = sweep::run(grid, base, 0, n, 1);
    const std::vector<sweep::Point> parallel = sweep::run(grid, base, 0, n, 3);
    ASSERT_EQ(serial.size(), n);
    ASSERT_EQ(parallel.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        const sweep::Point &a = serial[i], &b = parallel[i];
        EXPECT_EQ(a.outcome, b.outcome);
        for (auto field : {&sweep::Point::theta0, &sweep::Point::v0, &sweep::Point::failureTime, &sweep::Point::minSpeed,
                           &sweep::Point::finalError}) {
            EXPECT_EQ(testing_support::bits(a.*field), testing_support::bits(b.*field));
        }
    }

    const std::string whole = csvOf(serial, true);
    std::string joined;
    for (int k = 1; k <= 3; ++k) {
        std::size_t first, last;
        sweep::part(n, k, 3, &first, &last);
        joined += csvOf(sweep::run(grid, base, first, last, 2), k == 1);
    }
    EXPECT_EQ(joined, whole);
    EXPECT_NE(whole.find("\n-3.1415926535897931,-5,"), std::string::npos) << whole;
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
