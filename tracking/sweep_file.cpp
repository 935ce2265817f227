#include "sweep_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>

#include <stdio.h>

#include "identity.h"
#include "tool_io.h"

#ifndef TRACKING_VERSION
#error "TRACKING_VERSION is the tool's version, recorded in every sweep file"
#endif

namespace sweep {

using tracking::Figures;
const FigureColumn kFigureColumns[12] = {
    {"failure_time_s", &Figures::failureTime},
    {"judged_error_m", &Figures::judgedError},
    {"max_error_m", &Figures::maxError},
    {"rms_error_m", &Figures::rmsError},
    {"settling_time_s", &Figures::settlingTime},
    {"min_speed_m_per_s", &Figures::minSpeed},
    {"peak_force_command_N", &Figures::peakForceCommand},
    {"peak_force_N", &Figures::peakForce},
    {"peak_torque_command_N_m", &Figures::peakTorqueCommand},
    {"peak_torque_N_m", &Figures::peakTorque},
    {"force_limit_time_s", &Figures::forceLimited},
    {"torque_limit_time_s", &Figures::torqueLimited},
};

namespace {

using tracking::roundTripText;

const char kPartLine[] = "# part %d/%d: points %zu to %zu of %zu\n";
const char kEndLine[] = "# complete: %zu points\n";
const char kFirstLine[] = "# tracking sweep ";
const char kFiguresLine[] =
    "taken at the run's start and at every step of the solver; the position error is the distance to the reference point, "
    "sqrt(ex^2 + ey^2); judged_error_m and rms_error_m (by the trapezoid over the steps) are over the window, max_error_m "
    "over the whole run; settling_time_s is where the error last falls below the threshold (nan: it does not); the force "
    "and torque are the largest |value| commanded and applied, and the time each limit acts (the steps whose end finds it "
    "there, counted whole); nan where a figure has no value (no state in the window, no failure)";
constexpr std::size_t kCheckDigits = 16;

// The columns after the axes' values: the figures, then the check.
std::string columnsAfterAxes()
{
    std::string names = "class,";
    for (const FigureColumn &c : kFigureColumns) names += std::string(c.name) + ",";
    return names + "check\n";
}

std::string gridLine(const Grid &g)
{
    std::string grid;
    for (std::size_t i = 0; i < g.axes.size(); ++i) {
        const Axis &a = g.axes[i];
        grid += (i ? ", " : "") + a.name + " from " + roundTripText(a.from) + (periodic(a) ? " up to " : " to ") + roundTripText(a.to) +
                (periodic(a) ? " (not included)" : "") + " in " + std::to_string(a.count) + (a.count == 1 ? " point" : " points");
    }
    return "# grid: " + grid + (g.axes.size() == 2 ? ", the first outer" : "") + "\n";
}

std::vector<std::string> split(const std::string &text, const std::string &at)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t to; (to = text.find(at, from)) != std::string::npos; from = to + at.size()) {
        parts.push_back(text.substr(from, to - from));
    }
    parts.push_back(text.substr(from));
    return parts;
}

// The grid of a header's grid line: its axes' names, ends and counts; false when the line is not
// one this tool writes (it is written back from the grid read and compared).
bool parseGrid(const std::string &line, Grid *grid)
{
    grid->axes.clear();
    for (const std::string &piece : split(line.substr(8, line.size() - 9), ", ")) {
        // NAME from FROM [up ]to TO[ (not included)] in COUNT point[s]
        const std::vector<std::string> words = split(piece, " ");
        const auto to = std::find(words.begin(), words.end(), "to"), in = std::find(words.begin(), words.end(), "in");
        if (words.size() < 7 || words[1] != "from" || to == words.end() || to + 1 >= in || in + 1 == words.end()) continue;
        const int count = std::atoi((in + 1)->c_str());
        if (count < 1 || count > 10000 || grid->axes.size() == 2) return false;
        grid->axes.push_back({words[0], std::strtod(words[2].c_str(), nullptr), std::strtod((to + 1)->c_str(), nullptr), count});
    }
    return !grid->axes.empty() && gridLine(*grid) == line;
}

