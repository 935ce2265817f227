/*
 * Turns a scenario's values into text and refuses those that cannot be run. One table of rows ties
 * an option's name, range and group to a function that reaches its number inside a Scenario; the
 * checks, the search by name, the sweep's axes and the `#` lines walk that table, so they agree on
 * names and order. The block parameters' rows are added after the options proper, and the table
 * does not change once built. A refusal comes back as a sentence, empty when there is nothing to
 * refuse. validate() belongs before describe(), which takes five start values and usable poles for
 * granted.
 */
#include "scenario.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "identity.h"
#include "reference_table.h"
#include "tracking.h"

namespace tracking {

// The words double as keys: describe() compares them with Numeric::path to choose which reference
// options to write, so a word changed here must change in the on(...) rows too. lissajous leaves
// the switch for the last return, which also gives the function a value on every way out.
const char *name(PathKind kind)
{
    switch (kind) {
    case PathKind::line: return "line";
    case PathKind::circle: return "circle";
    case PathKind::table: return "table";
    case PathKind::lissajous: break;
    }
    return "lissajous";
}

// Fifteen digits keep a typed 0.1 as 0.1. The sum 0.1 + 0.2 prints as 0.3 at fifteen, which reads
// back as another double, so it is printed again at seventeen, as 0.30000000000000004; seventeen
// digits are enough for every finite double.
std::string roundTripText(double v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.15g", v);
    // NaN differs from itself, so without the isnan test it would look like a failed round trip.
    if (std::strtod(b, nullptr) != v && !std::isnan(v)) std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

namespace {

// The sign is written apart from the size because roundTripText() puts no plus before a positive
// number: real -1 and imaginary 2 give -1+2i. A real pole has no imaginary part in its text.
std::string poleText(const std::complex<double> &p)
{
    std::string text = roundTripText(p.real());
    if (p.imag() != 0) text += (p.imag() > 0 ? "+" : "-") + roundTripText(std::abs(p.imag())) + "i";
    return text;
}

} // namespace

// On a refusal the result is a default Gains, which holds 6, 12 and 8 and looks like a real
// answer, so a caller must go by *error and not by the numbers. error must point to a string.
Gains gainsOf(const Poles &p, std::string *error)
{
    // Cleared first, so that a string used for an earlier call does not pass for a refusal of
    // these poles.
    error->clear();
    for (const std::complex<double> &q : p) {
        // Tested before the sign: a real part of minus infinity would pass as being in the left
        // half-plane and give infinite gains.
        if (!std::isfinite(q.real()) || !std::isfinite(q.imag())) {
            *error = "the poles must be finite, not " + polesText(p);
            return {};
        }
        // Zero is refused with the positive values: an error on the imaginary axis would stay as
        // it is or swing without dying out.
        if (!(q.real() < 0)) {
            *error = "the pole " + poleText(q) + " is not in the left half-plane: the error would not decay";
            return {};
        }
    }
    // The polynomial (s - p1)(s - p2)(s - p3) = s^3 + k2 s^2 + k1 s + k0. All three real: summed and
    // multiplied as they come, so that -2, -2, -2 gives 6, 12 and 8 exactly. A complex pair a +- bi
    // with the real c: (s^2 - 2a s + a^2 + b^2)(s - c).
    int complexAt = -1;
    // The first pole with an imaginary part settles which formula is used; -1 left in complexAt
    // means that there is none.
    for (int i = 0; i < 3; ++i) {
        if (p[i].imag() != 0) {
            complexAt = i;
            break;
        }
    }
    if (complexAt < 0) {
        const double a = p[0].real(), b = p[1].real(), c = p[2].real();
        // For -1, -2 and -3 the sum is -6, the products of pairs are 2, 3 and 6, and the product
        // of the three is -6, so k2, k1 and k0 are 6, 11 and 6.
        return {-(a + b + c), a * b + a * c + b * c, -(a * b * c)};
    }
    // The three indices add up to 3, so the third follows from the other two: complexAt 0 gives
    // other 1 and real 2, complexAt 1 gives other 2 and real 0.
    const int other = complexAt + 1, real = 3 - complexAt - other;
    // complexAt > 1 must stay the first test: with complexAt 2, other would be 3, past the end of
    // p, and the short circuit keeps it from being read.
    if (complexAt > 1 || p[other] != std::conj(p[complexAt]) || p[real].imag() != 0) {
        *error = "the poles " + polesText(p) + " are not real or a complex pair with its conjugate: the gains would not be real";
        return {};
    }
    // For -1+2i, -1-2i and -3: a is -1, b is 2, c is -3 and r2 is 5, so k2 = 2 + 3 = 5, k1 = 5 + 6
    // = 11 and k0 = 15. b enters only squared, so it does not matter which of the pair comes
    // first.
    const double a = p[complexAt].real(), b = p[complexAt].imag(), c = p[real].real(), r2 = a * a + b * b;
    return {-2 * a - c, r2 + 2 * a * c, -c * r2};
}

const char *helpGroup(Group group)
{
    switch (group) {
    case Group::vehicle: return "Vehicle";
    case Group::reference: return "Reference";
    case Group::controller: return "Controller";
    case Group::limits: return "Actuator limits";
    case Group::judged: return "What is judged";
    case Group::solver: break;
    }
    return "Solver";
}

// Unlike helpGroup()'s headings, these words go into the files through describe(), as in "#
// limits:". Changing one changes the text of the files written from then on.
const char *lineLabel(Group group)
{
    switch (group) {
    case Group::vehicle: return "vehicle";
    case Group::reference: return "reference";
    case Group::controller: return "controller";
    case Group::limits: return "limits";
    case Group::judged: return "judged";
    case Group::solver: break;
    }
    return "solver";
}

// Works on the number alone: the words plant and none have already become NaN and +infinity by the
// time a value gets here. The conditions are put so that NaN fails them, as it makes every
// comparison used here false.
std::string check(const Numeric &n, double v)
{
    // Must come before the switch, where Takes::positive would refuse the NaN that stands for the
    // plant's value.
    if (n.word == Word::plant && std::isnan(v)) return ""; // the plant's value
    const std::string option = std::string("--") + n.name, value = roundTripText(v);
    switch (n.takes) {
    case Takes::finite:
        if (std::isfinite(v)) return "";
        return option + " must be a finite number, not " + value;
    // A row with the word none asks only for v > 0, which lets +infinity through; without that
    // word infinity is refused, so --max-force may be infinite and --jzz may not.
    case Takes::positive:
        // A limit's none is +infinity.
        if (n.word == Word::none) return v > 0 ? "" : option + " must be a positive number (or none), not " + value;
        if (std::isfinite(v) && v > 0) return "";
        return option + " must be a positive finite number, not " + value;
    case Takes::fromZero:
        if (std::isfinite(v) && v >= 0) return "";
        return option + " must be a finite number" + (std::string(n.unit) == "s" ? " of seconds" : "") + " from 0, not " + value;
    // Two refusals with different advice: -1 is told that it must be positive, while 1e-17,
    // positive but below the least tolerance, is told the range.
    case Takes::tolerance:
        if (!(std::isfinite(v) && v > 0)) return option + " must be a positive finite number, not " + value;
        if (v >= kLeastTolerance && v <= 1) return "";
        return option + " must be from " + roundTripText(kLeastTolerance) + " (a double's rounding) to 1, not " + value;
    // The count stays a double throughout, so a fraction such as 2.5 has to be caught by comparing
    // it with its floor.
    case Takes::wholeSteps:
        if (v >= 1 && v <= kMaxSteps && v == std::floor(v)) return "";
        return option + " must be a whole number from 1 to " + roundTripText(kMaxSteps) + ", not " + value;
    case Takes::onOff:
        if (v == 0 || v == 1) return "";
        return option + " takes on or off, not " + value;
    }
    return "";
}

// A window that starts exactly at the end is refused too, as it has no length. validate() does not
// make this test, so a scenario may pass there and still leave nothing to judge.
std::string windowWithin(const Scenario &o)
{
    if (o.window < o.endTime) return "";
    return "--end " + roundTripText(o.endTime) + " leaves no time in the tracking window, which starts at --window " +
           roundTripText(o.window) + " s: give a later --end or an earlier --window";
}

// Stops at the first refusal. The order carries weight: the later steps divide by and compare with
// values that the earlier ones have found to be finite and in range.
std::string validate(const Scenario &o)
{
    // The size comes first because the rows theta0 to omega0 index x0[0] to x0[4] without a check
    // of their own.
    if (o.x0.size() != 5) return "--x0 takes five values (heading, X, Y, speed, yaw rate), not " + std::to_string(o.x0.size());
    for (std::size_t i = 0; i < o.x0.size(); ++i) {
        if (!std::isfinite(o.x0[i])) return "--x0 value " + std::to_string(i + 1) + " must be finite, not " + roundTripText(o.x0[i]);
    }
    // The rows of the references not in use are checked as well: a --circle-radius of -1 is
    // refused even when the path is a line. Besides the parts of --x0, the skip below passes over
    // the block parameters' rows, whose option is false too.
    for (const Numeric &n : numerics()) {
        if (!n.option) continue; // the parts of --x0, checked above
        if (std::string wrong = check(n, n.get(o)); !wrong.empty()) return wrong;
    }
    const Path &r = o.reference;
    // Only the reason is wanted here; the gains are dropped, and describe() works them out again
    // from the same poles.
    for (int axis = 0; axis < 2; ++axis) {
        std::string why;
        gainsOf(o.poles[static_cast<std::size_t>(axis)], &why);
        if (!why.empty()) return std::string(axis == 0 ? "--poles-x" : "--poles-y") + ": " + why;
    }
    // Both ends count as covered: a table from 0 to 40 serves an --end of 40, and one that starts
    // at 0.01 does not.
    if (r.kind == PathKind::table) {
        if (!r.samples) return "--reference table needs the table's file: --table FILE";
        // The run is from 0 to the end time; a table is not extrapolated.
        if (!(r.samples->first() <= 0 && r.samples->last() >= o.endTime)) {
            return "--table " + r.table + " covers t = " + roundTripText(r.samples->first()) + " to " + roundTripText(r.samples->last()) +
                   " s, and the run's 0 to --end " + roundTripText(o.endTime) + " s must lie within it (a table is not extrapolated)";
        }
    }
    // The defaults give 40 / 0.05 + 1 = 801 rows. The step has been found positive above, so this
    // does not divide by zero, and in a double a tiny step gives a huge or infinite count where an
    // integer would overflow.
    const double rows = o.endTime / o.outputStep + 1;
    if (!(rows <= kMaxRows)) {
        return "--step " + roundTripText(o.outputStep) + " with --end " + roundTripText(o.endTime) + " asks for " + roundTripText(std::ceil(rows)) +
               " rows; at most " + roundTripText(kMaxRows) + " are written";
    }
    return "";
}

namespace {

// A row's field is a lambda without captures, held as a plain function pointer; it returns a
// reference, so the same row both reads and sets its number in whatever Scenario it is handed.
// Names must be unique, since numeric() stops at the first match. A row that gives nothing after
// its group takes a finite number and no word.
const std::vector<Numeric> &numericOptions()
{
    using S = Scenario;
    using enum Group;
    using enum Takes;
    // What sets a row apart from most: a part of --x0; a reference's parameter; a newer option,
    // written in the `#` lines only where set; the first of its `#` line; a single run's only.
    auto part = [](Numeric n) { return n.option = false, n; };
    // These helpers change one member of their own copy of the row and return it, so they can be
    // wrapped around a row inside the list. path is kept as a pointer, so it must be text that
    // outlives the table, as a literal does.
    auto on = [](const char *path, Numeric n) { return n.path = path, n; };
    auto newer = [](Numeric n) { return n.alwaysWritten = false, n; };
    auto first = [](Numeric n) { return n.place = -1, n; };
    auto single = [](Numeric n) { return n.swept = false, n; };
    // In the help's order; a group's rows are written in its `#` line in this order too, but where
    // a row's place says otherwise.
    static const std::vector<Numeric> all = {
        part({"theta0", "rad", "initial heading (of --x0)", [](S &s) -> double & { return s.x0[0]; }, vehicle}),
        part({"X0", "m", "initial X (of --x0)", [](S &s) -> double & { return s.x0[1]; }, vehicle}),
        part({"Y0", "m", "initial Y (of --x0)", [](S &s) -> double & { return s.x0[2]; }, vehicle}),
        part({"v0", "m/s", "initial speed (of --x0)", [](S &s) -> double & { return s.x0[3]; }, vehicle}),
        part({"omega0", "rad/s", "initial yaw rate (of --x0)", [](S &s) -> double & { return s.x0[4]; }, vehicle}),
        {"jzz", "kg m^2", "the plant's yaw moment of inertia", [](S &s) -> double & { return s.Jzz; }, vehicle, positive},
        // The mass before the inertia in the `#` line, as the files have always had it.
        first({"m1", "kg", "the plant's mass", [](S &s) -> double & { return s.m1; }, vehicle, positive}),
        on("lissajous", {"x-amplitude", "m", "lissajous: amplitude of Xr", [](S &s) -> double & { return s.reference.amplitude[0]; }, reference}),
        on("lissajous", {"x-frequency", "rad/s", "lissajous: angular frequency of Xr", [](S &s) -> double & { return s.reference.frequency[0]; },
                         reference}),
        on("lissajous", {"x-phase", "rad", "lissajous: phase of Xr", [](S &s) -> double & { return s.reference.phase[0]; }, reference}),
        on("lissajous", {"y-amplitude", "m", "lissajous: amplitude of Yr", [](S &s) -> double & { return s.reference.amplitude[1]; }, reference}),
        on("lissajous", {"y-frequency", "rad/s", "lissajous: angular frequency of Yr", [](S &s) -> double & { return s.reference.frequency[1]; },
                         reference}),
        on("lissajous", {"y-phase", "rad", "lissajous: phase of Yr", [](S &s) -> double & { return s.reference.phase[1]; }, reference}),
        on("line", {"line-x", "m", "line: X at t = 0", [](S &s) -> double & { return s.reference.start[0]; }, reference}),
        on("line", {"line-y", "m", "line: Y at t = 0", [](S &s) -> double & { return s.reference.start[1]; }, reference}),
        on("line", {"line-heading", "rad", "line: direction, from the X axis", [](S &s) -> double & { return s.reference.heading; }, reference}),
        on("line", {"line-speed", "m/s", "line: speed along it", [](S &s) -> double & { return s.reference.speed; }, reference}),
        on("circle", {"circle-x", "m", "circle: X of the centre", [](S &s) -> double & { return s.reference.centre[0]; }, reference}),
        on("circle", {"circle-y", "m", "circle: Y of the centre", [](S &s) -> double & { return s.reference.centre[1]; }, reference}),
        on("circle", {"circle-radius", "m", "circle: radius (the path starts at angle 0, east of the centre)",
                      [](S &s) -> double & { return s.reference.radius; }, reference, positive}),
        on("circle", {"circle-rate", "rad/s", "circle: angular speed, positive anticlockwise", [](S &s) -> double & { return s.reference.rate; },
                      reference}),
        {"controller-mass", "kg", "the mass the controller assumes (plant: --m1)", [](S &s) -> double & { return s.controllerMass; },
         controller, positive, Word::plant},
        {"controller-inertia", "kg m^2", "the inertia the controller assumes (plant: --jzz)",
         [](S &s) -> double & { return s.controllerInertia; }, controller, positive, Word::plant},
        newer({"a0", "m/s^2", "the controller's acceleration state a at t = 0 (the force starts at --controller-mass a0)",
               [](S &s) -> double & { return s.initialAcceleration; }, controller}),
        {"max-force", "N", "the largest |force| the actuator gives (none: no limit)", [](S &s) -> double & { return s.maxForce; },
         limits, positive, Word::none},
        {"max-torque", "N m", "the largest |torque| the actuator gives (none: no limit)", [](S &s) -> double & { return s.maxTorque; },
         limits, positive, Word::none},
        newer({"anti-windup", "",
               "on: while the force is at its limit, the acceleration state a does not integrate further beyond it "
               "(conditional integration; the torque has no state to wind up); off: a integrates as without a limit",
               [](S &s) -> double & { return s.antiWindup; }, limits, onOff}),
        {"threshold", "m", "a run tracks when its largest position error in the window is below this",
         [](S &s) -> double & { return s.threshold; }, judged, positive},
        {"window", "s", "the figures of the error are taken from this time to --end", [](S &s) -> double & { return s.window; },
         judged, fromZero},
        {"rtol", "", "relative tolerance of the solver", [](S &s) -> double & { return s.relTol; }, solver, tolerance},
        {"atol", "", "absolute tolerance of the solver", [](S &s) -> double & { return s.absTol; }, solver, positive},
        {"end", "s", "end time (the last row is at this time)", [](S &s) -> double & { return s.endTime; }, solver, positive},
        single({"step", "s", "time between output rows (a single run's only)", [](S &s) -> double & { return s.outputStep; }, solver,
                positive}),
        {"max-steps", "", "the most solver steps a run may take; a run that needs more stops",
         [](S &s) -> double & { return s.maxSteps; }, solver, wholeSteps},
    };
    return all;
}

// The K-th parameter (from 1) of a path's block, where a sweep's axis sets it: its one number when
// it is one, else a place nothing reads (blockParamAxis refuses such an axis).
template <std::size_t Path, std::size_t K>
double &blockParam(Scenario &s)
{
    // Path and K are template arguments because Numeric::field is a plain function pointer and
    // cannot carry them: each pair makes a function of its own.
    std::vector<BlockParam> &p = s.pathBlocks[Path].params;
    // The count is tested before p[K - 1] is read. With two parameters given, K = 3 ends at
    // noBlockParam, and so does a parameter that holds several values; the caller still gets a
    // reference it can write to.
    if (!s.pathBlocks[Path].given() || p.size() < K || p[K - 1].values.size() != 1) return s.noBlockParam;
    return p[K - 1].values[0];
}

// Adds one row per K in rising order, by a fold over the comma. The group matters although the
// rows are not options: describe() builds --x0 from the vehicle rows whose option is false, so
// these rows put there would turn up among the start values.
template <std::size_t Path, std::size_t... K>
void addBlockParams(std::vector<Numeric> &all, std::index_sequence<K...>)
{
    // Numeric keeps only a pointer to its name, so the strings must live as long as the table:
    // hence static, with one array for each instance of the template. Path 0 and K = 0 give
    // force-block-param1.
    static const std::string names[] = {std::string(kPathNames[Path]) + "-block-param" + std::to_string(K + 1)...};
    // Not an option of its own (the block's parameters are given as --force-block-param ...) and in
    // no `#` line of its group (the block's own line names its parameters): an axis alone.
    (all.push_back({names[K].c_str(), "", "a parameter of the path's block (a sweep's axis)", &blockParam<Path, K + 1>, Group::limits,
                    Takes::finite, Word::noWord, nullptr, false}),
     ...);
}

const std::vector<Numeric> &withBlockParams()
{
    // Built in full by the lambda before anyone sees it, on a copy of the options' rows. Later
    // additions could move the rows and leave the pointers from numeric() dangling.
    static const std::vector<Numeric> all = [] {
        std::vector<Numeric> v = numericOptions();
        // The path's index is a template argument, so the two paths take two calls rather than a
        // loop.
        addBlockParams<0>(v, std::make_index_sequence<kVariedBlockParams>{});
        addBlockParams<1>(v, std::make_index_sequence<kVariedBlockParams>{});
        return v;
    }();
    return all;
}

} // namespace

const std::vector<Numeric> &numerics() { return withBlockParams(); }

// Makes the same tests as blockParam(), in the same order, and says which one failed. The two must
// stay in step: an axis let through here that blockParam() turns away would vary noBlockParam, and
// the runs would not differ.
std::string blockParamAxis(const std::string &name, const Scenario &s)
{
    for (std::size_t path = 0; path < 2; ++path) {
        const std::string prefix = std::string(kPathNames[path]) + "-block-param";
        // Only the names numerics() has (one digit, 1 to kVariedBlockParams); any other is no axis,
        // which the grid's checks say.
        if (name.rfind(prefix, 0) != 0 || !numeric(name)) continue;
        // In force-block-param3 the prefix is 17 characters long, so the character at index 17 is
        // the 3 and k is 3. The lookup above has made sure that there is a digit, and one digit is
        // enough while kVariedBlockParams is below 10.
        const std::size_t k = static_cast<std::size_t>(name[prefix.size()] - '0');
        const PathBlock &b = s.pathBlocks[path];
        if (!b.given()) return "--vary " + name + ": no --" + kPathNames[path] + "-block is given";
        if (b.params.size() < k) {
            return "--vary " + name + ": " + b.file + " is given " + std::to_string(b.params.size()) + " parameters";
        }
        if (b.params[k - 1].values.size() != 1) {
            return "--vary " + name + ": parameter " + std::to_string(k) + " of " + b.file + " is " + blockParamText(b.params[k - 1]) +
                   ", not one number";
        }
    }
    return "";
}

// nullptr has two meanings: the name is unknown, or its option belongs to no one reference. A
// caller that must tell them apart asks numeric() as well.
const char *pathOf(const std::string &name)
{
    const Numeric *n = numeric(name);
    return n ? n->path : nullptr;
}

// The match is exact, with case and without the leading dashes: X0 is found, x0 and --X0 are not.
// The pointer is into the shared table and is not the caller's to free.
const Numeric *numeric(const std::string &name)
{
    for (const Numeric &n : numerics()) {
        if (name == n.name) return &n;
    }
    return nullptr;
}

// Goes by swept and not by option, so the parts of --x0 and the block parameters are listed
// although they are no options, and step is left out.
std::string sweptNames()
{
    std::string names;
    for (const Numeric &n : numerics()) {
        if (n.swept) names += (names.empty() ? "" : ", ") + std::string(n.name);
    }
    return names;
}

namespace {

// The edits of one character (insert, delete, replace, or swap two neighbours) that make a of b.
std::size_t editDistance(const std::string &a, const std::string &b)
{
    // d[i][j] is the distance between the first i characters of a and the first j of b. Against an
    // empty string it is the other's length, which fills the first row and column that the loops
    // below start from.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // In order: drop a's character, add b's, or go on from both, at no cost where they are
            // equal and at one where they differ.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // Two neighbours swapped count as one edit and not as two replacements: "wnidow" is 1
            // from "window". The tests of i and j keep the indices two back from going below zero.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

} // namespace

// The limit starts one above the largest distance allowed: the nine characters of "max-froce"
// allow 3 edits, so best starts at 4. A name of one to five characters allows 1.
std::string nearest(const std::string &name, const std::vector<std::string> &names)
{
    // Near: at most a third of the name's characters wrong, and at least one.
    std::size_t best = std::max<std::size_t>(1, name.size() / 3) + 1;
    std::string found;
    for (const std::string &n : names) {
        // Strictly less, so of two names equally near the earlier in the list is kept.
        if (const std::size_t d = editDistance(name, n); d < best) {
            best = d;
            found = n;
        }
    }
    return found;
}

// The inverse of reading an option: the words are tried first, since NaN and infinity would
// otherwise print as numbers. A value its row would refuse still gets a text, as an on-or-off
// option at 0.5 prints 0.5.
std::string optionText(const Numeric &n, const Scenario &s)
{
    const double v = n.get(s);
    if (n.word == Word::plant && std::isnan(v)) return "plant";
    if (n.word == Word::none && std::isinf(v) && v > 0) return "none";
    if (n.takes == Takes::onOff && (v == 0 || v == 1)) return v == 1 ? "on" : "off";
    // The bound of 1e15 keeps the digits within b: %.0f writes a number out in full, and a large
    // double can have over 300 digits.
    if (n.takes == Takes::wholeSteps && v == std::floor(v) && std::abs(v) < 1e15) {
        char b[32];
        std::snprintf(b, sizeof b, "%.0f", v);
        return b;
    }
    return roundTripText(v);
}

// The poles keep their given order, with commas and no spaces: -1+2i,-1-2i,-3.
std::string polesText(const Poles &poles)
{
    std::string text;
    for (const std::complex<double> &p : poles) {
        text += (text.empty() ? "" : ",") + poleText(p);
    }
    return text;
}

// Where the automatic choice runs its method tighter than asked, the tolerances it ran at.
std::string ranTighter(const Scenario &s, const Choice &c)
{
    // An exact comparison: a factor even slightly off 1 has its tolerances written out.
    if (c.tighter == 1.0) return "";
    return " (run at --rtol " + roundTripText(ranTolerance(s.relTol, c)) + " --atol " + roundTripText(ranTolerance(s.absTol, c)) + ")";
}

// Gathers the pieces first and joins them in the one return at the end, which fixes the order of
// the lines. A name in varied that matches no row is passed over without a word.
std::string describe(const Scenario &s, const std::vector<std::string> &varied, bool withStep)
{
    // Taken once, so that the method and the tolerances on the solver line come from the same
    // choice.
    const Choice c = choice(s);
    auto isVaried = [&](const std::string &name) {
        for (const std::string &v : varied) {
            if (v == name) return true;
        }
        return false;
    };
    auto value = [&](const Numeric &n) { return isVaried(n.name) ? std::string("varied") : optionText(n, s); };
    static const Scenario defaults;
    // A group's options as its `#` line gives them: --NAME VALUE each, in their places; those of
    // another reference than the run's, the step where it is not wanted, and a newer option at its
    // default, left out.
    auto options = [&](Group group) {
        std::vector<const Numeric *> rows;
        for (const Numeric &n : numerics()) {
            // n.path is compared as text because the two words come from different literals, whose
            // addresses need not be equal. Rows without a path pass for any reference.
            if (n.group != group || !n.option || (n.path && n.path != std::string(name(s.reference.kind)))) continue;
            if (!withStep && std::string(n.name) == "step") continue;
            // Compared as text and not as numbers, so that two NaN values, such as the default
            // controller-mass, count as equal.
            const bool atDefault = optionText(n, s) == optionText(n, defaults);
            // A newer option that is varied is written even if the base scenario has it at its
            // default, since the runs of the sweep will not.
            if (!n.alwaysWritten && atDefault && !isVaried(n.name)) continue;
            rows.push_back(&n);
        }
        // Stable, so rows with the same place keep the table's order: m1 at -1 moves ahead of jzz,
        // and the rest stay as listed.
        std::stable_sort(rows.begin(), rows.end(), [](const Numeric *a, const Numeric *b) { return a->place < b->place; });
        std::string text;
        for (const Numeric *n : rows) text += std::string(" --") + n->name + " " + value(*n);
        return text;
    };
    auto line = [](Group group) { return std::string("# ") + lineLabel(group) + ":"; };
    std::string x0;
    for (const Numeric &n : numerics()) {
        // The five parts share one option, so a varied one shows its own name and not the word
        // varied: with v0 varied, the fourth value reads v0. The table lists the parts in x0's
        // order, which this line relies on.
        if (n.group == Group::vehicle && !n.option) x0 += (x0.empty() ? "" : ",") + (isVaried(n.name) ? std::string(n.name) : value(n));
    }
    std::string reference = std::string(" --reference ") + name(s.reference.kind);
    if (s.reference.kind == PathKind::table) {
        // The table by its contents as well as by its name: the same name may hold another table
        // elsewhere or later.
        reference += " --table " + s.reference.table;
        if (s.reference.samples) {
            reference += " (t = " + roundTripText(s.reference.samples->first()) + " to " + roundTripText(s.reference.samples->last()) +
                         " s, SHA-256 " + sweep::fileSha256(s.reference.table) + ")";
        }
    } else {
        // Only for the other kinds: no row of the table has the path "table", so options() would
        // add nothing there.
        reference += options(Group::reference);
    }
    std::string gains;
    for (int axis = 0; axis < 2; ++axis) {
        std::string why;
        // why is not looked at: the poles are taken to have passed validate(). The default poles
        // give "X 6, 12, 8, Y 6, 12, 8".
        const Gains g = gainsOf(s.poles[static_cast<std::size_t>(axis)], &why);
        gains += std::string(axis == 0 ? "X" : ", Y") + " " + roundTripText(g.k2) + ", " + roundTripText(g.k1) + ", " + roundTripText(g.k0);
    }
    // A path's block by its bytes as well as by its name, and each parameter to the bit: parts of a
    // sweep made with other blocks or parameters never pass for one sweep.
    std::string pathBlocks;
    for (std::size_t path = 0; path < 2; ++path) {
        const PathBlock &b = s.pathBlocks[path];
        // A path without a block adds no line at all, not even an empty one. That is why each
        // block's text carries its own line end and the return below adds none after pathBlocks.
        if (!b.given()) continue;
        const std::string option = std::string("--") + kPathNames[path] + "-block";
        pathBlocks += "# " + std::string(kPathNames[path]) + " block: " + option + " " + b.file + " (SHA-256 " + b.sha256 + ")";
        for (std::size_t k = 0; k < b.params.size(); ++k) {
            // Must spell the name as addBlockParams() does, counting from 1, or a varied parameter
            // would be written with its base value. A fifth parameter gets a name that is no axis
            // in the table, so its value is what appears.
            const std::string axis = std::string(kPathNames[path]) + "-block-param" + std::to_string(k + 1);
            pathBlocks += " " + option + "-param " + (isVaried(axis) ? std::string("varied") : blockParamText(b.params[k]));
        }
        pathBlocks += "\n";
    }
    // The method the runs use: an automatic choice is recorded as what it chose.
    return line(Group::vehicle) + " --x0 " + x0 + options(Group::vehicle) + "\n" +
           line(Group::reference) + reference + "\n" +
           line(Group::controller) + " --poles-x " + polesText(s.poles[0]) + " --poles-y " + polesText(s.poles[1]) +
           options(Group::controller) + " (gains k2, k1, k0: " + gains + ")\n" +
           line(Group::limits) + options(Group::limits) + "\n" + pathBlocks +
           line(Group::judged) + options(Group::judged) + "\n" +
           line(Group::solver) + options(Group::solver) + " --method " + name(c.method) + ranTighter(s, c) + "\n";
}

} // namespace tracking
