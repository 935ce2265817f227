// The scenario: everything one run of the tool is made of (the vehicle and where it starts, the path it
// is to follow, the controller, the actuators' limits, what is judged and the solver), in one value
// that the run, the sweep, the files and the pictures all read. Each of its options is read in one
// place (scenario_options.cpp) and written back into every file the tool makes (describe()), so that
// a file says what produced it.
#pragma once

#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "loop_block.h"

namespace tracking {

// The solver: one of Odeint's methods, or the one the run's tolerance and output grid make fastest
// on this model (chosen()).
enum class Method {
    automatic,
    dopri5,
    fehlberg78,
    bulirschStoer,
    adamsBashforthMoulton,
};

// The path the controller is to follow (reference.h gives its position and first three derivatives).
enum class PathKind {
    lissajous,
    line,
    circle,
    table,
};

class ReferenceTable; // reference_table.h

struct Path {
    PathKind kind = PathKind::lissajous;
    // Lissajous: X = amplitude[0] sin(frequency[0] t + phase[0]), Y the same of [1]; the figure of
    // eight Xr = 10 sin(0.2 t), Yr = 5 sin(0.4 t) by default.
    std::array<double, 2> amplitude{10.0, 5.0}, frequency{0.2, 0.4}, phase{0.0, 0.0};
    // Line: from start at t = 0 along heading (rad from the X axis) at speed.
    std::array<double, 2> start{0.0, 0.0};
    double heading = 0.0, speed = 2.5;
    // Circle: about centre at radius, from the angle 0 at the angular speed rate (rad/s, positive
    // anticlockwise).
    std::array<double, 2> centre{0.0, 0.0};
    double radius = 10.0, rate = 0.25;
    // Table: t, X, Y samples from the file `table`, a path whose first three derivatives are
    // continuous between its first and last times (read by the options, shared by the runs).
    std::string table;
    std::shared_ptr<const ReferenceTable> samples;
};
const char *name(PathKind kind);

// The three poles of one axis's error dynamics e''' + k2 e'' + k1 e' + k0 e = 0: real, or a complex
// pair and a real one.
using Poles = std::array<std::complex<double>, 3>;
struct Gains {
    double k2 = 6.0, k1 = 12.0, k0 = 8.0; // all three poles at -2
};
// The gains whose polynomial has these roots; empty *error when they can be had, else why not (a
// complex pole without its conjugate, a pole in the right half-plane or on the axis).
Gains gainsOf(const Poles &poles, std::string *error);

// What --x0's five values are, in their order.
inline constexpr const char *kX0Parts = "heading (rad), X (m), Y (m), speed (m/s), yaw rate (rad/s)";
// A block of the user's own on an actuator path (loop_block.h): its file, its parameters, and the
// SHA-256 of its bytes when the options were read, which the files' lines name it by.
struct PathBlock {
    std::string file; // empty: none, the path as it always was
    std::vector<BlockParam> params;
    std::string sha256;
    bool given() const { return !file.empty(); }
};
// The actuator paths, in the order of PathBlock arrays: the force's, then the torque's.
constexpr const char *kPathNames[2] = {"force", "torque"};
// The most parameters of a path's block that a sweep may vary by name (force-block-param1, ...).
constexpr std::size_t kVariedBlockParams = 4;
static_assert(kVariedBlockParams < 10, "the axes name a parameter by one digit");

struct Scenario {
    std::string blocks = "."; // the folder holding the two 64-bit deliverables
    // The vehicle and its start: heading (rad), X, Y (m), speed (m/s), yaw rate (rad/s).
    std::vector<double> x0 = {0.7853981633974483, 0.0, -1.0, 2.5, 0.0};
    double Jzz = 2500.0, m1 = 1500.0; // the plant's yaw inertia (kg m^2) and mass (kg)
    Path reference;
    // The controller: its poles per axis (X, Y), and the mass and inertia it assumes (NaN: the plant's).
    std::array<Poles, 2> poles{Poles{-2.0, -2.0, -2.0}, Poles{-2.0, -2.0, -2.0}};
    double controllerMass = std::numeric_limits<double>::quiet_NaN();
    double controllerInertia = std::numeric_limits<double>::quiet_NaN();
    // The controller's acceleration state at t = 0 (m/s^2).
    double initialAcceleration = 0.0;
    // The largest |force| (N) and |torque| (N m) the actuators give: none by default.
    double maxForce = std::numeric_limits<double>::infinity();
    double maxTorque = std::numeric_limits<double>::infinity();
    // 1: while the force is at its limit, the acceleration state does not integrate further beyond
    // it (conditional integration); 0: it integrates as without a limit. A number, so that a sweep
    // may vary it.
    double antiWindup = 0.0;
    // What is judged: a run tracks when its largest position error after `window` s is below
    // `threshold` m (the sweep's class, and the single run's summary).
    double threshold = 1e-6, window = 30.0;
    // The solver.
    double relTol = 1e-10, absTol = 1e-10;
    double endTime = 40.0, outputStep = 0.05;
    double maxSteps = 5e7; // the most solver steps the run may take
    Method method = Method::automatic;
    bool recordInputs = false;           // also the force and torque at every output row
    bool rows = true;                    // the rows at the output times are wanted (a sweep needs the figures alone)
    std::array<PathBlock, 2> pathBlocks; // on the force's path and the torque's, between the command and the limit
    // Where a block parameter that is not there as a number is varied to: nothing reads it, and
    // the sweep refuses such an axis before it runs (blockParamAxis).
    double noBlockParam = 0;