// The check of a row of grid point `index`: `prefix` is the row up to its check.
std::string checkOf(const Layout &layout, std::size_t index, const std::string &prefix)
{
    return sha256(layout.seal + "," + std::to_string(index + 1) + "," + prefix).substr(0, kCheckDigits);
}

std::string rowPrefix(const Layout &layout, const Point &p)
{
    auto number = [](double v) {
        char b[32];
        std::snprintf(b, sizeof b, "%.17g,", v);
        return std::string(b);
    };
    std::string row = layout.grid.axes.size() == 2 ? number(p.at[0]) : "";
    row += number(p.at[layout.grid.axes.size() - 1]) + name(p.figures.verdict) + ",";
    for (const FigureColumn &c : kFigureColumns) row += number(p.figures.*c.figure);
    return row;
}

bool parseNumber(const std::string &field, double *value)
{
    char *end = nullptr;
    *value = std::strtod(field.c_str(), &end);
    return !field.empty() && *end == '\0';
}

// The point of a row's fields, read as written: false when a field is not what the tool writes.
bool parseRow(const std::string &row, std::size_t axes, Point *p)
{
    std::vector<std::string> fields;
    for (std::size_t from = 0, to; from <= row.size(); from = to + 1) {
        to = std::min(row.find(',', from), row.size());
        fields.push_back(row.substr(from, to - from));
    }
    constexpr std::size_t figures = std::size(kFigureColumns);
    if (fields.size() != axes + 2 + figures) return false;
    p->at = {NAN, NAN};
    for (std::size_t i = 0; i < axes; ++i) {
        if (!parseNumber(fields[i], &p->at[i])) return false;
    }
    bool named = false;
    for (Verdict o : {Verdict::tracks, Verdict::singular, Verdict::stalled, Verdict::doesNotTrack}) {
        if (fields[axes] == name(o)) p->figures.verdict = o, named = true;
    }
    for (std::size_t i = 0; i < figures; ++i) {
        if (!parseNumber(fields[axes + 1 + i], &(p->figures.*kFigureColumns[i].figure))) return false;
    }
    p->figures.judged = !std::isnan(p->figures.judgedError);
    return named;
}

// Why the row `line` (without its newline), the file's row `row` (from 0), is not grid point
// `index`'s as this tool writes it, or empty when it is.
std::string refusal(const Layout &layout, std::size_t row, std::size_t index, const std::string &line, Point *p)
{
    const std::string named = "its row " + std::to_string(row + 1);
    double first, second;
    point(layout.grid, index, &first, &second);
    const bool axes = parseRow(line, layout.grid.axes.size(), p) && std::memcmp(&p->at[0], &first, sizeof first) == 0 &&
                      (layout.grid.axes.size() == 1 || std::memcmp(&p->at[1], &second, sizeof second) == 0);
    if (!axes) return named + " is not grid point " + std::to_string(index + 1) + "'s";
    // The figures written back as read, then the check of those bytes: a figure that reads as
    // another number, or as the same in other digits, differs from what was written.
    const std::string prefix = rowPrefix(layout, *p);
    if (line.size() != prefix.size() + kCheckDigits || line.compare(0, prefix.size(), prefix) != 0 ||
        line.compare(prefix.size(), std::string::npos, checkOf(layout, index, prefix)) != 0) {
        return named + " fails its check (a byte of it is not as written)";
    }
    return "";
}

// The file's format from its first line: the tools before format 2 wrote none.
int formatOf(const std::string &firstLine)
{
    const std::size_t at = firstLine.find(", file format ");
    return at == std::string::npos || at > firstLine.find(':') ? 1 : std::atoi(firstLine.c_str() + at + 14);
}

