// The reference from a table: a smooth path and its derivatives reproduced from its samples at equal
// and unequal steps, the third derivative continuous across the samples, the polynomials the method
// promises reproduced, and every bad table refused with its row named.
#include "reference_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace {

using Sample = std::function<std::array<double, 2>(double)>;

std::string tableText(const std::vector<double> &times, const Sample &path) {
    std::ostringstream out;
    out.precision(17);
    out << "t,X,Y\n";
    for (double t : times) {
        const auto p = path(t);
        out << t << ',' << p[0] << ',' << p[1] << '\n';
    }
    return out.str();
}

std::optional<tracking::ReferenceTable> parsed(const std::string &text) {
    std::string error;
    auto table = tracking::ReferenceTable::parse(text, &error);
    if (!table)
        ADD_FAILURE() << error;
    return table;
}

// Times over [0, 40]: equal steps of 0.5, or steps between 0.25 and 0.75 that follow no pattern (the
// fractional parts of multiples of the golden ratio), the last one whatever is left.
std::vector<double> equalTimes() {
    std::vector<double> t;
    for (int i = 0; i <= 80; ++i)
        t.push_back(0.5 * i);
    return t;
}
std::vector<double> unequalTimes() {
    std::vector<double> t{0};
    for (int i = 1; t.back() + 0.75 < 40; ++i) {
        const double phase = i * 0.6180339887498949;
        t.push_back(t.back() + 0.25 + 0.5 * (phase - std::floor(phase)));
    }
    t.push_back(40);
    return t;
}

// Today's built-in figure, Xr = 10 sin(0.2 t), Yr = 5 sin(0.4 t): the value and three derivatives.
std::array<double, 4> sineAxis(double a, double w, double t) {
    return {a * std::sin(w * t), a * w * std::cos(w * t), -a * w * w * std::sin(w * t),
            -a * w * w * w * std::cos(w * t)};
}

const Sample sines = [](double t) {
    return std::array<double, 2>{sineAxis(10, 0.2, t)[0], sineAxis(5, 0.4, t)[0]};
};

// The quintic spline's error in the r-th derivative is O(h^(6-r)) times the path's sixth derivative
// (10 0.2^6 for X, 5 0.4^6 for Y), h the largest step. The bound taken is twice that estimate:
// measured, the factor is at most 1.3 (X''' at the end, t = 40, equal steps: 1.0e-4 where X''' is
// 0.08 at most; the end pieces span three steps) and 0.5 or less for the value and the first two
// derivatives.
TEST(ReferenceTable, ReproducesASmoothPathAndThreeDerivatives) {
    const struct {
        const char *name;
        std::vector<double> times;
    } cases[] = {{"equal steps", equalTimes()}, {"unequal steps", unequalTimes()}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto table = parsed(tableText(c.times, sines));
        ASSERT_TRUE(table);
        EXPECT_EQ(table->first(), c.times.front());
        EXPECT_EQ(table->last(), c.times.back());
        double h = 0;
        for (std::size_t i = 1; i < c.times.size(); ++i)
            h = std::max(h, c.times[i] - c.times[i - 1]);
        const double sixth[2] = {10 * std::pow(0.2, 6), 5 * std::pow(0.4, 6)}, factor = 2;
        double worst[2][4] = {};
        for (int k = 0; k <= 8000; ++k) {
            const double t = std::min(40.0, k * 0.005);
            std::array<double, 4> X, Y;
            table->at(t, X, Y);
            const auto x = sineAxis(10, 0.2, t), y = sineAxis(5, 0.4, t);
            for (int r = 0; r < 4; ++r) {
                worst[0][r] = std::max(worst[0][r], std::fabs(X[r] - x[r]) / std::pow(h, 6 - r));
                worst[1][r] = std::max(worst[1][r], std::fabs(Y[r] - y[r]) / std::pow(h, 6 - r));
            }
        }
        for (int axis = 0; axis < 2; ++axis)
            for (int r = 0; r < 4; ++r)
                EXPECT_LE(worst[axis][r], factor * sixth[axis]) << (axis ? "Y" : "X") << ", derivative " << r;

    }
}

