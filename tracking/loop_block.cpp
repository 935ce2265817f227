/*
 * Reads block parameters from text, and loads, checks and evaluates a MEX S-function for an
 * actuator path. LoopBlock::open checks the file, loads it and runs setUp, which makes the sizes
 * request and then the calls with flags 101 and 102, refusing the block at the first answer that
 * does not fit. After that, output and derivatives copy a state and an input into host_ and call
 * the block's entry with flags 104 and 106. They share the vectors of host_, so each evaluation
 * overwrites the state and input of the one before. Refusals travel as text, and an empty text
 * means success.
 */
#include "loop_block.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <system_error>

namespace tracking {

namespace {

// More states than this is no actuator: refused before the engine sizes its vectors for them.
constexpr int_T kMaxStates = 1000000;

// Strips spaces and tabs only: a newline stays, and number then refuses the text.
std::string trimmed(const std::string &s)
{
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::string quoted(const std::string &s) { return "\"" + s + "\""; }

// One element: a finite decimal number, all of the text. from_chars reads no leading '+', which a
// dialog takes, so one is passed over when a digit or a point follows.
bool number(const std::string &text, double *value, std::string *why)
{
    std::string t = text;
    // The sign goes only before a digit or a point, so "+-5" keeps its plus and is refused, where
    // dropping it would read as -5.
    if (t.size() > 1 && t[0] == '+' && (std::isdigit(static_cast<unsigned char>(t[1])) || t[1] == '.')) t.erase(0, 1);
    if (t.empty()) {
        *why = "is empty";
        return false;
    }
    const char *begin = t.data(), *end = t.data() + t.size();
    const auto [stop, ec] = std::from_chars(begin, end, *value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        *why = "is beyond the range of a double";
        return false;
    }
    // from_chars stops at the first character it cannot use, so "1.5x" reads as 1.5 with stop
    // short of end; comparing the two refuses it.
    if (ec != std::errc() || stop != end) {
        *why = "is not a number";
        return false;
    }
    // from_chars takes "inf" and "nan" as numbers, so they get this far.
    if (!std::isfinite(*value)) {
        *why = "is not a finite number";
        return false;
    }
    return true;
}

// Without a precision, to_chars writes the shortest text that reads back as the same double, so a
// parameter written out by blockParamText and parsed again keeps its value.
std::string numberText(double v)
{
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    return ec == std::errc() ? std::string(buffer, end) : "?";
}

// Empty parts are kept, so that "1,,2" gives three elements and the parser can refuse the middle
// one by its place.
std::vector<std::string> split(const std::string &s, char at)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t to = s.find(at, from);
        parts.push_back(s.substr(from, to == std::string::npos ? std::string::npos : to - from));
        if (to == std::string::npos) return parts;
        from = to + 1;
    }
}

std::string counted(int_T n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Empty when the sizes a block answered are those of a block on an actuator path, else what it has.
std::string sizesRefusal(const std::string &file, const SimStruct &S)
{
    // Negative sizes are refused first, so the counts listed below are never negative.
    for (int index : {SS_NUM_CONT_STATES, SS_NUM_DISC_STATES, SS_NUM_OUTPUTS, SS_NUM_INPUTS, SS_NUM_SAMPLE_TIMES}) {
        if (S.sizes[index] < 0) {
            return file + " leaves its sizes to the host (-1): a block on an actuator path has fixed sizes";
        }
    }
    std::vector<std::string> has;
    if (S.sizes[SS_NUM_INPUTS] != 1) has.push_back(counted(S.sizes[SS_NUM_INPUTS], "input", "inputs"));
    if (S.sizes[SS_NUM_OUTPUTS] != 1) has.push_back(counted(S.sizes[SS_NUM_OUTPUTS], "output", "outputs"));
    if (S.sizes[SS_NUM_DISC_STATES] != 0) {
        has.push_back(counted(S.sizes[SS_NUM_DISC_STATES], "discrete state", "discrete states"));
    }
    if (S.sizes[SS_NUM_SAMPLE_TIMES] != 1) {
        has.push_back(counted(S.sizes[SS_NUM_SAMPLE_TIMES], "sample time", "sample times"));
    }
    // Zero continuous states are accepted: a block may be a plain function of its input.
    if (S.sizes[SS_NUM_CONT_STATES] > kMaxStates) {
        has.push_back(counted(S.sizes[SS_NUM_CONT_STATES], "continuous state", "continuous states") + " (at most " +
                      std::to_string(kMaxStates) + ")");
    }
    // The mismatches are gathered before refusing, so one message names them together.
    if (!has.empty()) {
        std::string list;
        for (std::size_t i = 0; i < has.size(); ++i) list += (i ? ", " : "") + has[i];
        return file + " has " + list + ": a block on an actuator path has one input, one output, no discrete " +
               "states and one sample time";
    }
    return "";
}

} // namespace

// On success *error is left as it was; the returned optional tells whether the text was taken. A
// bare number becomes a 1 by 1 matrix.
std::optional<BlockParam> parseBlockParam(const std::string &text, std::string *error)
{
    const std::string t = trimmed(text);
    const char *forms = "a number, a matrix such as [1,2;3,4] (commas between elements, semicolons between rows), or [] for the empty one";
    if (t.empty()) {
        *error = "a parameter is empty: give " + std::string(forms);
        return std::nullopt;
    }
    BlockParam p;
    std::string why;
    if (t.front() != '[') {
        double v;
        if (!number(t, &v, &why)) {
            *error = quoted(t) + " " + why + ": a parameter is " + forms;
            return std::nullopt;
        }
        p.rows = p.cols = 1;
        p.values = {v};
        return p;
    }
    if (t.back() != ']' || t.size() < 2) {
        *error = quoted(t) + " opens a matrix with [ and does not end it with ]";
        return std::nullopt;
    }
    const std::string inside = trimmed(t.substr(1, t.size() - 2));
    if (inside.empty()) return p; // [], 0 by 0
    if (inside.find_first_of("[]") != std::string::npos) {
        *error = quoted(t) + " holds a bracket inside the matrix: a parameter is " + forms;
        return std::nullopt;
    }
    std::vector<std::vector<double>> rows;
    // A trailing semicolon is not passed over: "[1;2;]" splits into "1", "2" and "", and the error
    // names element 1 of row 3 as empty.
    const std::vector<std::string> rowTexts = split(inside, ';');
    for (std::size_t r = 0; r < rowTexts.size(); ++r) {
        std::vector<double> row;
        const std::vector<std::string> elements = split(rowTexts[r], ',');
        for (std::size_t c = 0; c < elements.size(); ++c) {
            double v;
            const std::string e = trimmed(elements[c]);
            if (!number(e, &v, &why)) {
                *error = quoted(t) + ": element " + std::to_string(c + 1) + " of row " + std::to_string(r + 1) +
                         (e.empty() ? "" : ", " + quoted(e) + ",") + " " + why + " (elements are finite numbers, " +
                         "apart by commas; rows apart by semicolons)";
                return std::nullopt;
            }
            row.push_back(v);
        }
        // The first row sets the width. The column loop below indexes each row up to that width,
        // so a shorter row would be read past its end.
        if (!rows.empty() && row.size() != rows.front().size()) {
            *error = quoted(t) + ": row " + std::to_string(r + 1) + " has " + std::to_string(row.size()) +
                     " elements, and row 1 has " + std::to_string(rows.front().size()) + ": a matrix's rows are as long";
            return std::nullopt;
        }
        rows.push_back(std::move(row));
    }
    p.rows = rows.size();
    p.cols = rows.front().size();
    // Values are stored column by column, as MATLAB arrays are: [1,2;3,4] becomes 1, 3, 2, 4.
    for (std::size_t c = 0; c < p.cols; ++c) {
        for (std::size_t r = 0; r < p.rows; ++r) p.values.push_back(rows[r][c]);
    }
    return p;
}

std::string blockParamText(const BlockParam &p)
{
    if (p.rows == 1 && p.cols == 1) return numberText(p.values.at(0));
    std::string s = "[";
    for (std::size_t r = 0; r < p.rows; ++r) {
        if (r) s += ";";
        for (std::size_t c = 0; c < p.cols; ++c) {
            if (c) s += ",";
            // Undoes the column order: in a 2 by 2 matrix, row 0 and column 1 are at 1 * 2 + 0 =
            // 2, so 1, 3, 2, 4 is written as [1,2;3,4]. A matrix of 0 by 0 skips both loops and
            // gives "[]".
            s += numberText(p.values.at(c * p.rows + r));
        }
    }
    return s + "]";
}

// outputs_ and derivatives_ are bound here to the entry and the address of host_.S, and are later
// called without arguments, so host_ has to stay in place for as long as they are used.
LoopBlock::LoopBlock(const std::string &file, std::unique_ptr<engine::MexFile> mex)
    : file_(file), sfunction_(std::filesystem::path(file).filename().string()), mex_(std::move(mex)),
      entry_(mex_->entry()), host_(nullptr, 2),
      outputs_(entry_, &host_.S, 104.0), derivatives_(entry_, &host_.S, 106.0)
{
    // A host names an S-function by its file: the name up to the first dot.
    sfunction_ = sfunction_.substr(0, sfunction_.find('.'));
    // These pointers borrow the buffer of sfunction_, so they are set after the name is cut, and
    // sfunction_ must not change afterwards.
    host_.S.modelName = host_.S.path = sfunction_.c_str();
}

std::unique_ptr<LoopBlock> LoopBlock::open(const std::string &file, std::vector<BlockParam> params, std::string *error)
{
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    // A missing file may also be reported through ec; it is let past here to get its own message
    // below.
    if (ec && ec != std::errc::no_such_file_or_directory) {
        *error = "cannot read " + file + ": " + ec.message();
        return nullptr;
    }
    if (!std::filesystem::exists(status)) {
        *error = "no block file " + file;
        return nullptr;
    }
    if (!std::filesystem::is_regular_file(status)) {
        *error = file + " is not a file: a block on an actuator path is a MEX file of this host build";
        return nullptr;
    }
    std::unique_ptr<engine::MexFile> mex;
    try {
        mex = std::make_unique<engine::MexFile>(file);
    } catch (const std::exception &e) {
        *error = std::string(e.what()) + " (a block on an actuator path is a MEX file of this host build)";
        return nullptr;
    }
    std::unique_ptr<LoopBlock> block(new LoopBlock(file, std::move(mex)));
    *error = block->setUp(std::move(params));
    // The text from setUp decides: empty means ready, and leaves *error cleared for the caller.
    // Otherwise the block is destroyed on return and the caller keeps only the message.
    if (!error->empty()) return nullptr;
    return block;
}

// The order of the steps matters: the parameters must be in place before the sizes request, the
// sizes checked before vectors are allocated from them, and the vectors there before the calls
// with flags 101 and 102 use them.
std::string LoopBlock::setUp(std::vector<BlockParam> params)
{
    params_ = std::move(params);
    std::vector<engine::Array> arrays;
    std::vector<const mxArray *> given;
    for (const BlockParam &p : params_) {
        arrays.push_back(engine::matrix(p.rows, p.cols, p.values));
        given.push_back(arrays.back().get());
    }
    host_.setParams(given);
    // Assigning here lets go of the last set-up's arrays, so it comes after host_ has been given
    // the new pointers. Moving the vector leaves the arrays themselves where they are.
    arrays_ = std::move(arrays);

    // The structure as a fresh one: what the last set-up left (its sizes, the callbacks it installed,
    // its message) must not pass for this one's answer.
    SimStruct &S = host_.S;
    S.errorStatus = nullptr;
    std::fill(std::begin(S.sizes), std::end(S.sizes), 0);
    S.mdlInitializeSampleTimes = nullptr;
    S.mdlInitializeConditions = nullptr;
    S.mdlOutputs = nullptr;
    S.mdlDerivatives = nullptr;
    // -1 fails the check for a continuous block below, so a block that never sets its sample time
    // is refused and cannot pass with a leftover 0.
    host_.sampleTime = host_.offsetTime = -1.0;
    initial_.clear();

    engine::Array sizes;
    const engine::Outcome out = engine::sizesRequest(entry_, host_, &sizes);
    if (out.raised) return "the sizes request of " + file_ + " failed: " + out.message;
    // Only an S-function of this host build has answered as one; anything else could do anything
    // with the fast path's negative nlhs, so the structure goes no further.
    const mxArray *v = sizes.get();
    const bool sizesDone = (static_cast<uint_T>(S.sizes[SS_SIZES_FLAGS]) & SS_SIZESFLAG_SIZES_DONE) != 0;
    // The null test comes first because the mx calls after it read the array. Both halves of the
    // answer are needed: a real double column of SS_NUM_SIZES, and a structure with the version,
    // the done flag and the four callbacks filled in.
    if (!v || !mxIsDouble(v) || mxIsComplex(v) || mxGetM(v) != SS_NUM_SIZES || mxGetN(v) != 1 ||
        S.sizes[SS_SIMSTRUCT_VER] != SIMSTRUCT_VERSION || !sizesDone || !S.mdlInitializeSampleTimes ||
        !S.mdlInitializeConditions || !S.mdlOutputs || !S.mdlDerivatives) {
        return file_ + " is not a level-1 MEX S-function of this host build: its answer to the sizes request set up no structure";
    }
    // Read only after the check above, when the structure is known to be filled by an S-function
    // of this build and the pointer can be taken for a message.
    if (S.errorStatus) return file_ + " refused its parameters: " + S.errorStatus;
    const int_T expected = S.sizes[SS_NUM_SFCN_PARAMS];
    // A negative count skips the comparison; cast to size_t, -1 would be a huge number that no
    // parameter list matches.
    if (expected >= 0 && static_cast<std::size_t>(expected) != params_.size()) {
        return file_ + " takes " + counted(expected, "parameter", "parameters") + ", and " +
               std::to_string(params_.size()) + " " + (params_.size() == 1 ? "was" : "were") + " given";
    }

    // From here on there is one input and one output, which output and derivatives rely on when
    // they write host_.inputs[0] without a check.
    if (std::string refusal = sizesRefusal(file_, S); !refusal.empty()) return refusal;

    host_.allocateVectors();
    // A block can fail in two ways: by raising, which setUpCall returns as text, or by setting
    // errorStatus and returning normally. Both are looked at after each call.
    if (std::string raised = setUpCall(101.0); !raised.empty()) return raised;
    if (S.errorStatus) return file_ + ": " + S.errorStatus;
    // Written as a negated equality so that a NaN is refused too.
    if (!(host_.sampleTime == 0.0 && host_.offsetTime == 0.0)) {
        return file_ + " has sample time " + numberText(host_.sampleTime) + ", offset " + numberText(host_.offsetTime) +
               ": a block on an actuator path is continuous (sample time 0, offset 0)";
    }
    if (std::string raised = setUpCall(102.0); !raised.empty()) return raised;
    if (S.errorStatus) return file_ + ": " + S.errorStatus;
    if (!host_.hostFieldsIntact()) return file_ + " wrote into the host's own fields of the structure";
    feedthrough_ = S.sizes[SS_DIR_FEEDTHROUGH] != 0;
    // A copy, taken once the call with flag 102 has run, because output and derivatives overwrite
    // host_.states.
    initial_ = host_.states;
    return "";
}

std::string LoopBlock::setUpCall(double flag)
{
    // The fast path's arguments, made as a host call, so that a block that raises while it sets up
    // is reported by name (raising later, on the loop's fast path, ends the process).
    engine::Array value = engine::scalar(flag);
    // With nlhs of -1 the second output slot carries the SimStruct itself, cast to an array
    // pointer, so the two must be passed together. Time, state and input stay null, as the block
    // finds its data in the structure; only the flag goes as a real array.
    mxArray *plhs[2] = {nullptr, reinterpret_cast<mxArray *>(&host_.S)};
    const mxArray *prhs[4] = {nullptr, nullptr, nullptr, value.get()};
    const engine::Outcome out = engine::call(entry_, -1, plhs, 4, prhs);
    return out.raised ? file_ + " raised while it was set up (flag " + numberText(flag) + "): " + out.message : "";
}

// x must hold as many values as the block has continuous states; with none, nothing is read from
// it.
double LoopBlock::output(const double *x, double u)
{
    std::copy_n(x, host_.states.size(), host_.states.begin());
    host_.inputs[0] = u;
    outputs();
    return y();
}

// dx needs room for one value per continuous state. x is copied out before dx is written, so both
// may point to the same buffer.
void LoopBlock::derivatives(const double *x, double u, double *dx)
{
    std::copy_n(x, host_.states.size(), host_.states.begin());
    host_.inputs[0] = u;
    derivatives();
    std::copy_n(host_.derivatives.begin(), host_.derivatives.size(), dx);
}

} // namespace tracking