// The bytes of a file one line at a time into *line, each with its newline but the last, which
// may lack one: false at the end.
using Lines = std::function<bool(std::string *line)>;

// The header from `next` into *c: its identity, part, grid and bytes; false, with c->error, when it
// is not a sweep file of this format.
bool readHeader(const Lines &next, Contents *c)
{
    auto refuse = [c](const std::string &why) {
        c->error = why;
        return false;
    };
    bool sawPart = false;
    for (std::string columns, line;;) {
        if (!next(&line) || line.back() != '\n') return refuse("it ends inside its header");
        c->headerText += line;
        char rest = 0;
        if (line[0] != '#') {
            c->layout.identity += line;
            columns = line;
        } else if (std::sscanf(line.c_str(), "# part %d/%d: points %zu to %zu of %zu%c", &c->k, &c->n, &c->first, &c->last,
                               &c->total, &rest) == 6 &&
                   rest == '\n') {
            if (sawPart) return refuse("its header names two parts");
            sawPart = true;
            c->first -= c->first > 0 ? 1 : 0;
            continue;
        } else {
            c->layout.identity += line;
            const bool gridLine = line.rfind("# grid: ", 0) == 0;
            if (gridLine && !parseGrid(line, &c->layout.grid)) return refuse("its grid line is not this tool's");
            continue;
        }
        const std::string &id = c->layout.identity;
        if (!sawPart || id.rfind(kFirstLine, 0) != 0) return refuse("it is not a sweep file of this tool");
        if (const int format = formatOf(id.substr(0, id.find('\n'))); format != kFileFormat) {
            return refuse("it is a sweep file of format " + std::to_string(format) +
                          (format < kFileFormat ? ", an older tool's" : "") + ", and this tool reads format " +
                          std::to_string(kFileFormat) + " only");
        }
        std::string axes;
        for (const Axis &a : c->layout.grid.axes) axes += a.name + ",";
        if (c->layout.grid.axes.empty() || columns != axes + columnsAfterAxes()) {
            return refuse("its header lacks the column names");
        }
        if (c->total != size(c->layout.grid) || c->first > c->last || c->last > c->total) {
            return refuse("its part line does not fit its grid line");
        }
        c->rowsAt = c->headerText.size();
        c->layout.seal = sha256(id);
        return true;
    }
}

// The header and then the rows up to the end line, each checked until one is refused, one line in
// hand at a time; a row cut short by a stop is not counted. Each good row goes to `row`, newline and
// all, in order.
void readLines(const Lines &next, Contents *c, const std::function<void(const Point &, const std::string &)> &row)
{
    if (!readHeader(next, c)) return;
    c->pointsEnd = c->rowsAt;
    std::size_t at = c->rowsAt;
    for (std::string line, more; next(&line) && line.back() == '\n'; at += line.size()) {
        if (line[0] == '#') {
            c->complete = c->refused.empty() && c->rows == c->last - c->first && line == endLine(c->rows) && !next(&more);
            break;
        }
        if (c->refused.empty() && c->rows < c->last - c->first) {
            Point p{};
            c->refused = refusal(c->layout, c->rows, c->first + c->rows, line.substr(0, line.size() - 1), &p);
            if (c->refused.empty()) {
                ++c->good;
                c->counts.add(p);
                if (row) row(p, line);
                c->pointsEnd = at + line.size();
            }
        }
        ++c->rows;
    }
}

} // namespace