// At each sample time, where the pieces join, the value and the three derivatives from the left (one
// double below) and from the right agree to rounding, 1e-11 (measured: 1.8e-13 at most, in Y''' near
// t = 9.5); a C2 path would jump in the third derivative by the order of the step times the fourth
// derivative, some 1e-2 here.
TEST(ReferenceTable, ThirdDerivativeIsContinuousAcrossTheSamples) {
    const auto times = unequalTimes();
    const auto table = parsed(tableText(times, sines));
    ASSERT_TRUE(table);
    for (std::size_t i = 1; i + 1 < times.size(); ++i) {
        std::array<double, 4> XL, YL, XR, YR;
        table->at(std::nextafter(times[i], 0.0), XL, YL);
        table->at(times[i], XR, YR);
        for (int r = 0; r < 4; ++r) {
            EXPECT_NEAR(XL[r], XR[r], 1e-11) << "at t = " << times[i] << ", derivative " << r;
            EXPECT_NEAR(YL[r], YR[r], 1e-11) << "at t = " << times[i] << ", derivative " << r;
        }
    }
}

// Not-a-knot quintic interpolation reproduces every polynomial of degree 5 or less, whatever the
// steps: from 6 rows (one piece) and from many (interior knots), to rounding: 1e-9 of the largest
// value or derivative of the polynomial on the table (measured: 8e-14 at most).
TEST(ReferenceTable, ReproducesPolynomialsUpToDegreeFive) {
    const struct {
        const char *name;
        std::array<double, 6> X, Y; // coefficients of t^0 to t^5
    } cases[] = {
        {"a standing point", {3, 0, 0, 0, 0, 0}, {-2, 0, 0, 0, 0, 0}},
        {"a line at constant speed", {1, 10, 0, 0, 0, 0}, {2, -0.5, 0, 0, 0, 0}},
        {"a cubic", {0, 1, -0.3, 0.02, 0, 0}, {1, 0, 0.1, -0.01, 0, 0}},
        {"a quintic", {0.5, -1, 0.2, 0.03, -0.004, 0.0002}, {0, 2, -0.1, 0, 0.003, -0.00011}},
    };
    const std::vector<double> few{-1, -0.2, 0.5, 2, 2.25, 4}, many = unequalTimes();
    for (const auto &c : cases)
        for (const auto *times : {&few, &many}) {
            SCOPED_TRACE(std::string(c.name) + (times == &few ? ", 6 rows" : ", many rows"));
            const auto poly = [](const std::array<double, 6> &a, double t) {
                std::array<double, 4> p{};
                for (int m = 5; m >= 0; --m)
                    for (int r = 3; r >= 0; --r) {
                        // p[r] accumulates the r-th derivative: a[m] m!/(m-r)! t^(m-r), by Horner.
                        if (m >= r) {
                            double f = 1;
                            for (int q = m - r + 1; q <= m; ++q)
                                f *= q;
                            p[r] = p[r] * t + a[m] * f;
                        }
                    }
                return p;
            };
            const auto table = parsed(tableText(*times, [&](double t) {
                return std::array<double, 2>{poly(c.X, t)[0], poly(c.Y, t)[0]};
            }));
            ASSERT_TRUE(table);
            double scale = 0;
            for (double t : *times)
                for (int r = 0; r < 4; ++r)
                    scale = std::max({scale, std::fabs(poly(c.X, t)[r]), std::fabs(poly(c.Y, t)[r])});
            for (std::size_t k = 0; k <= 400; ++k) {
                const double t = times->front() + (times->back() - times->front()) * k / 400;
                std::array<double, 4> X, Y;
                table->at(t, X, Y);
                const auto x = poly(c.X, t), y = poly(c.Y, t);
                for (int r = 0; r < 4; ++r) {
                    EXPECT_NEAR(X[r], x[r], 1e-9 * scale) << "X at t = " << t << ", derivative " << r;
                    EXPECT_NEAR(Y[r], y[r], 1e-9 * scale) << "Y at t = " << t << ", derivative " << r;
                }
            }
        }
}

// What a user's file may hold besides its rows: a spreadsheet's byte order mark, comments, blank
// lines, column names, CRLF line ends, spaces around the fields, a '+': the same path, to the bit,
// as the plain rows.
TEST(ReferenceTable, ReadsTheFormsAFileTakes) {
    const std::string plain = "0,0,1\n1,2,3\n2,4,4\n3,5,4\n4,7,3\n5,9,1\n6,10,0\n";
    const std::string dressed = "\xEF\xBB\xBF# made by hand\r\n\r\ntime, X, Y\r\n0,0,1\r\n1, 2 ,3\r\n# a note\r\n2,4,+4\r\n"
                                "3,5,4\r\n\t4,7,3\r\n5,9,1e0\r\n6,10,0";
    const auto a = parsed(plain), b = parsed(dressed);
    ASSERT_TRUE(a && b);
    for (int k = 0; k <= 60; ++k) {
        std::array<double, 4> Xa, Ya, Xb, Yb;
        a->at(k * 0.1, Xa, Ya);
        b->at(k * 0.1, Xb, Yb);
        EXPECT_EQ(Xa, Xb);
        EXPECT_EQ(Ya, Yb);
    }
}

