// The closed loop: the Wheelset block driven through the decoupling block so that its position
// follows the scenario's reference, simulated by the stand-in engine with Boost.Odeint.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine.h"
#include "loop_block.h"
#include "methods.h"
#include "reference.h"
#include "scenario.h"

namespace tracking {

// The jerk the controller asks for, from a reference r (and its first three derivatives) and the
// position x with its first two derivatives, so that the error follows e''' + k2 e'' + k1 e' + k0 e
// = 0. The default gains put all three poles at -2: 6, 12 and 8, in the order of the fixed
// controller, so the same bits.
inline double commandedJerk(const Gains &k, const std::array<double, 4> &r, double x, double dx, double ddx)
{
    return r[3] + k.k2 * (r[2] - ddx) + k.k1 * (r[1] - dx) + k.k0 * (r[0] - x);
}
inline double commandedJerk(const std::array<double, 4> &r, double x, double dx, double ddx)
{
    return commandedJerk(Gains{}, r, x, dx, ddx);
}

// The run's state: the Wheelset block's five states, then the acceleration a that the decoupling
// block's first output is the rate of (ClosedLoop's layout checks this against the blocks' sizes),
// kLoopStates in all; then the states of the blocks on the actuator paths, the force's first, as
// many as they report, up to kPathBlockStates together. A run integrates an array of the loop's own
// six where the paths add no states, so that Odeint's arithmetic is on these alone, else the widest
// (`State`), whose unused tail is held at 0 (rate 0): that adds nothing to any error norm the
// steppers take, so both sizes take the same steps. A row holds the widest.
// Where each quantity lies in the state.
enum StateIndex : std::size_t {
    kHeading,
    kX,
    kY,
    kSpeed,
    kYawRate,
    kAcceleration,
};
constexpr std::size_t kLoopStates = kAcceleration + 1;
constexpr std::size_t kPathBlockStates = 4;
template <std::size_t N>
using StateOf = std::array<double, N>;
using State = StateOf<kLoopStates + kPathBlockStates>;
// A state of N components as a row holds it, the rest 0.
template <std::size_t N>
State widened(const StateOf<N> &x)
{
    State z{};
    std::copy(x.begin(), x.end(), z.begin());
    return z;
}
// The Wheelset block's states come first, as many as it reports; the loop's own acceleration after.
constexpr std::size_t kWheelsetStates = kAcceleration;

struct Row {
    double t;
    State z;
    double Xr, Yr;
    double force = 0, torque = 0;               // what the engine applies to the Wheelset block (recordInputs)
    double forceCommand = 0, torqueCommand = 0; // the controller's, before the limits (recordInputs)
    double forceBlock = 0, torqueBlock = 0;     // the paths' blocks' outputs, before the limits (recordInputs)
};

// The inputs a row records, taken from an evaluation of the loop or from another row.
template <typename Inputs>
void takeInputs(const Inputs &from, Row &row)
{
    row.force = from.force;
    row.torque = from.torque;
    row.forceCommand = from.forceCommand;
    row.torqueCommand = from.torqueCommand;
    row.forceBlock = from.forceBlock;
    row.torqueBlock = from.torqueBlock;
}

// Why a run stopped before its end time.
enum class Stop {
    none,
    speedZero,
    notFinite,
    stalled,
    abandoned,
};

// What a caller sees of a run while it goes. `row` takes each output row as it is made (the rows
// are then not kept in the result); `step` sees the time after each accepted step, and its false
// abandons the run there.
struct Watch {
    std::function<void(const Row &)> row;
    std::function<bool(double t)> step;
};

// A run's class, taken from its figures and its stop: the single run's summary and the sweep's
// rows say it in these words (name()).
enum class Verdict {
    tracks,       // the judged error (see Figures) is below the scenario's threshold
    singular,     // the speed reached 0, or the state stopped being finite
    stalled,      // the solver could go no further
    doesNotTrack, // ran to the end, its judged error not below the threshold
};
const char *name(Verdict verdict);

// The position error of a state against the reference point (Xr, Yr): the distance between them,
// sqrt(ex*ex + ey*ey), each operation correctly rounded, so the same bits on every target.
double positionError(double ex, double ey);

// The figures of a run and its one verdict, taken by the FiguresObserver (observers.h) at the
// run's start and after every accepted step of the solver, and where the speed has its turning
// point within a step, never at the output rows alone: for a method with dense output the output
// step changes none of them (Fehlberg 7(8) and Adams-Bashforth-Moulton step to each output time, so
// there it sets steps). Between two such states the error is taken as linear in time.
struct Figures {
    Verdict verdict = Verdict::doesNotTrack;
    double failureTime = NAN; // when the run stopped early (singular, stalled); NaN when it did not
    bool judged = false;      // a state lies in the window (from --window to the end)
    double judgedError = NAN; // the largest position error in the window, m: what the class is taken from (NaN: none)
    double maxError = 0;      // the largest position error over the whole run, m
    // The RMS position error over the window, m: sqrt of the integral of error^2 by the trapezoid
    // over the states from the window's start (the error there on the line between the states
    // around it) to the last, divided by that time.
    double rmsError = NAN;
    // The time from which the error stays below the threshold to the run's end, s: 0 when it never
    // reaches it, else where it last falls below (linear between the two states around it); NaN
    // when the last state is not below (it never settles).
    double settlingTime = NAN;
    double minSpeed = 0; // the smallest |v|
    // The largest |force| and |torque|: commanded by the controller (before the limits) and applied.
    double peakForceCommand = 0, peakForce = 0, peakTorqueCommand = 0, peakTorque = 0;
    double forceLow = 0, forceHigh = 0; // the force and torque applied, lowest and highest
    double torqueLow = 0, torqueHigh = 0;
    // How long the force and the torque were at their limits, s: the steps whose end finds the
    // actuator at its limit, counted whole.
    double forceLimited = 0, torqueLimited = 0;
};

struct Result {
    std::string error;   // the message that stopped the set-up, empty when both blocks are running
    std::string failure; // why the run stopped before the end time, and when; empty when it did not
    Stop stop = Stop::none;
    double stopTime = 0;               // the time of the stop
    std::vector<Row> rows;             // empty when a Watch took them
    Method method = Method::automatic; // the method the run used
    std::size_t steps = 0, evaluations = 0;
    Figures figures;
};

// Where the loop's signals lie, derived from the blocks' sizes as the engine reports them after
// the set-up. The run's state is the Wheelset block's states, then the loop's own acceleration (a
// further block's states would follow). The decoupling block takes the two commanded jerks, the
// Wheelset block's outputs and the acceleration, in that order, and gives the acceleration's rate,
// the yaw acceleration and then X and Y, each with its first two derivatives.
struct Layout {
    std::size_t wheelsetStates = 0, wheelsetOutputs = 0; // as the Wheelset block reports them
    std::size_t acceleration = 0;                        // in the run's state, after the Wheelset block's
    std::size_t states = 0;                              // in the run's state, in all
    std::size_t accelerationInput = 0;                   // the decoupling block's, after the Wheelset block's outputs
    // The blocks on the force's and the torque's paths: where their states start in the run's state
    // and how many they are (0 for a path without a block, or a block without states).
    std::array<std::size_t, 2> pathBlockState{}, pathBlockStates{};
    // The decoupling block's inputs: the jerks X and Y first, then the Wheelset block's outputs.
    static constexpr std::size_t kJerkX = 0, kJerkY = 1, kWheelsetOutputs = 2;
    // The decoupling block's outputs: the acceleration's rate, the yaw acceleration, then X and Y
    // with their first two derivatives.
    static constexpr std::size_t kAccelerationRate = 0, kYawAcceleration = 1, kX = 2, kY = 5, kOutputs = 8;
};
// The layout of these blocks' sizes; empty *error, or what does not fit the loop, naming the block.
Layout layoutOf(engine::Block &wheelset, engine::Block &decoupling, std::string *error);
// The same with the blocks on the actuator paths (null: none), whose states follow the loop's own in
// path order; refused, naming them, where they have more states together than the state holds.
Layout layoutOf(engine::Block &wheelset, engine::Block &decoupling, const std::array<LoopBlock *, 2> &paths, std::string *error);

// Empty when each block the scenario puts on an actuator path loads and takes its parameters, else
// the first refusal, in the block's words with its option and file named.
std::string pathBlocksRefusal(const Scenario &scenario);

// An actuator's path: the controller's command (what it assumes the vehicle needs for what it asks
// for) to what the actuator applies, within its limit.
struct ActuatorPath {
    double assumed = 0; // the mass or inertia the controller assumes
    double limit = 0;   // the largest |value| the actuator gives (infinite: none)
};

// Both blocks loaded and set up as the engine runs them in the model.
class ClosedLoop {
public:
    explicit ClosedLoop(const Scenario &scenario);
    // Empty, or the first block's message that stopped the set-up.
    const std::string &error() const { return error_; }
    // The same block instances set up again for another scenario of the same shapes (five initial
    // states), as an engine sets up a model for its next run; returns error().
    const std::string &restart(const Scenario &scenario);
    // The initial state in an array of N (at least layout().states; the widest by default).
    template <std::size_t N = std::tuple_size_v<State>>
    StateOf<N> initialState()
    {
        StateOf<N> z{};
        initialState(z.data());
        return z;
    }
    const Layout &layout() const { return layout_; }
    // The block on a path (0 force, 1 torque), or null.
    const LoopBlock *pathBlock(std::size_t path) const { return pathBlocks_[path].get(); }

