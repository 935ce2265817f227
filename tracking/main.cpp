// The tracking tool's command line: one run of the scenario (single_run.h), a sweep of a grid of
// scenarios or a join of a sweep's parts (sweep_file.h). `tracking --help` lists the options with
// their defaults and units.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "scenario_options.h"
#include "single_run.h"
#include "sweep.h"
#include "sweep_command.h"
#include "tool_io.h"
#include "tracking.h"

namespace {

// An axis as --vary gives it: NAME=FROM:TO:COUNT.
bool axisOf(const std::string &text, sweep::Axis *axis, std::string *error)
{
    // The three positions are searched before any is checked. A search from npos finds nothing,
    // and where colon is npos the colon + 1 wraps to 0, so second may then hold a meaningless
    // position; the test below looks at equals and colon first. For "v0=1:5:9" they are 2, 4 and
    // 6, which cut out "v0", "1", "5" and "9". The colons are looked for from the equals sign on,
    // so one inside the name is not taken as a separator.
    const std::size_t equals = text.find('='), colon = text.find(':', equals), second = text.find(':', colon + 1);
    const std::string usage = "--vary takes NAME=FROM:TO:COUNT (NAME a numeric option, as jzz or v0), not \"" + text + "\"";
    // The search for a third colon comes last, when second is known to be a real position. It
    // refuses a text with a fourth field, as "v0=1:5:9:2", here rather than leaving "9:2" to be
    // read as the count.
    if (equals == std::string::npos || colon == std::string::npos || second == std::string::npos ||
        text.find(':', second + 1) != std::string::npos) {
        *error = usage;
        return false;
    }
    axis->name = text.substr(0, equals);
    const std::string option = "--vary " + axis->name;
    // The value that comes back cannot show a failure, so the error text is what tells. This needs
    // *error to be empty on entry: text left from an earlier call would make a good number look
    // bad.
    const double from = tracking::numberOf(option, text.substr(equals + 1, colon - equals - 1), error);
    if (!error->empty()) return false;
    const double to = tracking::numberOf(option, text.substr(colon + 1, second - colon - 1), error);
    if (!error->empty()) return false;
    const double count = tracking::numberOf(option, text.substr(second + 1), error);
    if (!error->empty()) return false;
    // Written as a condition that must hold, so that a NaN, which fails each comparison, is
    // refused too. A count of 2.5 fails against its floor of 2. The range also keeps the
    // conversion to int below well defined.
    if (!(count >= 1 && count <= 10000 && count == std::floor(count))) {
        *error = option + ": the count must be a whole number from 1 to 10000, not " + tracking::roundTripText(count);
        return false;
    }
    // The numbers are stored only once all three have passed. The name is already set by then, so
    // after a false return the axis is half filled and is not to be used.
    axis->from = from;
    axis->to = to;
    axis->count = static_cast<int>(count);
    return true;
}

// The long options of the command and its subcommands, as --NAME.
std::vector<std::string> optionNames(const CLI::App &app)
{
    std::vector<std::string> names;
    for (const CLI::Option *o : app.get_options()) {
        // CLI11 keeps long names without their dashes, which are put back here to compare with the
        // words of argv. A positional such as join's parts has no long name and adds nothing.
        for (const std::string &n : o->get_lnames()) names.push_back("--" + n);
    }
    // The empty filter asks CLI11 for every subcommand; the call without an argument would give
    // only those parsed, and the names of sweep's options would be lacking when the parse stopped
    // early.
    for (const CLI::App *sub : app.get_subcommands({})) {
        for (const std::string &n : optionNames(*sub)) names.push_back(n);
    }
    return names;
}

// The parse's message, said in the tool's terms where CLI11's would leave a user guessing: an
// option that is not one named with the nearest that is, and --x0 with the five values it takes.
std::string explained(const CLI::ParseError &e, int argc, char **argv, const CLI::App &app)
{
    const std::string what = e.what();
    // This goes by the start of CLI11's own message text. If a release words it otherwise, the
    // test fails and the message is passed on as it is.
    if (dynamic_cast<const CLI::ArgumentMismatch *>(&e) && what.rfind("--x0:", 0) == 0) {
        // The count given is whatever follows the last "received ", nine characters long, hence
        // the + 9 below. Where the message has no such word, the sentence ends after the example.
        const std::size_t received = what.rfind("received ");
        return "--x0 takes five values, " + std::string(tracking::kX0Parts) + ", as --x0 0.785,0,-1,2.5,0" +
               (received == std::string::npos ? std::string() : "; it was given " + what.substr(received + 9));
    }
    // Only leftover arguments are explained by a search of argv. Other failures, such as a missing
    // value, keep CLI11's message.
    if (!dynamic_cast<const CLI::ExtrasError *>(&e)) return what;
    const std::vector<std::string> names = optionNames(app);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A bare "--" ends the options, so what comes after it is not searched for a misspelt one.
        if (arg == "--") break;
        if (arg.rfind("--", 0) != 0) continue;
        // For --name=value only the part before the equals sign is compared. Without one, find
        // gives npos and substr keeps the whole word.
        const std::string name = arg.substr(0, arg.find('='));
        // Known options are passed over, so the message names the first unknown one in the order
        // typed.
        if (std::find(names.begin(), names.end(), name) != names.end()) continue;
        const std::string near = tracking::nearest(name, names);
        return name + " is not an option" + (near.empty() ? "" : "; the nearest is " + near);
    }
    // Reached when the leftover is not an unknown long option, as with a stray word or a short
    // option.
    return what;
}

