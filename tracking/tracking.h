// The closed-loop example: the Wheelset block driven through the decoupling block so that its
// position follows a reference, simulated by the stand-in engine with Boost.Odeint.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "engine.h"

namespace tracking {

// The solver: one of Odeint's methods, or the one the run's tolerance and output grid make fastest
// on this model (chosen()).
enum class Method { automatic, dopri5, fehlberg78, bulirschStoer, adamsBashforthMoulton };

struct Options {
    std::string blocks = ".";               // the folder holding the two 64-bit deliverables
    std::vector<double> x0 = {0.7853981633974483, 0.0, -1.0, 2.5, 0.0};
    double Jzz = 2500.0, m1 = 1500.0;
    double relTol = 1e-10, absTol = 1e-10;
    double endTime = 40.0, outputStep = 0.05;
    double errorFrom = 15.0;                // the largest position error is taken after this time, s
    double maxSteps = 5e7;                  // the most solver steps the run may take
    bool recordInputs = false;              // also the force and torque at every output row
    bool rows = true;                       // the rows at the output times are wanted (a sweep needs the figures alone)
    Method method = Method::automatic;
};

// The name of a method as the tool takes it ("auto", "dopri5", "fehlberg78", "bulirsch-stoer",
// "adams-bashforth-moulton"), and
// back: false for a name that is none of them.
const char *name(Method method);
bool methodNamed(const std::string &name, Method *method);

// The method a run of these options uses: the one given, or for automatic the one whose predicted
// time is the smallest, Dormand-Prince 5(4) or Bulirsch-Stoer with dense output or
// Adams-Bashforth-Moulton stepping to each output time, from the tolerance and the output grid (when
// the rows are wanted).
Method chosen(const Options &options);

// The most output rows a run may ask for, and the most solver steps it may be given.
constexpr double kMaxRows = 5e6;
constexpr double kMaxSteps = 5e7;

// Empty when every value of the options can be run, else a message that names the first option
// that cannot and its value.
std::string validate(const Options &options);

// The reference Xr(t) = 10 sin(0.2 t), Yr(t) = 5 sin(0.4 t) and its first three derivatives.
struct Reference {
    std::array<double, 4> X, Y;
};
Reference reference(double t);

// The jerk the controller asks for, from a reference r (and its first three derivatives) and the
// position x with its first two derivatives. The gains put all three poles of the error dynamics
// e''' + 6 e'' + 12 e' + 8 e = 0 at -2.
double commandedJerk(const std::array<double, 4> &r, double x, double dx, double ddx);

// The engine's state: the Wheelset block's five states, then the acceleration a.
using State = std::array<double, 6>;

struct Row {
    double t;
    State z;
    double Xr, Yr;
    double force = 0, torque = 0; // what the engine applies to the Wheelset block (recordInputs)
};

// Why a run stopped before its end time.
enum class Stop { none, speedZero, notFinite, stalled, abandoned };

// What a caller sees of a run while it goes. `row` takes each output row as it is made (the rows
// are then not kept in the result); `step` sees the time after each accepted step, and its false
// abandons the run there.
struct Watch {
    std::function<void(const Row &)> row;
    std::function<bool(double t)> step;
};

// The figures of a run, taken at its start and after every accepted step of the solver, and where
// the speed has its turning point within a step, never at the output rows alone: for a method with
// dense output the output step changes none of them (Fehlberg 7(8) and Adams-Bashforth-Moulton step
// to each output time, so there it sets steps).
struct Figures {
    double minSpeed = 0;                 // the smallest |v|
    bool hasPointsAfter = false;         // a step ended after errorFrom
    double maxErrorAfter = 0;            // the largest of |X - Xr| and |Y - Yr| after errorFrom
    double finalError = 0;               // the same where the run stopped
    double forceLow = 0, forceHigh = 0;  // the force and torque applied (recordInputs)
    double torqueLow = 0, torqueHigh = 0;
};

struct Result {
    std::string error;   // the message that stopped the set-up, empty when both blocks are running
    std::string failure; // why the run stopped before the end time, and when; empty when it did not
    Stop stop = Stop::none;
    double stopTime = 0; // the time of the stop
    std::vector<Row> rows; // empty when a Watch took them
    Method method = Method::automatic; // the method the run used
    std::size_t steps = 0, evaluations = 0;
    Figures figures;
};

// Both blocks loaded and set up as the engine runs them in the model.
class ClosedLoop {
public:
    explicit ClosedLoop(const Options &options);
    // Empty, or the first block's message that stopped the set-up.
    const std::string &error() const { return error_; }
    // The same block instances set up again for other options of the same shapes (five initial
    // states), as an engine sets up a model for its next run; returns error().
    const std::string &restart(const Options &options);
    State initialState();

    struct Evaluation {
        State dz;
        std::array<double, 8> decoupling; // the decoupling block's outputs at the commanded jerks
        double jerkX, jerkY;              // the commanded jerks
    };
    // One evaluation of the diagram at (z, t), as the solver asks for it: its rates alone, or
    // with the signals inside.
    void rates(const State &z, State &dz, double t);
    Evaluation evaluate(const State &z, double t);

private:
    void evaluate(const State &z, double t, State &dz, Evaluation *e);

    Options options_;
    engine::Block wheelset_, decoupling_;
    std::string error_;
};

// The output times 0, h, 2h, ... below the end time, and the end time itself, one at a time: a long
// run holds none of them.
struct OutputTimes {
    double step, end;
    std::size_t below; // the multiples of the step below the end (one within rounding of it is the end)
    std::size_t size() const { return below + 1; }
    double operator[](std::size_t i) const { return i < below ? static_cast<double>(i) * step : end; }
};
OutputTimes outputTimesOf(const Options &options);
// All of them.
std::vector<double> outputTimes(const Options &options);

// Runs the closed loop from 0 to the end time. A run stops early, with rows up to there and the
// reason in failure, when the state stops being finite, the speed reaches 0 (the decoupling block
// divides by it), or the solver stalls.
Result run(const Options &options);
// The same on block instances that are already loaded, set up again for these options.
Result run(const Options &options, ClosedLoop &loop, const Watch &watch = {});

} // namespace tracking