    struct Evaluation {
        State dz;
        std::array<double, 8> decoupling;   // the decoupling block's outputs at the commanded jerks
        double jerkX, jerkY;                // the commanded jerks
        double force, torque;               // what the actuators apply, within their limits
        double forceCommand, torqueCommand; // the controller's, before the limits
        double forceBlock, torqueBlock;     // the paths' blocks' outputs (the commands where a path has none)
    };
    // One evaluation of the diagram at (z, t), as the solver asks for it: its rates alone, or
    // with the signals inside (their rates in the widest state). N is at least layout().states.
    template <std::size_t N>
    void rates(const StateOf<N> &z, StateOf<N> &dz, double t)
    {
        evaluate(z.data(), t, dz.data(), N, &last_);
        remember(z.data(), t, N);
    }
    template <std::size_t N>
    Evaluation evaluate(const StateOf<N> &z, double t)
    {
        static_assert(N <= std::tuple_size_v<State>);
        Evaluation e{};
        evaluate(z.data(), t, e.dz.data(), N, &e);
        return e;
    }
    // The same evaluation up to what the actuators apply, as the figures and the rows take it: no
    // block is asked for its derivatives, and dz stays 0.
    // At the state and time of the last rates asked for (bit for bit), their signals: Dormand-Prince's
    // and Adams-Bashforth-Moulton's last evaluation of a step is at its end, where the figures and
    // the rows ask next, and the diagram gives the same bits for the same state and time.
    template <std::size_t N>
    Evaluation inputs(const StateOf<N> &z, double t)
    {
        static_assert(N <= std::tuple_size_v<State>);
        if (remembered(z.data(), t, N)) return last_;
        Evaluation e{};
        evaluate(z.data(), t, nullptr, N, &e);
        return e;
    }

private:
    // The rates of the n components of z in dz (those after layout().states 0); with dz null, the
    // signals in *e alone.
    void evaluate(const double *z, double t, double *dz, std::size_t n, Evaluation *e);
    void remember(const double *z, double t, std::size_t n)
    {
        std::memcpy(lastZ_.data(), z, n * sizeof(double));
        lastT_ = t;
        lastN_ = n;
    }
    bool remembered(const double *z, double t, std::size_t n) const
    {
        return n == lastN_ && std::memcmp(&t, &lastT_, sizeof t) == 0 && std::memcmp(z, lastZ_.data(), n * sizeof(double)) == 0;
    }
    void initialState(double *z);
    void throughPathBlocks(const double *z, double *dz, double &force, double &torque);
    void limit(double &force, double &torque, double &accelerationRate) const;
    void useScenario(const Scenario &scenario);
    // Both blocks set up (again), and the layout of their sizes; returns error().
    const std::string &setUp();
    std::string setUpPathBlocks();