// The command line: the options of the scenario, of a sweep and of a join, as the parse fills them.
struct CommandLine {
    // The constructor binds options to several of these members, and the parse writes through
    // those bindings. The object must therefore stay where it was built until the parse is over.
    tracking::Scenario scenario;
    std::string csv;
    CLI::App app{"The Wheelset block made to follow a reference path through the decoupling block, simulated by the "
                 "stand-in engine with one of Odeint's methods (--method): by default the figure of eight "
                 "Xr = 10 sin(0.2 t), Yr = 5 sin(0.4 t) (or a line, a circle, a table of samples: --reference), with "
                 "all the controller's poles at -2. Writes the scenario as "
                 "# lines, then t, theta, X, Y, v, omega, a, Xr, Yr, ex, ey, force, torque (applied), force_command, "
                 "torque_command (the controller's, before the limits) per output row.\n\n"
                 "The position error is the distance to the reference point, sqrt(ex^2 + ey^2). The summary's "
                 "figures are taken at the run's start and at every step of the solver, the error taken as linear "
                 "between steps: the class, from the largest error after --window against --threshold (tracks, does "
                 "not track, singular, stalled); the RMS error after --window (the integral of error^2 by the "
                 "trapezoid over the steps, over that time); the largest error over the whole run; the time from "
                 "which the error stays below --threshold to the end, or that it never settles; the smallest |v|; "
                 "the largest |force| and |torque| commanded and applied, and the time at each limit (the steps "
                 "whose end finds it there, counted whole). A method with dense output (dopri5, "
                 "bulirsch-stoer) steps as it likes, so --step changes none of them; fehlberg78 and "
                 "adams-bashforth-moulton step to each output time.\n\n"
                 "The controller asks for the force --controller-mass a and the torque --controller-inertia dw/dt "
                 "(the plant's --m1 and --jzz by default), which the actuators give up to --max-force and "
                 "--max-torque; the Wheelset block divides by the plant's values, so with the defaults the "
                 "trajectory does not depend on --m1 and --jzz beyond its last bits.",
                 "tracking"};
    // Declared after app and scenario, which it is made from, so it is destroyed before them.
    std::unique_ptr<tracking::ScenarioOptions> options;
    sweep::Grid grid;
    // hardware_concurrency may return 0 where the number is not known; the max turns that into one
    // thread.
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::string part = "1/1";
    std::vector<std::string> vary, parts;
    // Both subcommands belong to app; these pointers only serve to ask which was given and to read
    // its options.
    CLI::App *sweepMode = nullptr, *joinMode = nullptr;

    CommandLine();
    // The parse: -1 to go on, else the exit status, the help or the message given.
    int parse(int argc, char **argv);
    // The options given to `tracking sweep`, checked; 0 to go on, else the exit status.
    int readGrid();
};

