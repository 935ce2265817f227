// The table's path: the quintic spline through the samples with not-a-knot end conditions.
//
// Why this method. The controller takes the reference's third derivative, so the path must be C3
// across the sample times, whatever the steps. An interpolating spline of degree 5 with simple
// interior knots is C4, for equal and unequal steps alike, so one method serves every table:
//   - a cubic spline (GSL's and others) is only C2: the jerk would jump at every sample;
//   - Boost's quintic_hermite needs X' and X'' at the samples, which a table does not have, and with
//     estimated ones it is only C2; Boost's cardinal_quintic_b_spline takes equal steps only and
//     the first and second derivatives at both ends (else it estimates them by differences);
//   - Boost's barycentric_rational is smooth but costs O(n) a point and gives the first derivative only.
// End conditions. The table says nothing about the ends, so none are invented: "natural" ones (the
// third and fourth derivatives zero at the ends) would set the reference's jerk to 0 there and lose
// accuracy near the ends. Not-a-knot instead: the first two and the last two interior sample times
// carry no knot, so the first and the last piece each span three steps. With n samples the spline
// space has dimension n, the samples fix it, and it reproduces every polynomial of degree 5 or less
// (up to rounding); the error in the r-th derivative of a smooth path is O(h^(6-r)). The fewest rows
// are 6 (one quintic through them).
// The solve. The spline is a sum of B-splines; the collocation matrix (B_j at the sample times) is
// banded, and totally positive because every sample lies inside its B-spline's support (Schoenberg
// and Whitney), so banded elimination without pivoting is stable (de Boor and Pinkus, 1977). It is
// done here, a few lines compiled with the project's exact flags, rather than with LAPACK's dgbsv:
// the BLAS behind that is whichever the machine provides, with ISA-dependent fused arithmetic, and the
// path's bits would follow the machine. (Boost uBLAS's lu_factorize works on the whole trailing
// matrix, not on the band.) The spline is then turned into a quintic per piece, read by at() after
// a binary search over the pieces' starts.

