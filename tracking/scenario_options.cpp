/*
 * Turns command-line text into a filled Scenario. The constructor binds the options to strings
 * kept in the object, or straight to scenario fields for --blocks and --x0, so the order is
 * construct, parse, then read(). read() settles the reference first, because the table and the
 * path-specific numbers depend on it, then takes numbers, poles, window and method, and ends with
 * the actuator blocks. It stops at the first message and leaves fields already taken changed, so
 * the scenario is fit to run only after an empty return.
 */
#include "scenario_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <tuple>

#include "identity.h"
#include "methods.h"
#include "reference_table.h"
#include "tool_io.h"

namespace tracking {

// A refusal returns 0, which is an ordinary number too, so a caller has to test *error and not the
// value. The words are tried before strtod and only where the option's row allows them; elsewhere
// "none" falls through and is refused as no number.
double numberOf(const std::string &option, const std::string &text, std::string *error)
{
    error->clear();
    // The option's words: its row's, where the option is one of the scenario's by its own name.
    const Numeric *row = option.rfind("--", 0) == 0 ? numeric(option.substr(2)) : nullptr;
    if (row && row->word == Word::none && text == "none") return HUGE_VAL;
    if (row && row->word == Word::plant && text == "plant") return NAN;
    if (row && row->takes == Takes::onOff && (text == "on" || text == "off")) return text == "on" ? 1 : 0;
    if (text.empty()) {
        *error = option + " takes a number, not an empty value";
        return 0;
    }
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it can't use and skips leading blanks by itself.
    // Comparing end with the text's end refuses "5x" and "5 ", and the isspace test refuses " 5",
    // which strtod alone would take as 5.
    if (end != text.c_str() + text.size() || std::isspace(static_cast<unsigned char>(text[0]))) {
        *error = option + (row && row->takes == Takes::onOff ? " takes on or off" : " takes a number") + ", not \"" + text + "\"";
        return 0;
    }
    // 1e-310 may raise ERANGE though a nonzero value comes back, so it is kept. 1e400 comes back
    // infinite and 1e-400 as zero, and both are refused below. A typed "inf" raises no ERANGE and
    // passes on as infinity.
    if (errno == ERANGE && std::isfinite(v) && v != 0) errno = 0; // a subnormal is a number
    if (errno == ERANGE) {
        *error = option + " " + text + " is out of the range of a double";
        return 0;
    }
    // NaN is the plant's value within the scenario, never a value given as a number: refused as
    // every option refuses it.
    if (row && row->word == Word::plant && std::isnan(v)) {
        // A typed "nan" gives the same value that the word "plant" stands for, so the check runs
        // on a copy of the row with the word taken away. The ranges of other numbers are not
        // judged in this function.
        Numeric asNumber = *row;
        asNumber.word = Word::noWord;
        *error = check(asNumber, v);
    }
    return v;
}

// Poles are stored one by one, so *poles may be partly filled when the result is false. *error is
// written only on a refusal and is not cleared first.
bool polesOf(const std::string &option, const std::string &text, Poles *poles, std::string *error)
{
    const std::string usage = option + " takes three poles, real or a complex pair (as -2,-2,-2 or -1+2i,-1-2i,-3), not \"" +
                              text + "\"";
    std::size_t at = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t comma = text.find(',', at);
        // The first two parts must end at a comma and the third must not: "-2,-2" fails at i = 1,
        // where no comma is left, and "-1,-2,-3,-4" at i = 2, where one is.
        if ((i < 2) != (comma != std::string::npos)) {
            *error = usage;
            return false;
        }
        const std::string one = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        at = comma + 1;
        // "a", "a+bi" or "a-bi": the real part, then the imaginary one where it follows.
        const char *s = one.c_str();
        char *end = nullptr;
        const double re = std::strtod(s, &end);
        double im = 0;
        if (one.empty() || std::isspace(static_cast<unsigned char>(s[0])) || end == s) {
            *error = usage;
            return false;
        }
        if (*end != '\0') {
            const char *imaginary = end;
            // The sign is required, since it separates the two parts. "-1+2i" leaves "+2i" after
            // the real part, read as 2 with "i" left over. "2i" leaves just "i" and becomes NaN,
            // and "1+i" has no digits after the sign, so both are refused; the latter has to be
            // written 1+1i.
            im = (*imaginary == '+' || *imaginary == '-') ? std::strtod(imaginary, &end) : NAN;
            if (std::isnan(im) || end == imaginary || std::strcmp(end, "i") != 0) {
                *error = usage;
                return false;
            }
        }
        (*poles)[i] = {re, im};
    }
    return true;
}