CommandLine::CommandLine()
{
    // The scenario's own defaults are set before ScenarioOptions is handed the scenario, so that
    // it finds them in place.
    scenario.blocks = tool::defaultBlocksFolder();
    scenario.recordInputs = true;
    app.get_formatter()->column_width(30);
    app.set_version_flag("--version", "tracking " TRACKING_VERSION);
    // A repeated --csv is accepted and the last one counts.
    app.add_option("--csv", csv, "where the rows are written, - for standard output (default: tracking.csv, for a "
                                 "sweep or a join sweep.csv)")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    options = std::make_unique<tracking::ScenarioOptions>(app, scenario);
    sweepMode = app.add_subcommand(
        "sweep", "Runs the scenario at each point of a grid over one or two of its numeric options (by default the "
                 "initial heading and speed, X, Y and the yaw rate as in --x0) and classifies each run: tracks "
                 "(largest position error after --window below --threshold), does not track, singular (the speed "
                 "reaches 0 or the state stops being finite) or stalled (the solver can go no further), in the "
                 "single run's words and from the same figures. The file "
                 "records the grid and its axes, the scenario, the part, the tool's version and the digests of "
                 "the tool's, the stand-in libraries' and the blocks' bytes, then one row per "
                 "grid point: the axes' values, class, then the single run's figures named with their units "
                 "(failure_time_s, judged_error_m, max_error_m, rms_error_m, settling_time_s, min_speed_m_per_s, "
                 "peak_force_command_N, peak_force_N, peak_torque_command_N_m, peak_torque_N_m, "
                 "force_limit_time_s, torque_limit_time_s; nan where a figure has none), "
                 "check (of the row's bytes: resume and join refuse a row that fails it). "
                 "Every option of the scenario but --step applies to every run. The rows are kept in CSV.partial "
                 "as they are done and the file is renamed into place when complete; stopped (SIGINT, SIGTERM) or "
                 "killed, the same command goes on from the runs kept.");
    // Fallthrough hands an option that sweep does not know to the main command, so the scenario's
    // options and --csv may be written after the word sweep. They are still counted on app, not on
    // sweepMode.
    sweepMode->fallthrough();
    sweepMode->add_option("--vary", vary, "NAME=FROM:TO:COUNT, once or twice (the first outer): the axes of the grid, "
                                          "NAME any numeric option (jzz, controller-mass, max-force, ...) or theta0, X0, "
                                          "Y0, v0, omega0 of --x0; both ends included, but theta0 stops before its end "
                                          "(headings are periodic). Default: theta0 and v0 as below");
    // The options below are bound to the elements themselves, so the grid must start with two
    // axes, and its list must not be cleared or grown before the parse is over. readGrid, which
    // replaces the axes, runs after it.
    sweep::Axis &theta = grid.axes[0], &speed = grid.axes[1];
    // capture_default_str takes the value held at this moment for the help, so the grid's defaults
    // must already be set.
    sweepMode->add_option("--theta-min", theta.from, "first initial heading of the default grid, rad")->capture_default_str();
    sweepMode->add_option("--theta-max", theta.to, "the headings end before this one, rad")->capture_default_str();
    sweepMode->add_option("--theta-count", theta.count, "headings in the grid")->capture_default_str();
    sweepMode->add_option("--speed-min", speed.from, "smallest initial speed, m/s")->capture_default_str();
    sweepMode->add_option("--speed-max", speed.to, "largest initial speed, m/s")->capture_default_str();
    sweepMode->add_option("--speed-count", speed.count, "speeds in the grid")->capture_default_str();
    sweepMode->add_option("--threads", threads, "runs at once (default: the machine's hardware threads)")
        ->capture_default_str();
    sweepMode->add_option("--part", part, "K/N: only the K-th of N disjoint slices of the grid (K from 1); "
                                          "`tracking join` makes the whole grid's file of the parts' files")
        ->capture_default_str();
    joinMode = app.add_subcommand(
        "join", "Joins the files of a sweep's parts, in any order, into the whole sweep's file (the same bytes as "
                "the sweep run whole), after checking that they are one sweep, every part present once and each "
                "complete; otherwise it names the part at fault and writes nothing.");
    joinMode->fallthrough();
    // Required only once join is named; a single run or a sweep does not ask for it.
    joinMode->add_option("parts", parts, "the parts' files")->required();
}