Layout layout(const Grid &g, const tracking::Scenario &b)
{
    // The scenario as its runs have it: no rows, so an automatic method is recorded as what it chose
    // for them.
    tracking::Scenario runs = b;
    runs.rows = false;
    std::string axes, columns;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < g.axes.size(); ++i) {
        const Axis &a = g.axes[i];
        const tracking::Numeric &option = *tracking::numeric(a.name);
        // What the picture labels its axes with: the name and unit, then what it is.
        axes += "# axis " + std::to_string(i + 1) + ": " + a.name + (*option.unit ? std::string(" (") + option.unit + ")" : "") +
                ", " + option.help + "\n";
        columns += a.name + ",";
        names.push_back(a.name);
    }
    Layout l{g, "", ""};
    l.identity = std::string(kFirstLine) + TRACKING_VERSION ", file format " + std::to_string(kFileFormat) +
                 ": the closed loop at each point of the grid, classified\n" + gridLine(g) + axes +
                 tracking::describe(runs, names, false) + "# classes: tracks when the judged error, the largest position error after --window " +
                 roundTripText(b.window) + " s, is below " + roundTripText(b.threshold) +
                 " m; else does not track, or singular (the speed reached 0 or the state stopped being finite) or stalled "
                 "(the solver could go no further) at failure_time_s\n"
                 "# figures: " +
                 kFiguresLine + "\n"
                                "# check: the first " +
                 std::to_string(kCheckDigits) +
                 " hex digits of the SHA-256 of the SHA-256 (in hex) of the header's lines but the part's, a comma, the row's "
                 "grid point (from 1), a comma and the row up to its check\n" +
                 identityLines(b.blocks) + columns + columnsAfterAxes();
    l.seal = sha256(l.identity);
    return l;
}

std::string header(const Layout &layout, int k, int n)
{
    const std::size_t total = size(layout.grid);
    std::size_t first, last;
    part(total, k, n, &first, &last);
    char partLine[128];
    std::snprintf(partLine, sizeof partLine, kPartLine, k, n, first + 1, last, total);
    const std::size_t columns = layout.identity.rfind('\n', layout.identity.size() - 2) + 1;
    return layout.identity.substr(0, columns) + partLine + layout.identity.substr(columns);
}

// The longest row: each number in %.17g at most 24 bytes and its comma, the longest class and its
// comma, the check and the newline; the sweep's window holds rows of kRowBytes.
static_assert((2 + std::size(kFigureColumns)) * 25 + sizeof "does not track," - 1 + kCheckDigits + 1 <= kRowBytes);

std::string rowText(const Layout &layout, std::size_t index, const Point &p)
{
    const std::string prefix = rowPrefix(layout, p);
    return prefix + checkOf(layout, index, prefix) + "\n";
}

std::string endLine(std::size_t points)
{
    char line[64];
    std::snprintf(line, sizeof line, kEndLine, points);
    return line;
}

Contents read(const std::string &text)
{
    Contents c;
    std::size_t at = 0;
    readLines(
        [&](std::string *line) {
            if (at >= text.size()) return false;
            const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
            line->assign(text, at, end - at);
            at = end;
            return true;
        },
        &c, [&](const Point &p, const std::string &) { c.points.push_back(p); });
    return c;
}

bool readFrom(const std::string &path, Contents *c, const std::function<void(const std::string &)> &row)
{
    *c = Contents{};
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char *buffer = nullptr;
    std::size_t capacity = 0;
    readLines(
        [&](std::string *line) {
            const ssize_t n = ::getline(&buffer, &capacity, f);
            if (n <= 0) return false;
            line->assign(buffer, static_cast<std::size_t>(n));
            return true;
        },
        c, [&](const Point &, const std::string &line) {
            if (row) row(line); });
    // Where the lines stopped: the end of the file, or a line that could not be read.
    const bool failed = std::ferror(f) != 0;
    const int error = errno;
    std::free(buffer);
    std::fclose(f);
    errno = error;
    return !failed;
}