// CLI11 keeps references to the members and scenario fields bound here and writes to them during
// the parse, so this object and the scenario must outlive it and stay in place. A text with a
// default is set before its add_option call, because capture_default_str takes the default from
// the variable at that moment.
ScenarioOptions::ScenarioOptions(CLI::App &app, Scenario &s) : app_(app), scenario_(s)
{
    app.add_option("--blocks", s.blocks, "folder of wheelset.mexa64 and decoupling.mexa64")->capture_default_str();
    app.add_option("--x0", s.x0, std::string("initial ") + kX0Parts)
        ->delimiter(',')
        ->expected(5)
        ->capture_default_str()
        ->group("Vehicle");
    reference_ = name(s.reference.kind);
    app.add_option("--reference", reference_,
                   "the path to follow: lissajous (X = A sin(w t + phase), Y likewise, the --x- and --y- options), "
                   "line (--line-), circle (--circle-), table (--table)")
        ->capture_default_str()
        ->group("Reference");
    app.add_option("--table", table_, "table: the file of t,X,Y rows (times increasing, equal steps or not; # lines "
                                      "and a first line of column names allowed), followed with continuous first three "
                                      "derivatives from its first time to its last, which must hold 0 to --end")
        ->group("Reference");
    // The pole texts serve only as help until given: read() skips an option with a zero count, so
    // unequal defaults of the two axes survive.
    poles_ = polesText(s.poles[0]);
    app.add_option("--poles", poles_, "the three poles of both axes' error dynamics (real, or a complex pair a+bi,a-bi "
                                      "and a real one); the gains follow from their polynomial")
        ->capture_default_str()
        ->group("Controller");
    polesX_ = polesText(s.poles[0]);
    polesY_ = polesText(s.poles[1]);
    app.add_option("--poles-x", polesX_, "the poles of X's error alone")->capture_default_str()->group("Controller");
    app.add_option("--poles-y", polesY_, "the poles of Y's error alone")->capture_default_str()->group("Controller");
    for (const Numeric &n : numerics()) {
        if (!n.option) continue;
        numbers_.emplace_back(&n, optionText(n, s));
        const std::string help = std::string(n.help) + (*n.unit ? std::string(", ") + n.unit : std::string());
        app.add_option(std::string("--") + n.name, numbers_.back().second, help)
            ->default_str(numbers_.back().second)
            ->type_name(n.takes == Takes::wholeSteps ? "INT" : n.takes == Takes::onOff ? "on|off"
                                                                                       : "FLOAT")
            ->group(helpGroup(n.group));
    }
    for (std::size_t path = 0; path < 2; ++path) {
        const std::string option = std::string("--") + kPathNames[path] + "-block", what = kPathNames[path];
        app.add_option(option, pathBlock_[path],
                       "a block file of one input and one output (with or without continuous states and direct "
                       "feedthrough, no discrete states, continuous) between the controller's " +
                           what +
                           " command and the actuator's limit")
            ->type_name("FILE")
            ->group("Actuator blocks");
        // Each occurrence takes one value and TakeAll gathers the occurrences in order. Without
        // these limits a vector option would also swallow the arguments that follow it.
        app.add_option(option + "-param", pathBlockParams_[path],
                       "a parameter of " + option + ", once per parameter in order: a number, [1,2,3], [1;2;3], "
                                                    "[1,2;3,4] or []")
            ->expected(1)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->allow_extra_args(false)
            ->type_name("MATRIX")
            ->group("Actuator blocks");
    }
    method_ = name(s.method);
    app.add_option("--method", method_, "the solver: dopri5 (Dormand-Prince 5(4), dense output), fehlberg78 (Fehlberg "
                                        "7(8), stepping to each output time), bulirsch-stoer (dense output), "
                                        "adams-bashforth-moulton (adaptive, of order up to 8, stepping to each output "
                                        "time), or auto: of dopri5, bulirsch-stoer and adams-bashforth-moulton the one "
                                        "predicted to be fastest for the tolerance and the output step (a sweep keeps "
                                        "no rows, so there adams-bashforth-moulton steps freely); where every pole decays slower than 0.65 /s (|Re p| < 0.65) and "
                                        "no limit is set, auto runs bulirsch-stoer at a tenth of the tolerances (not below "
                                        "1e-12), which its long steps need to be as exact as the others, and the summary "
                                        "and the file's header say so")
        ->capture_default_str()
        ->group("Solver");
}

// Names come in a fixed order, the listed ones and then the numeric rows, not in the order typed.
// CLI11's count() throws for a name that was never added, so the list has to match the
// constructor's options. --blocks is not reported.
std::vector<std::string> ScenarioOptions::given() const
{
    std::vector<std::string> names;
    for (const char *o : {"--x0", "--reference", "--table", "--poles", "--poles-x", "--poles-y", "--method", "--force-block",
                          "--force-block-param", "--torque-block", "--torque-block-param"}) {
        if (app_.count(o) > 0) names.push_back(o);
    }
    for (const auto &[n, text] : numbers_) {
        if (app_.count(std::string("--") + n->name) > 0) names.push_back(std::string("--") + n->name);
    }
    return names;
}