#include "reference_table.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace tracking {
namespace {

constexpr int kDegree = 5;
constexpr int kOrder = kDegree + 1;

// The values and the derivatives 0 to nd of the six B-splines of degree 5 nonzero on the knot span
// [knots[span], knots[span + 1]) (not empty), at x: d[m][c] is the m-th derivative of B(span - 5 + c).
// The recurrences of Piegl and Tiller's algorithm A2.3 ("The NURBS Book"); every division is by
// knots[a] - knots[b] with a > span >= b, so by no less than the span's width.
void basis(const std::vector<double> &knots, std::size_t span, double x, int nd, double d[kOrder][kOrder])
{
    double ndu[kOrder][kOrder], left[kOrder], right[kOrder];
    ndu[0][0] = 1;
    for (int j = 1; j <= kDegree; ++j) {
        left[j] = x - knots[span + 1 - j];
        right[j] = knots[span + j] - x;
        double saved = 0;
        for (int r = 0; r < j; ++r) {
            ndu[j][r] = right[r + 1] + left[j - r];
            const double temp = ndu[r][j - 1] / ndu[j][r];
            ndu[r][j] = saved + right[r + 1] * temp;
            saved = left[j - r] * temp;
        }
        ndu[j][j] = saved;
    }
    for (int c = 0; c <= kDegree; ++c)
        d[0][c] = ndu[c][kDegree];
    double a[2][kOrder];
    for (int r = 0; r <= kDegree; ++r) {
        int s1 = 0, s2 = 1;
        a[0][0] = 1;
        for (int k = 1; k <= nd; ++k) {
            double sum = 0;
            const int rk = r - k, pk = kDegree - k;
            if (r >= k) {
                a[s2][0] = a[s1][0] / ndu[pk + 1][rk];
                sum = a[s2][0] * ndu[rk][pk];
            }
            const int j1 = rk >= -1 ? 1 : -rk;
            const int j2 = r - 1 <= pk ? k - 1 : kDegree - r;
            for (int j = j1; j <= j2; ++j) {
                a[s2][j] = (a[s1][j] - a[s1][j - 1]) / ndu[pk + 1][rk + j];
                sum += a[s2][j] * ndu[rk + j][pk];
            }
            if (r <= pk) {
                a[s2][k] = -a[s1][k - 1] / ndu[pk + 1][r];
                sum += a[s2][k] * ndu[r][pk];
            }
            d[k][r] = sum;
            std::swap(s1, s2);
        }
    }
    double factor = kDegree;
    for (int k = 1; k <= nd; ++k) {
        for (int c = 0; c <= kDegree; ++c)
            d[k][c] *= factor;
        factor *= kDegree - k;
    }
}

// The value and the first three derivatives at u of the quintic with coefficients c (of u^0 to u^5).
void evaluate(const std::array<double, 6> &c, double u, std::array<double, 4> &out)
{
    out[0] = ((((c[5] * u + c[4]) * u + c[3]) * u + c[2]) * u + c[1]) * u + c[0];
    out[1] = (((5 * c[5] * u + 4 * c[4]) * u + 3 * c[3]) * u + 2 * c[2]) * u + c[1];
    out[2] = ((20 * c[5] * u + 12 * c[4]) * u + 6 * c[3]) * u + 2 * c[2];
    out[3] = (60 * c[5] * u + 24 * c[4]) * u + 6 * c[3];
}

std::string_view trimmed(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// The fields of a line split at commas, each trimmed.
std::vector<std::string_view> fields(std::string_view line)
{
    std::vector<std::string_view> out;
    for (std::size_t start = 0;;) {
        const auto comma = line.find(',', start);
        out.push_back(trimmed(line.substr(start, comma == std::string_view::npos ? comma : comma - start)));
        if (comma == std::string_view::npos)
            return out;
        start = comma + 1;
    }
}

// The number a whole field spells (a leading '+' allowed), if it spells one; inf and nan included.
std::optional<double> number(std::string_view field)
{
    if (field.size() > 1 && field[0] == '+' && field[1] != '-')
        field.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (end != field.data() + field.size() || field.empty())
        return std::nullopt;
    if (ec == std::errc::result_out_of_range) // as strtod reads it: infinite when too large, 0 when too small
        return std::strtod(std::string(field).c_str(), nullptr);
    if (ec != std::errc())
        return std::nullopt;
    return value;
}

} // namespace

std::size_t ReferenceTable::piece(double t) const
{
    // The pieces after the first that start at or before t; a NaN t lands on the last piece.
    const auto after = std::upper_bound(starts_.begin() + 1, starts_.end(), t);
    return std::min<std::size_t>(static_cast<std::size_t>(after - (starts_.begin() + 1)), pieces_.size() - 1);
}

namespace {

// The samples of a table, as read from its text.
struct Samples {
    std::vector<double> t, x, y;
};

// Column names: none a number, each starting with a letter or a quote (so that "0 1 2" is a row).
bool isName(std::string_view c)
{
    return !c.empty() && !number(c) && (std::isalpha(static_cast<unsigned char>(c[0])) || c[0] == '"');
}

// The three numbers of a row, or the message that says which is not one.
std::optional<std::string> rowValues(const std::vector<std::string_view> &cells, const std::string &where, double v[3])
{
    static constexpr const char *kColumns[3] = {"the time", "X", "Y"};
    for (int c = 0; c < 3; ++c) {
        const auto value = number(cells[c]);
        if (cells[c].empty())
            return where + ": " + kColumns[c] + " is missing";
        if (!value)
            return where + ": " + kColumns[c] + " '" + std::string(cells[c]) + "' is not a number";
        if (!std::isfinite(*value))
            return where + ": " + kColumns[c] + " " + std::string(cells[c]) + " is not a finite number";
        v[c] = *value;
    }
    return std::nullopt;
}

// The rows of the text, or the message that says what is wrong with the first that is not one.
std::optional<std::string> readSamples(const std::string &text, Samples &s)
{
    std::vector<std::string_view> timeText; // each row's time as written, for the messages
    bool first = true;
    std::size_t lineNumber = 0;
    // A spreadsheet's UTF-8 byte order mark is not part of the first column's name.
    for (std::size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0; start <= text.size(); ++lineNumber) {
        const auto newline = text.find('\n', start);
        const std::string_view line = trimmed(std::string_view(text).substr(
            start, newline == std::string::npos ? std::string::npos : newline - start));
        start = newline == std::string::npos ? text.size() + 1 : newline + 1;
        if (line.empty() || line[0] == '#')
            continue;
        const auto cells = fields(line);
        // A spreadsheet set to another locale separates its columns by semicolons or tabs: one
        // cell that holds them is a table of the wrong separator, not of one column.
        const char *separator = cells.size() != 1 ? nullptr : line.find(';') != std::string_view::npos ? "';'"
                                                          : line.find('\t') != std::string_view::npos  ? "tabs"
                                                                                                       : nullptr;
        const std::string commas = separator ? std::string(" \"") + std::string(line) +
                                                   "\": a table's columns are separated by commas (t,X,Y), not " + separator
                                             : "";
        if (std::exchange(first, false) && std::all_of(cells.begin(), cells.end(), isName)) {
            if (separator) return "line " + std::to_string(lineNumber + 1) + " names one column," + commas;
            if (cells.size() != 3)
                return "line " + std::to_string(lineNumber + 1) + " names " + std::to_string(cells.size()) +
                       " columns; a table has three: t, X, Y";
            continue;
        }
        const std::string where =
            "row " + std::to_string(s.t.size() + 1) + " (line " + std::to_string(lineNumber + 1) + ")";
        if (separator) return where + " has one column," + commas;
        if (cells.size() != 3)
            return where + " has " + std::to_string(cells.size()) + (cells.size() == 1 ? " column" : " columns") +
                   "; a row has three: t, X, Y";
        double v[3];
        if (auto wrong = rowValues(cells, where, v))
            return wrong;
        if (!s.t.empty() && !(v[0] > s.t.back()))
            return where + ": time " + std::string(cells[0]) + " is not after the time before, " +
                   std::string(timeText.back());
        s.t.push_back(v[0]);
        s.x.push_back(v[1]);
        s.y.push_back(v[2]);
        timeText.push_back(cells[0]);
    }
    return std::nullopt;
}

// The band of the collocation matrix by rows: row i holds columns i - 5 to i + 5 at
// band[i][col - i + 5]; and the right-hand sides, X and Y.
constexpr int kBelow = kDegree, kWidth = 2 * kDegree + 1;
using Band = std::vector<std::array<double, kWidth>>;
using Sides = std::vector<std::array<double, 2>>;

// Elimination without pivoting, then back substitution, both axes at once: the solution in `rhs`,
// or the message that names the row where a pivot vanishes.
std::optional<std::string> solveBand(Band &band, Sides &rhs)
{
    const std::size_t n = band.size();
    constexpr int kl = kBelow;
    for (std::size_t p = 0; p < n; ++p) {
        const double pivot = band[p][kl];
        if (!(std::fabs(pivot) > 0) || !std::isfinite(pivot))
            return "the table's times give a singular spline system at row " + std::to_string(p + 1);
        for (std::size_t r = p + 1; r < std::min(n, p + kl + 1); ++r) {
            const double f = band[r][p + kl - r] / pivot;
            if (f == 0)
                continue;
            band[r][p + kl - r] = 0;
            for (std::size_t c = p + 1; c < std::min(n, p + kl + 1); ++c)
                band[r][c + kl - r] -= f * band[p][c + kl - p];
            rhs[r][0] -= f * rhs[p][0];
            rhs[r][1] -= f * rhs[p][1];
        }
    }
    for (std::size_t p = n; p-- > 0;) {
        for (std::size_t c = p + 1; c < std::min(n, p + kl + 1); ++c) {
            rhs[p][0] -= band[p][c + kl - p] * rhs[c][0];
            rhs[p][1] -= band[p][c + kl - p] * rhs[c][1];
        }
        rhs[p][0] /= band[p][kl];
        rhs[p][1] /= band[p][kl];
    }
    return std::nullopt;
}

} // namespace

std::optional<ReferenceTable> ReferenceTable::parse(const std::string &text, std::string *error)
{
    auto fail = [&](std::string message) {
        if (error)
            *error = std::move(message);
        return std::nullopt;
    };
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        return fail("the file is empty");
    Samples s;
    if (auto wrong = readSamples(text, s))
        return fail(std::move(*wrong));
    const std::size_t n = s.t.size();
    if (n < kMinRows)
        return fail("the table has " + std::to_string(n) + (n == 1 ? " row" : " rows") +
                    "; the quintic spline through it needs at least " + std::to_string(kMinRows));
    ReferenceTable table;
    if (auto wrong = table.fit(s.t, s.x, s.y))
        return fail(std::move(*wrong));
    return table;
}

std::optional<std::string> ReferenceTable::fit(const std::vector<double> &t, const std::vector<double> &x,
                                               const std::vector<double> &y)
{
    // The knots: t0 six times, t3 to t(n-4) once, t(n-1) six times (not-a-knot: no knot at t1, t2,
    // t(n-3), t(n-2)). The pieces are the spans between distinct knots, piece j being knot span j + 5.
    const std::size_t n = t.size();
    first_ = t.front();
    last_ = t.back();
    std::vector<double> knots(kOrder, t.front());
    for (std::size_t i = 3; i + 3 < n; ++i)
        knots.push_back(t[i]);
    knots.insert(knots.end(), kOrder, t.back());
    starts_.assign(knots.begin() + kDegree, knots.end() - kOrder);
    pieces_.resize(starts_.size());

    // The collocation matrix, its band kept. Row i's B-splines are those of the piece holding t[i].
    Band band(n);
    Sides rhs(n);
    double d[kOrder][kOrder];
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = piece(t[i]);
        basis(knots, j + kDegree, t[i], 0, d);
        band[i].fill(0);
        for (int c = 0; c < kOrder; ++c)
            band[i][j + c + kBelow - i] = d[0][c];
        rhs[i] = {x[i], y[i]};
    }
    if (auto wrong = solveBand(band, rhs))
        return wrong;

    // Each piece as a quintic about its start: the spline's m-th derivative there over m!.
    for (std::size_t j = 0; j < pieces_.size(); ++j) {
        basis(knots, j + kDegree, starts_[j], kDegree, d);
        double factorial = 1;
        for (int m = 0; m <= kDegree; ++m) {
            if (m > 1)
                factorial *= m;
            double sx = 0, sy = 0;
            for (int c = 0; c < kOrder; ++c) {
                sx += d[m][c] * rhs[j + c][0];
                sy += d[m][c] * rhs[j + c][1];
            }
            pieces_[j].X[m] = sx / factorial;
            pieces_[j].Y[m] = sy / factorial;
        }
    }
    return std::nullopt;
}

void ReferenceTable::at(double t, std::array<double, 4> &X, std::array<double, 4> &Y) const
{
    const std::size_t j = piece(t);
    const double u = t - starts_[j];
    evaluate(pieces_[j].X, u, X);
    evaluate(pieces_[j].Y, u, Y);
}

} // namespace tracking