    double massAssumed() const { return std::isnan(controllerMass) ? m1 : controllerMass; }
    double inertiaAssumed() const { return std::isnan(controllerInertia) ? Jzz : controllerInertia; }
};
// The most output rows a run may ask for, and the most solver steps it may be given; the relative
// tolerances a run may ask for: no step can be held to less than a double's rounding, and at 1 an
// error as large as the state is allowed.
constexpr double kMaxRows = 5e6;
constexpr double kMaxSteps = 5e7;
constexpr double kLeastTolerance = 2.220446049250313e-16;

// Empty when every value of the scenario can be run, else a message that names the first option
// that cannot and its value.
std::string validate(const Scenario &scenario);

// The numeric options, one row each: the command line's options and their help, their checks,
// the `#` lines and a sweep's axes all come from these rows (numerics()), so that an option is
// added by adding its row (and the Scenario member it sets).
//
// The group an option is listed under in the help, and the `#` line it is written on.
enum class Group { vehicle,
                   reference,
                   controller,
                   limits,
                   judged,
                   solver };
const char *helpGroup(Group group); // "Vehicle", "Reference", ...
const char *lineLabel(Group group); // "vehicle", "reference", ...
// The values an option takes (its check, and the message naming it where a value is not one).
enum class Takes {
    finite,     // any finite number
    positive,   // a positive finite number
    fromZero,   // a finite number from 0
    tolerance,  // a positive number from a double's rounding to 1
    wholeSteps, // a whole number of steps from 1 to kMaxSteps
    onOff,      // on or off (1 or 0, as a sweep's axis gives it)
};
// A word an option takes besides its numbers: none (no limit: +infinity), plant (the plant's value:
// NaN, which no text of a number gives).
enum class Word { noWord,
                  none,
                  plant };

struct Numeric {
    const char *name, *unit, *help;
    double &(*field)(Scenario &);
    Group group;
    Takes takes = Takes::finite;
    Word word = Word::noWord;
    const char *path = nullptr; // the reference whose parameter it is ("lissajous", "line", "circle")
    bool option = true;         // false for the parts of --x0, which a sweep varies by these names
    bool swept = true;          // a sweep's axis may be it (--step is a single run's only)
    // Written in the `#` lines at its default value too; a newer option is written only where it is
    // set or varied, so that the files of runs without it keep their bytes.
    bool alwaysWritten = true;
    int place = 0; // its place in its `#` line, where that is not the table's order
    double get(const Scenario &s) const { return field(const_cast<Scenario &>(s)); }
};
const std::vector<Numeric> &numerics();
const Numeric *numeric(const std::string &name);
// The reference whose parameter a numeric option is ("lissajous", "line", "circle"), or nullptr.
const char *pathOf(const std::string &name);
// Empty when the option takes this value, else the message that names it (--NAME) and the value.
std::string check(const Numeric &numeric, double value);
// The names a sweep's axis may take, as a list for a message ("theta0, X0, ..., max-steps").
std::string sweptNames();
// The option nearest to a mistyped name (by edits of one character), or empty when none is near.
std::string nearest(const std::string &name, const std::vector<std::string> &names);
// Empty, or the message that the window starts at or after the end, so that nothing is judged.
std::string windowWithin(const Scenario &scenario);
// For an axis named as the K-th parameter of a path's block ("force-block-param1"): empty when the
// scenario's block there has that parameter as one number, else why it cannot be varied. Empty
// for any other name too.
std::string blockParamAxis(const std::string &name, const Scenario &scenario);

// A value as the files and messages give it: the shortest of 15 or 17 digits that gives it back.
std::string roundTripText(double v);
// A value of a numeric option as the command line takes it back ("none" for no limit, "plant" for
// the controller's default mass and inertia, on or off, whole numbers of steps as such).
std::string optionText(const Numeric &numeric, const Scenario &scenario);
std::string polesText(const Poles &poles);

// The scenario as `#` lines for the head of a file: each option with its value. The options named
// in `varied` are shown as varied (a sweep's axes); `withStep` gives the output step too (a sweep
// has none).
std::string describe(const Scenario &scenario, const std::vector<std::string> &varied, bool withStep);

} // namespace tracking