int CommandLine::parse(int argc, char **argv)
{
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        // Help and version requests are exceptions derived from ParseError in CLI11, so they are
        // caught ahead of it; otherwise they would end as errors with status 2. The help shown is
        // that of the subcommand named before the request, else the whole tool's.
        const CLI::App *asked = &app;
        if (sweepMode->parsed()) asked = sweepMode;
        else if (joinMode->parsed()) asked = joinMode;
        std::printf("%s", asked->help().c_str());
        return 0;
    } catch (const CLI::CallForVersion &) {
        std::printf("%s\n", app.version().c_str());
        return 0;
    } catch (const CLI::ParseError &e) {
        std::fprintf(stderr, "tracking: %s\nRun with --help for the options.\n", explained(e, argc, argv, app).c_str());
        return 2;
    }
    // main takes an empty csv to mean that the option was not given and picks a default name. An
    // explicit empty value would be lost in that, so it is told apart here by the option's count.
    if (app.count("--csv") > 0 && csv.empty()) {
        std::fprintf(stderr, "tracking: --csv takes a file name (or - for standard output), not an empty value\n");
        return 2;
    }
    return -1;
}

int CommandLine::readGrid()
{
    // Without --vary the grid keeps its two default axes, as the theta and speed options have left
    // them.
    if (vary.empty()) return 0;
    for (const char *o : {"--theta-min", "--theta-max", "--theta-count", "--speed-min", "--speed-max", "--speed-count"}) {
        // The count tells an option that was given from one left alone, even where the value given
        // equals the default.
        if (sweepMode->count(o) > 0) {
            std::fprintf(stderr, "tracking sweep: %s sets the default grid, which --vary replaces: give theta0 and v0 as --vary axes instead\n", o);
            return 2;
        }
    }
    if (vary.size() > 2) {
        std::fprintf(stderr, "tracking sweep: --vary is given %zu times; a grid has one or two axes\n", vary.size());
        return 2;
    }
    grid.axes.clear();
    for (const std::string &text : vary) {
        sweep::Axis axis;
        // A fresh error text for each axis, as axisOf reads a text that is not empty as a failure.
        std::string error;
        if (!axisOf(text, &axis, &error)) {
            std::fprintf(stderr, "tracking sweep: %s\n", error.c_str());
            return 2;
        }
        // Checked against the scenario's values, so readScenario must have filled the scenario
        // before.
        if (std::string wrong = tracking::blockParamAxis(axis.name, scenario); !wrong.empty()) {
            std::fprintf(stderr, "tracking sweep: %s\n", wrong.c_str());
            return 2;
        }
        grid.axes.push_back(axis);
    }
    return 0;
}

// The scenario read back and checked after the parse; 0 to go on, else the exit status.
int readScenario(CommandLine &c)
{
    // This comes first because the scenario is complete only after it; validate below judges the
    // values it has read.
    if (std::string wrong = c.options->read(); !wrong.empty()) {
        std::fprintf(stderr, "tracking: %s\n", wrong.c_str());
        return 2;
    }
    // --step belongs to the main command even when written after sweep, so it is counted on app.
    if (c.sweepMode->parsed() && c.app.count("--step") > 0) {
        std::fprintf(stderr, "tracking sweep: --step does not apply: a sweep writes no trajectory, and its figures "
                             "are taken at every step of the solver\n");
        return 2;
    }
    if (std::string invalid = tracking::validate(c.scenario); !invalid.empty()) {
        std::fprintf(stderr, "tracking: %s\n", invalid.c_str());
        return 2;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    CommandLine c;
    // Here 0 is a finished run, help or version shown, and -1 means go on, unlike readScenario and
    // readGrid, where 0 means go on.
    if (const int status = c.parse(argc, argv); status >= 0) return status;
    // Join is settled before the scenario is read, since it runs none. The first scenario option
    // found on the line stops it, rather than being silently ignored.
    if (c.joinMode->parsed()) {
        for (const std::string &o : c.options->given()) {
            std::fprintf(stderr, "tracking join: %s does not apply: the parts' files say how they were run\n", o.c_str());
            return 2;
        }
        return sweep::joinCommand(c.parts, c.csv.empty() ? "sweep.csv" : c.csv);
    }
    if (const int status = readScenario(c)) return status;
    if (c.sweepMode->parsed()) {
        // After readScenario, as the axes are checked against the scenario. A failure in either
        // leaves before any run starts.
        if (const int status = c.readGrid()) return status;
        return sweep::runCommand(c.scenario, c.grid, c.threads, c.part, c.csv.empty() ? "sweep.csv" : c.csv);
    }
    return single::runCommand(c.scenario, c.csv.empty() ? "tracking.csv" : c.csv);
}
