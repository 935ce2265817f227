// A sweep's file, written and read in this one place: the header (what was run, which part; then
// the column names), one row per grid point, each ending in a check of its bytes, and the end line
// that says the part is complete. The header's lines but the part's are the sweep's identity:
// parts of one sweep have the same. A file is read back to its points, each row checked against
// its grid point and its check, so that resume, join and the counts take kept work one way.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "sweep.h"
#include "tracking.h"

namespace sweep {

// The form of the files: a file of another form is refused by it. Form 2 added each row's check
// and a table's digest; form 3 the run's figures (the judged, largest and RMS error, the settling
// time, the force and torque) in place of the error where the run ended, and the single run's classes.
constexpr int kFileFormat = 3;

// The columns after the axes' values and the class, before the check, in order: each named with its
// unit, and the figure it holds.
struct FigureColumn {
    const char *name;
    double tracking::Figures::*figure;
};
extern const FigureColumn kFigureColumns[12];

// What every row of one sweep is written and checked with: its grid and its identity.
struct Layout {
    Grid grid;
    std::string identity; // the header's lines but the part's, the column names last
    std::string seal;     // the SHA-256 of the identity, in hex: what each row's check starts from
};
Layout layout(const Grid &grid, const tracking::Scenario &base);

// The header of part k of n.
std::string header(const Layout &layout, int k, int n);
// The row of grid point `index` (from 0) as it is written: the axes' values, the run's class and
// figures, the check.
std::string rowText(const Layout &layout, std::size_t index, const Point &point);
std::string endLine(std::size_t points);

// The runs of each Verdict.
struct Counts {
    std::size_t of[4] = {};
    void add(const Point &p) { ++of[static_cast<int>(p.figures.verdict)]; }
};

// What a sweep file holds, read back.
struct Contents {
    std::string error; // why it is not a sweep file of this form; empty when it is one
    Layout layout;     // its grid and identity, from its header
    int k = 0, n = 0;
    std::size_t first = 0, last = 0, total = 0; // its grid points [first, last) of total
    std::string headerText;                     // the header's bytes, the column names last
    std::size_t rowsAt = 0;                     // where the rows start, in bytes
    std::size_t rows = 0;                       // whole lines after the header, before any end line
    std::size_t good = 0;                       // the rows, checked, up to the first that is refused
    Counts counts;                              // their classes
    std::vector<Point> points;                  // their points (by read() alone)
    std::size_t pointsEnd = 0;                  // where the last of those ends, in bytes
    std::string refused;                        // why the row after them is refused; empty when none is
    bool complete = false;                      // the end line follows exactly last - first good rows
};
Contents read(const std::string &text);
// The same, read from the file at `path` one row at a time and its points not kept, so that a file
// of any size is read in the memory of a row: each good row's bytes, newline and all, go to `row`
// in order when it is given. False, with errno, when the file cannot be opened or read.
bool readFrom(const std::string &path, Contents *c, const std::function<void(const std::string &)> &row = {});

// Joins the parts of one sweep, given in any order, into the whole sweep's text (the same as a
// sweep run whole): empty error, or a message that names the missing, duplicated, incomplete or
// foreign part, or the part and row refused, and no text.
struct Joined {
    std::string error, text;
    Counts counts;
    bool writeFailed = false; // a write given to join() answered false
};
Joined join(const std::vector<std::string> &paths);
// The same, the whole sweep's bytes given to `write` in order once every part is checked (so that
// nothing is written for parts that are not one sweep), and no text kept. A false from `write`
// stops the join: writeFailed.
Joined join(const std::vector<std::string> &paths, const std::function<bool(const std::string &)> &write);

} // namespace sweep
