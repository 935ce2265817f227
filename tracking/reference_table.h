// A reference path from a table of samples t, X, Y as a user has them (equal time steps or not),
// made into a path whose first three derivatives are continuous: the controller takes the
// reference's jerk, so a jump in the third derivative would be a jump in the commanded jerk.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tracking {

class ReferenceTable {
public:
    // The table from a file's text: rows "t,X,Y", times strictly increasing, equal steps or not;
    // lines starting with '#', blank lines and a first line of column names are allowed. nullopt,
    // with *error a sentence, when the text is not such a table: an empty file, fewer than kMinRows
    // rows, or a row (named by its number and its line) with other than three columns, a field that
    // is missing, not a number or not finite, or a time not after the one before.
    static std::optional<ReferenceTable> parse(const std::string &text, std::string *error);

    // The fewest rows the interpolation needs (see reference_table.cpp).
    static constexpr std::size_t kMinRows = 6;

    // The times the table covers.
    double first() const { return first_; }
    double last() const { return last_; }
    // How many polynomial pieces the spline has: one between each two knots, the samples but the
    // second and third from either end (reference_table.cpp).
    std::size_t pieces() const { return pieces_.size(); }

    // X and Y with their first three derivatives at t in [first(), last()]. Outside, the end
    // pieces' polynomials continue: the caller refuses times outside the table. Const, without
    // allocation or shared scratch, so that many threads may read one table; a binary search over
    // the pieces and two quintics (35 ns a call measured on 81 rows, 130 ns on 10,001, at random t).
    void at(double t, std::array<double, 4> &X, std::array<double, 4> &Y) const;

private:
    // One piece of the path, a quintic in u = t - start for each axis: c[m] multiplies u^m.
    struct Piece {
        std::array<double, 6> X, Y;
    };
    ReferenceTable() = default;
    std::size_t piece(double t) const; // the piece that holds t, the nearest end piece outside
    // The spline through the samples (at least kMinRows, times increasing) made into the pieces:
    // empty, or why not.
    std::optional<std::string> fit(const std::vector<double> &t, const std::vector<double> &x, const std::vector<double> &y);

    double first_ = 0, last_ = 0;
    std::vector<double> starts_; // where each piece starts, increasing; starts_[0] == first_
    std::vector<Piece> pieces_;
};

} // namespace tracking