std::string ScenarioOptions::read()
{
    Scenario &s = scenario_;
    if (reference_ == "lissajous") s.reference.kind = PathKind::lissajous;
    else if (reference_ == "line") s.reference.kind = PathKind::line;
    else if (reference_ == "circle") s.reference.kind = PathKind::circle;
    else if (reference_ == "table") s.reference.kind = PathKind::table;
    else return "--reference must be lissajous, line, circle or table, not \"" + reference_ + "\"";
    if (app_.count("--table") > 0) {
        if (s.reference.kind != PathKind::table) return "--table applies to --reference table, not " + reference_;
        std::string text, error;
        if (!tool::readFile(table_, &text)) return "--table " + table_ + ": cannot read it: " + std::strerror(errno);
        std::optional<ReferenceTable> table = ReferenceTable::parse(text, &error);
        if (!table) return "--table " + table_ + ": " + error;
        s.reference.table = table_;
        s.reference.samples = std::make_shared<const ReferenceTable>(std::move(*table));
    }
    for (const auto &[n, text] : numbers_) {
        const std::string option = std::string("--") + n->name;
        // An option not given leaves the scenario's own number untouched instead of sending it
        // through text and back.
        if (app_.count(option) == 0) continue;
        if (n->path && reference_ != n->path) return option + " applies to --reference " + n->path + ", not " + reference_;
        std::string error;
        const double v = numberOf(option, text, &error);
        if (!error.empty()) return error;
        n->field(s) = v;
    }
    if (app_.count("--poles") > 0 && (app_.count("--poles-x") > 0 || app_.count("--poles-y") > 0)) {
        return "--poles gives both axes' poles: give it or --poles-x and --poles-y, not both";
    }
    std::string error;
    // The axis says where the poles go: -1 passes both tests below and sets X and Y, 0 sets
    // poles[0] alone and 1 sets poles[1] alone. The local p keeps a half-read text out of the
    // scenario, and gainsOf() is called just for its complaint, its result being dropped.
    for (const auto &[option, text, axis] : {std::tuple{"--poles", poles_, -1}, std::tuple{"--poles-x", polesX_, 0},
                                             std::tuple{"--poles-y", polesY_, 1}}) {
        if (app_.count(option) == 0) continue;
        Poles p;
        if (!polesOf(option, text, &p, &error)) return error;
        // Named as given: --poles is both axes'.
        gainsOf(p, &error);
        if (!error.empty()) return std::string(option) + ": " + error;
        if (axis != 1) s.poles[0] = p;
        if (axis != 0) s.poles[1] = p;
    }
    // A window given that opens at or after the end judges nothing: refused, as a sweep refuses it.
    if (app_.count("--window") > 0 && check(*numeric("window"), s.window).empty() && check(*numeric("end"), s.endTime).empty()) {
        // Reached only when both times pass their own checks, so a bad one is not reported as a
        // wrong pair. The numbers loop has run by now, so an --end from the same command is the
        // one compared.
        if (std::string wrong = windowWithin(s); !wrong.empty()) return wrong;
    }
    if (!methodNamed(method_, &s.method)) {
        return "--method must be auto, dopri5, fehlberg78, bulirsch-stoer or adams-bashforth-moulton, not \"" + method_ + "\"";
    }
    return readPathBlocks();
}

std::string ScenarioOptions::readPathBlocks()
{
    for (std::size_t path = 0; path < 2; ++path) {
        const std::string option = std::string("--") + kPathNames[path] + "-block";
        PathBlock &b = scenario_.pathBlocks[path];
        if (app_.count(option) == 0) {
            // Parameters without a file are refused, as there is no block to set them on; with
            // neither given, the path's entry stays as it was.
            if (app_.count(option + "-param") > 0) return option + "-param applies to " + option + " FILE, which is not given";
            continue;
        }
        if (pathBlock_[path].empty()) return option + " takes a block file, not an empty value";
        std::vector<BlockParam> params;
        for (std::size_t k = 0; k < pathBlockParams_[path].size(); ++k) {
            std::string error;
            std::optional<BlockParam> p = parseBlockParam(pathBlockParams_[path][k], &error);
            if (!p) return option + "-param " + std::to_string(k + 1) + " \"" + pathBlockParams_[path][k] + "\": " + error;
            params.push_back(std::move(*p));
        }
        // Loaded and set up here, so that a file that is no such block, or one that refuses its
        // parameters, stops the command before anything is written; kept, so that the run maps
        // the file no second time.
        std::string error;
        std::unique_ptr<LoopBlock> block = LoopBlock::open(pathBlock_[path], params, &error);
        if (!block) return option + ": " + error;
        // checked_ keeps the block as long as this object lives, so the object has to stay until
        // the run is over for the mapping to be reused.
        checked_[path] = std::move(block);
        // The scenario's entry is filled only once the block has opened, and params is moved away
        // only now because open() needed it.
        b.file = pathBlock_[path];
        b.params = std::move(params);
        b.sha256 = sweep::fileSha256(b.file);
    }
    return "";
}

} // namespace tracking
