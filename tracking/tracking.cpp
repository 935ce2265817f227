#include "tracking.h"
#include "tracking_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>

namespace tracking {

namespace {

std::vector<engine::Array> wheelsetParams(const Scenario &o)
{
    std::vector<engine::Array> p;
    p.push_back(engine::column(o.x0));
    p.push_back(engine::scalar(o.Jzz));
    p.push_back(engine::scalar(o.m1));
    return p;
}

std::vector<engine::Array> decouplingParams()
{
    std::vector<engine::Array> p;
    p.push_back(engine::matrix(0, 0));
    return p;
}

} // namespace

const char *name(Verdict verdict)
{
    switch (verdict) {
    case Verdict::tracks: return "tracks";
    case Verdict::singular: return "singular";
    case Verdict::stalled: return "stalled";
    default: return "does not track";
    }
}

double positionError(double ex, double ey) { return std::sqrt(ex * ex + ey * ey); }

OutputTimes outputTimesOf(const Scenario &options)
{
    // Multiples of the step below the end (one that lies within rounding of it is the end): i h
    // grows with i, so the count is found from the quotient and mended by the products themselves.
    const double h = options.outputStep, end = options.endTime, limit = end - 1e-9 * h;
    auto below = [&](std::size_t i) { return static_cast<double>(i) * h < limit; };
    const double guess = std::floor(limit / h);
    std::size_t n = guess > 0 && guess < 1e15 ? static_cast<std::size_t>(guess) : 0;
    while (below(n)) ++n;
    while (n > 0 && !below(n - 1)) --n;
    return {h, end, n};
}

std::vector<double> outputTimes(const Scenario &options)
{
    const OutputTimes times = outputTimesOf(options);
    std::vector<double> all(times.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = times[i];
    return all;
}

// The fast path's flag that sets a block's initial conditions again (the engine's calls for the
// outputs and the rates are engine::Block's own).
constexpr double kInitialConditionsFlag = 102.0;

Layout layoutOf(engine::Block &wheelset, engine::Block &decoupling, std::string *error)
{
    Layout l;
    l.wheelsetStates = wheelset.x().size();
    l.wheelsetOutputs = wheelset.y().size();
    l.acceleration = l.wheelsetStates;
    l.states = l.acceleration + 1;
    l.accelerationInput = Layout::kWheelsetOutputs + l.wheelsetOutputs;
    error->clear();
    auto sizes = [](std::size_t n, const char *what) { return std::to_string(n) + " " + what; };
    if (l.states != kAcceleration + 1 || l.wheelsetStates != kWheelsetStates || l.wheelsetOutputs != kWheelsetStates ||
        wheelset.u().size() != 2) {
        *error = "the Wheelset block has " + sizes(l.wheelsetStates, "states") + ", " + sizes(wheelset.u().size(), "inputs") +
                 " and " + sizes(l.wheelsetOutputs, "outputs") + "; the loop takes " + sizes(kWheelsetStates, "states") +
                 ", 2 inputs (force, torque) and as many outputs as states";
    } else if (decoupling.u().size() != l.accelerationInput + 1 || decoupling.y().size() != Layout::kOutputs) {
        *error = "the decoupling block has " + sizes(decoupling.u().size(), "inputs") + " and " +
                 sizes(decoupling.y().size(), "outputs") + "; the loop takes " + sizes(l.accelerationInput + 1, "inputs") +
                 " (the jerks, the Wheelset block's outputs, the acceleration) and " + sizes(Layout::kOutputs, "outputs");
    }
    return l;
}

Layout layoutOf(engine::Block &wheelset, engine::Block &decoupling, const std::array<LoopBlock *, 2> &paths, std::string *error)
{
    Layout l = layoutOf(wheelset, decoupling, error);
    if (!error->empty()) return l;
    for (std::size_t path = 0; path < 2; ++path) {
        l.pathBlockState[path] = l.states;
        l.pathBlockStates[path] = paths[path] ? paths[path]->states() : 0;
        l.states += l.pathBlockStates[path];
    }
    if (l.states > std::tuple_size_v<State>) {
        std::string named;
        for (std::size_t path = 0; path < 2; ++path) {
            if (!paths[path]) continue;
            named += (named.empty() ? "" : " and ") + paths[path]->file() + " (" + std::to_string(l.pathBlockStates[path]) + " states)";
        }
        *error = "the blocks on the actuator paths have " + std::to_string(l.states - kAcceleration - 1) + " states together, " + named +
                 "; the loop holds at most " + std::to_string(kPathBlockStates);
    }
    return l;
}

std::string pathBlocksRefusal(const Scenario &scenario)
{
    for (std::size_t path = 0; path < 2; ++path) {
        const PathBlock &b = scenario.pathBlocks[path];
        std::string error;
        if (b.given() && !LoopBlock::open(b.file, b.params, &error)) return "--" + std::string(kPathNames[path]) + "-block: " + error;
    }
    return "";
}

ClosedLoop::ClosedLoop(const Scenario &scenario)
    : wheelset_(scenario.blocks + "/wheelset.mexa64", "Wheelset", wheelsetParams(scenario)),
      decoupling_(scenario.blocks + "/decoupling.mexa64", "decoupling", decouplingParams())
{
    useScenario(scenario);
    setUp();
}

const std::string &ClosedLoop::setUp()
{
    error_ = wheelset_.initialize();
    if (error_.empty()) error_ = decoupling_.initialize();
    if (error_.empty()) error_ = setUpPathBlocks();
    if (error_.empty()) layout_ = layoutOf(wheelset_, decoupling_, {pathBlocks_[0].get(), pathBlocks_[1].get()}, &error_);
    return error_;
}

// The scenario's blocks on the actuator paths: the same file's block set up again with the new
// parameters where they changed (a sweep's next point), another file's loaded in its place.
std::string ClosedLoop::setUpPathBlocks()
{
    anyPathBlock_ = false;
    for (std::size_t path = 0; path < 2; ++path) {
        const PathBlock &wanted = scenario_.pathBlocks[path];
        std::unique_ptr<LoopBlock> &b = pathBlocks_[path];
        if (!wanted.given()) {
            b.reset();
            continue;
        }
        anyPathBlock_ = true;
        std::string error;
        if (b && b->file() == wanted.file) {
            if (b->params() != wanted.params) error = b->setUp(wanted.params);
        } else {
            b = LoopBlock::open(wanted.file, wanted.params, &error);
        }
        if (!error.empty()) {
            b.reset();
            return "--" + std::string(kPathNames[path]) + "-block: " + error;
        }
    }
    return "";
}

const std::string &ClosedLoop::restart(const Scenario &scenario)
{
    // The same parameter values: the blocks are set up already, and a new run needs only its
    // initial conditions again, as an engine starts the next run of an unchanged model.
    const bool same = error_.empty() && scenario.x0 == scenario_.x0 && scenario.Jzz == scenario_.Jzz && scenario.m1 == scenario_.m1;
    useScenario(scenario);
    if (same) {
        wheelset_.flag(kInitialConditionsFlag);
        // The paths' blocks' initial states are those of their set-up, which the loop's state takes.
        error_ = setUpPathBlocks();
        if (error_.empty()) layout_ = layoutOf(wheelset_, decoupling_, {pathBlocks_[0].get(), pathBlocks_[1].get()}, &error_);
        return error_;
    }
    double *x0 = mxGetPr(wheelset_.param(0));
    for (std::size_t i = 0; i < kWheelsetStates && i < scenario.x0.size(); ++i) x0[i] = scenario.x0[i];
    *mxGetPr(wheelset_.param(1)) = scenario.Jzz;
    *mxGetPr(wheelset_.param(2)) = scenario.m1;
    return setUp();
}

// What an evaluation reads of the scenario, worked out once: the gains of the poles (validated
// before a run), what the controller assumes and the limits.
void ClosedLoop::useScenario(const Scenario &scenario)
{
    scenario_ = scenario;
    lastN_ = 0;
    path_ = ReferencePath(scenario.reference);
    std::string unused;
    for (std::size_t axis = 0; axis < 2; ++axis) gains_[axis] = gainsOf(scenario.poles[axis], &unused);
    actuators_[0] = {scenario.massAssumed(), scenario.maxForce};
    actuators_[1] = {scenario.inertiaAssumed(), scenario.maxTorque};
    limited_ = std::isfinite(scenario.maxForce) || std::isfinite(scenario.maxTorque);
    antiWindup_ = scenario.antiWindup == 1 && std::isfinite(scenario.maxForce);
}

void ClosedLoop::initialState(double *z)
{
    std::copy(wheelset_.x().begin(), wheelset_.x().end(), z);
    z[layout_.acceleration] = scenario_.initialAcceleration;
    for (std::size_t path = 0; path < 2; ++path) {
        if (pathBlocks_[path]) {
            const std::vector<double> &x0 = pathBlocks_[path]->initialStates();
            std::copy(x0.begin(), x0.end(), z + layout_.pathBlockState[path]);
        }
    }
}

namespace {

// A path block's states in, or its rates out: as many as it reported at its set-up, a few. The
// block's vectors and the run's state never overlap, and at these counts a loop is cheaper than the
// call to memmove that std::copy_n makes of any count not known at compile time.
inline void copyStates(const double *from, std::size_t n, double *to)
{
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
}

} // namespace

// A block on a path takes the command and gives what goes on to the limit. Its input is known once
// the command is, so it is evaluated there whether or not its output depends on its input now (its
// feedthrough), and its rates from the same states and input; its output drives only the Wheelset
// block, whose outputs depend on its states alone, so no loop closes through it. A block without
// states has no rates to give, and is asked for its output alone, as a host asks it; so is every
// block where no rates are wanted (dz null).
inline void ClosedLoop::throughPathBlocks(const double *z, double *dz, double &force, double &torque)
{
    double *through[2] = {&force, &torque};
    for (std::size_t path = 0; path < 2; ++path) {
        LoopBlock *b = pathBlocks_[path].get();
        if (!b) continue;
        const std::size_t at = layout_.pathBlockState[path], n = layout_.pathBlockStates[path];
        copyStates(z + at, n, b->x());
        b->u() = *through[path];
        b->outputs();
        *through[path] = b->y();
        if (n == 0 || !dz) continue;
        b->derivatives();
        copyStates(b->dx(), n, dz + at);
    }
}

// The actuators' limits, with anti-windup where it is asked for.
inline void ClosedLoop::limit(double &force, double &torque, double &accelerationRate) const
{
    const double commanded = force;
    force = std::clamp(force, -actuators_[0].limit, actuators_[0].limit);
    torque = std::clamp(torque, -actuators_[1].limit, actuators_[1].limit);
    // Conditional integration: while the force is held at its limit, the acceleration state
    // does not move further beyond it, so that it leaves the limit as soon as the decoupling
    // block asks for less (an integrator that went on would have to come back first). The
    // torque is the decoupling block's yaw acceleration times the inertia, of no state of the
    // loop's: it has nothing to wind up.
    if (antiWindup_ && commanded != force && (commanded > 0 ? accelerationRate > 0 : accelerationRate < 0)) {
        accelerationRate = 0;
    }
}

// In the order of the diagram: the Wheelset block's outputs (of its states alone), the decoupling
// block's (twice: see below), the controller's jerks, the actuators' force and torque, and the
// Wheelset block's rates.
void ClosedLoop::evaluate(const double *z, double t, double *dz, std::size_t n, Evaluation *e)
{
    // Fixed counts, which the layout checked against the blocks' sizes at the set-up. The engine's
    // vectors and the stepper's state never overlap, so the copies are memcpy, which the compiler
    // expands in place at these sizes (a copy that might overlap is a library call).
    std::memcpy(wheelset_.x().data(), z, kWheelsetStates * sizeof(double));
    wheelset_.outputs();

    // The decoupling block feeds its inputs straight through, but the position and its derivatives
    // do not depend on the jerk inputs: one evaluation with zero jerk gives them, and breaks the
    // algebraic loop through the controller.
    double *u = decoupling_.u().data();
    u[Layout::kJerkX] = 0.0;
    u[Layout::kJerkY] = 0.0;
    std::memcpy(u + Layout::kWheelsetOutputs, wheelset_.y().data(), kWheelsetStates * sizeof(double));
    u[layout_.accelerationInput] = z[layout_.acceleration];
    decoupling_.outputs();
    const double *y = decoupling_.y().data();
    const Reference r = path_.at(t);
    const double jerkX = commandedJerk(gains_[0], r.X, y[Layout::kX], y[Layout::kX + 1], y[Layout::kX + 2]);
    const double jerkY = commandedJerk(gains_[1], r.Y, y[Layout::kY], y[Layout::kY + 1], y[Layout::kY + 2]);

    u[Layout::kJerkX] = jerkX;
    u[Layout::kJerkY] = jerkY;
    decoupling_.outputs();
    if (e) {
        e->jerkX = jerkX;
        e->jerkY = jerkY;
        std::copy_n(y, Layout::kOutputs, e->decoupling.begin());
    }

    // The controller's force and torque are what it assumes the vehicle needs for the acceleration
    // and yaw acceleration it asks for; the actuators give them up to their limits (a clamp at an
    // infinite limit is the value itself, but a run without limits skips it).
    double force = actuators_[0].assumed * z[kAcceleration], torque = actuators_[1].assumed * y[Layout::kYawAcceleration];
    if (e) {
        e->forceCommand = force;
        e->torqueCommand = torque;
    }
    double accelerationRate = y[Layout::kAccelerationRate];
    if (anyPathBlock_) throughPathBlocks(z, dz, force, torque);
    if (e) {
        e->forceBlock = force;
        e->torqueBlock = torque;
    }
    if (limited_) limit(force, torque, accelerationRate);
    if (e) {
        e->force = force;
        e->torque = torque;
    }
    // The figures and the rows take the signals alone: the Wheelset block's rates are of no use to
    // them.
    if (!dz) return;
    wheelset_.u()[0] = force;
    wheelset_.u()[1] = torque;
    wheelset_.derivatives();
    std::memcpy(dz, wheelset_.dx().data(), kWheelsetStates * sizeof(double));
    dz[kAcceleration] = accelerationRate;
    // The state's unused tail stays where it started, at 0.
    std::fill(dz + layout_.states, dz + n, 0.0);
}

namespace {

Result notRun(const std::string &error)
{
    Result result;
    result.error = error;
    return result;
}

// The run on a state of N components (at least the layout's).
template <std::size_t N>
Result runSized(const Scenario &options, ClosedLoop &loop, const Watch &watch)
{
    return integrate(
        options, loop.initialState<N>(), [&loop](const StateOf<N> &z, StateOf<N> &dz, double t) { loop.rates(z, dz, t); },
        [&](const StateOf<N> &z, double t, Row &row) {
            takeInputs(loop.inputs(z, t), row);
        },
        watch);
}

} // namespace

Result run(const Scenario &options)
{
    if (std::string invalid = validate(options); !invalid.empty()) return notRun(invalid);
    // Blocks loaded and set up for these options; the run sets them up again only where it must
    // (the initial conditions).
    ClosedLoop loop(options);
    return run(options, loop);
}

Result run(const Scenario &options, ClosedLoop &loop, const Watch &watch)
{
    if (std::string invalid = validate(options); !invalid.empty()) return notRun(invalid);
    if (!loop.restart(options).empty()) return notRun(loop.error());
    // The loop's own six states where the paths' blocks add none (none given, or stateless).
    if (loop.layout().states <= kLoopStates) return runSized<kLoopStates>(options, loop, watch);
    return runSized<std::tuple_size_v<State>>(options, loop, watch);
}

} // namespace tracking
