// A block of the user's own on an actuator path of the closed loop: a block file loaded by path
// through the stand-in host as the two blocks are, checked to be one that such a path can hold (one
// input, one output, no discrete states, one continuous sample time; with or without continuous
// states and direct feedthrough), set up with parameters given as text, and then driven on the
// engine's fast path. docs/design.md ("A block on an actuator path") says what is checked and why.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine.h"

namespace tracking {

// One parameter as the host's dialog writes a real matrix, and as a command line gives it: a number
// ("0.05", "-3e2"); a row ("[1,2,3]"), a column ("[1;2;3]") or a matrix ("[1,2;3,4]"), elements
// apart by commas and rows by semicolons; or the empty matrix "[]". Spaces around an element are
// allowed; every element is a finite decimal number (no Inf, no NaN, nothing after it).
struct BlockParam {
    std::size_t rows = 0, cols = 0;
    std::vector<double> values; // column by column, rows * cols of them
    bool operator==(const BlockParam &) const = default;
};

// The parameter that `text` writes, or nullopt with *error saying what is wrong with it.
std::optional<BlockParam> parseBlockParam(const std::string &text, std::string *error);
// The text of a parameter in the same syntax, each element to the bit (it parses back to the same
// parameter): for a scenario's lines and messages.
std::string blockParamText(const BlockParam &p);

// A block file loaded and set up. The S-function name the engine's structure carries (the name the
// block checks) is, as a host names it, the file's name without its folder and its ending: lag for
// examples/lag.mexa64.
class LoopBlock {
public:
    // The block in `file` (a path; a name without a folder is taken in the current folder), set up
    // with these parameters, or null with *error naming the file and what stopped it: no such file
    // or one that does not load, no block, the block's sizes, its sample time, or its own refusal of
    // the parameters, in its words.
    static std::unique_ptr<LoopBlock> open(const std::string &file, std::vector<BlockParam> params, std::string *error);

    LoopBlock(const LoopBlock &) = delete;
    LoopBlock &operator=(const LoopBlock &) = delete;

    // The same block set up again with other parameters, as an engine sets up a model for its next
    // run: empty, or the message (the file named) that stopped it; then the block is not to be run.
    // Its sizes are taken again, as a block's may follow its parameters.
    std::string setUp(std::vector<BlockParam> params);

    const std::string &file() const { return file_; }
    const std::string &sfunction() const { return sfunction_; }
    const std::vector<BlockParam> &params() const { return params_; }
    std::size_t states() const { return host_.states.size(); }
    bool feedthrough() const { return feedthrough_; }
    // The initial states that the set-up gave (flag 102).
    const std::vector<double> &initialStates() const { return initial_; }

    // The fast path, as the engine drives the two blocks: set the states and the input, then ask for
    // the output or the derivatives. Nothing here allocates or checks; a message the block posts
    // stays in posted() until the next set-up.
    double *x() { return host_.states.data(); }
    double &u() { return host_.inputs[0]; }
    void outputs() { outputs_(); }
    void derivatives() { derivatives_(); }
    double y() const { return host_.outputs[0]; }
    const double *dx() const { return host_.derivatives.data(); }
    // The same, from given states (states() of them) and input.
    double output(const double *x, double u);
    void derivatives(const double *x, double u, double *dx);
    // What the block posted in its error status while running, or null.
    const char *posted() const { return host_.S.errorStatus; }

private:
    LoopBlock(const std::string &file, std::unique_ptr<engine::MexFile> mex);
    // Flag 101 or 102: empty, or the message of a block that raised.
    std::string setUpCall(double flag);

    std::string file_, sfunction_; // the structure's modelName points into sfunction_
    std::unique_ptr<engine::MexFile> mex_;
    mexFunctionPtr entry_;
    std::vector<BlockParam> params_;
    std::vector<engine::Array> arrays_; // the parameters handed over, alive as long as the block reads them
    engine::HostStructure host_;
    engine::FastCall outputs_, derivatives_;
    bool feedthrough_ = false;
    std::vector<double> initial_;
};

} // namespace tracking