    Scenario scenario_;
    ReferencePath path_{Path{}};
    std::array<Gains, 2> gains_;            // the controller's, X and Y
    std::array<ActuatorPath, 2> actuators_; // the force's and the torque's
    bool limited_ = false;                  // either limit is finite
    bool antiWindup_ = false;               // the acceleration state is held where the force is at its limit
    engine::Block wheelset_, decoupling_;
    std::array<std::unique_ptr<LoopBlock>, 2> pathBlocks_; // on the force's and the torque's paths
    bool anyPathBlock_ = false;
    Layout layout_;
    std::string error_;
    // The signals of the last rates asked for, at the state lastZ_ (its first lastN_ components, none
    // before the first) and time lastT_; their dz stays 0.
    Evaluation last_{};
    State lastZ_{};
    double lastT_ = 0;
    std::size_t lastN_ = 0;
};

// The output times 0, h, 2h, ... below the end time, and the end time itself, one at a time: a long
// run holds none of them.
struct OutputTimes {
    double step, end;
    std::size_t below; // the multiples of the step below the end (one within rounding of it is the end)
    std::size_t size() const { return below + 1; }
    double operator[](std::size_t i) const { return i < below ? static_cast<double>(i) * step : end; }
};
OutputTimes outputTimesOf(const Scenario &options);
// All of them.
std::vector<double> outputTimes(const Scenario &options);

// Runs the closed loop from 0 to the end time. A run stops early, with rows up to there and the
// reason in failure, when the state stops being finite, the speed reaches 0 (the decoupling block
// divides by it), or the solver stalls.
Result run(const Scenario &options);
// The same on block instances that are already loaded, set up again for these options.
Result run(const Scenario &options, ClosedLoop &loop, const Watch &watch = {});

} // namespace tracking