TEST(ReferenceTable, RefusesBadTablesNamingTheRow) {
    const std::string head = "t,X,Y\n0,0,0\n0.5,1,0\n1,2,0\n1.5,3,0\n2,4,0\n"; // rows 1 to 5, lines 2 to 6
    const struct {
        std::string text, message;
    } cases[] = {
        {"", "the file is empty"},
        {" \n\r\n\n", "the file is empty"},
        {"# only a comment\nt,X,Y\n", "the table has 0 rows; the quintic spline through it needs at least 6"},
        {head, "the table has 5 rows; the quintic spline through it needs at least 6"},
        {head + "2.5,5,0\n1.5,6,0\n", "row 7 (line 8): time 1.5 is not after the time before, 2.5"},
        {head + "2,5,0\n", "row 6 (line 7): time 2 is not after the time before, 2"},
        {head + "2.5,abc,0\n", "row 6 (line 7): X 'abc' is not a number"},
        {head + "2.5,5,0.3.1\n", "row 6 (line 7): Y '0.3.1' is not a number"},
        {head + "2.5,5,nan\n", "row 6 (line 7): Y nan is not a finite number"},
        {head + "inf,5,0\n", "row 6 (line 7): the time inf is not a finite number"},
        {head + "2.5,1e999,0\n", "row 6 (line 7): X 1e999 is not a finite number"},
        {head + "2.5,,0\n", "row 6 (line 7): X is missing"},
        {head + "2.5,5\n", "row 6 (line 7) has 2 columns; a row has three: t, X, Y"},
        {head + "2.5,5,0,1\n", "row 6 (line 7) has 4 columns; a row has three: t, X, Y"},
        {"# a comment\n0 1 2\n", "row 1 (line 2) has 1 column; a row has three: t, X, Y"},
        {"t,X\n0,0\n", "line 1 names 2 columns; a table has three: t, X, Y"},
    };
    for (const auto &c : cases) {
        std::string error;
        EXPECT_FALSE(tracking::ReferenceTable::parse(c.text, &error)) << c.text;
        EXPECT_EQ(error, c.message) << c.text;
    }
}

// The sweep's threads read one table at once (a race is for the thread sanitizer to see): each
// thread gets the bits that one thread alone gets.
TEST(ReferenceTable, ThreadsReadOneTable) {
    const auto table = parsed(tableText(unequalTimes(), sines));
    ASSERT_TRUE(table);
    constexpr int kThreads = 4, kPoints = 2000;
    const auto read = [&](int from, std::vector<std::array<double, 8>> &out) {
        out.resize(kPoints);
        for (int k = 0; k < kPoints; ++k) {
            std::array<double, 4> X, Y;
            table->at(40.0 * ((from + k) % kPoints) / kPoints, X, Y);
            std::copy(X.begin(), X.end(), out[k].begin());
            std::copy(Y.begin(), Y.end(), out[k].begin() + 4);
        }
    };
    std::vector<std::array<double, 8>> alone;
    read(0, alone);
    std::vector<std::vector<std::array<double, 8>>> results(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] { read(i * kPoints / kThreads, results[i]); });
    }
    for (int i = 0; i < kThreads; ++i)
        for (int k = 0; k < kPoints; ++k)
            ASSERT_EQ(results[i][k], alone[(i * kPoints / kThreads + k) % kPoints]) << "thread " << i << ", point " << k;
}

// The lane change of the guide's study (docs/guide.md): it reads, goes along X at 10 m/s, and strays
// from its lanes (before 10 s and after 16 s) by no more than a millimetre (0.1 mm measured).
TEST(ReferenceTable, TheLaneChangeFileReads) {
    std::ifstream file(TRACKING_SOURCE_DIR "/lane_change.csv");
    std::stringstream text;
    text << file.rdbuf();
    const auto table = parsed(text.str());
    ASSERT_TRUE(table);
    EXPECT_EQ(table->first(), 0);
    EXPECT_EQ(table->last(), 40);
    double speedError = 0, stray = 0;
    for (int k = 0; k <= 4000; ++k) {
        const double t = k * 0.01;
        std::array<double, 4> X, Y;
        table->at(t, X, Y);
        speedError = std::max(speedError, std::fabs(X[1] - 10));
        if (t <= 10 || t >= 16)
            stray = std::max(stray, std::fabs(Y[0] - (t <= 10 ? 0 : 3.5)));
    }
    EXPECT_LE(speedError, 1e-9);
    EXPECT_LE(stray, 1e-3);
}

} // namespace