namespace {

// Why part `c` (read from `path`) is not one of the sweep of `one` (read from `onePath`), or empty.
std::string notAPartOf(const std::string &path, const Contents &c, const std::string &onePath, const Contents &one)
{
    if (!c.error.empty()) return path + " is not a sweep part: " + c.error;
    if (c.layout.identity != one.layout.identity || c.n != one.n || c.total != one.total) {
        const std::string what = difference(c.layout.identity, one.layout.identity, onePath);
        return path + " is from another sweep than " + onePath + " (" +
               (what.empty() ? "its number of parts or points differs" : what) + ")";
    }
    std::size_t first = 0, last = 0;
    if (c.n >= 1 && c.k >= 1 && c.k <= c.n) part(c.total, c.k, c.n, &first, &last);
    if (c.k < 1 || c.k > c.n || c.first != first || c.last != last) {
        return path + " says it is part " + std::to_string(c.k) + "/" + std::to_string(c.n) +
               " but does not hold that part's points";
    }
    if (!c.refused.empty()) return path + ", part " + std::to_string(c.k) + "/" + std::to_string(c.n) + ": " + c.refused;
    if (!c.complete) {
        return path + " is incomplete: " + std::to_string(c.rows) + " of its " + std::to_string(c.last - c.first) +
               " rows and no end line (still running, stopped, or cut)";
    }
    return "";
}

} // namespace

Joined join(const std::vector<std::string> &paths, const std::function<bool(const std::string &)> &write)
{
    auto refuse = [](std::string message) { return Joined{std::move(message), "", {}}; };
    if (paths.empty()) return refuse("name the parts to join");
    // Each part read and checked row by row, its rows' bytes not kept: the memory is a row's and the
    // parts' headers, whatever their size.
    std::vector<Contents> parts;
    for (const std::string &path : paths) {
        parts.emplace_back();
        if (!readFrom(path, &parts.back())) return refuse("cannot read " + path + ": " + std::strerror(errno));
        if (std::string why = notAPartOf(path, parts.back(), paths[0], parts[0]); !why.empty()) return refuse(why);
    }
    const int n = parts[0].n;
    std::vector<int> byPart(static_cast<std::size_t>(n) + 1, -1);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        int &seen = byPart[static_cast<std::size_t>(parts[i].k)];
        if (seen >= 0) {
            return refuse(paths[static_cast<std::size_t>(seen)] + " and " + paths[i] + " are both part " +
                          std::to_string(parts[i].k) + "/" + std::to_string(n));
        }
        seen = static_cast<int>(i);
    }
    std::string missing;
    for (int k = 1; k <= n; ++k) {
        if (byPart[static_cast<std::size_t>(k)] < 0) {
            missing += (missing.empty() ? "" : ", ") + std::to_string(k) + "/" + std::to_string(n);
        }
    }
    if (!missing.empty()) {
        const bool one = missing.find(',') == std::string::npos;
        return refuse((one ? "part " : "parts ") + missing + (one ? " is" : " are") + " missing");
    }
    // The whole sweep's header is the parts' identity with the part line of 1/1; its rows are the
    // parts' bytes, read again and checked again as they are written: a part changed since its
    // check is refused, not joined.
    Joined joined{"", "", {}};
    bool written = write(header(parts[0].layout, 1, 1));
    for (int k = 1; k <= n && written; ++k) {
        const std::size_t i = static_cast<std::size_t>(byPart[static_cast<std::size_t>(k)]);
        Contents again;
        if (!readFrom(paths[i], &again, [&](const std::string &row) { written = written && write(row); })) {
            return refuse("cannot read " + paths[i] + ": " + std::strerror(errno));
        }
        if (!written) break;
        if (again.headerText != parts[i].headerText || !again.complete || again.good != parts[i].good) {
            return refuse(paths[i] + " changed while it was joined");
        }
        for (int v = 0; v < 4; ++v) joined.counts.of[v] += again.counts.of[v];
    }
    joined.writeFailed = !written || !write(endLine(parts[0].total));
    return joined;
}

Joined join(const std::vector<std::string> &paths)
{
    std::string text;
    Joined joined = join(paths, [&](const std::string &bytes) {
        text += bytes;
        return true;
    });
    if (joined.error.empty()) joined.text = std::move(text);
    return joined;
}

} // namespace sweep
