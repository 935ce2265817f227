// The scenario's options on the command line: each one added here with its default, unit and group,
// and read back into the scenario here after the parse, where every value is checked and a wrong one
// named.
#pragma once

#include <array>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "scenario.h"

namespace tracking {

class ScenarioOptions {
public:
    // Adds the options to `app`, their defaults those of `scenario`, which read() fills.
    ScenarioOptions(CLI::App &app, Scenario &scenario);
    // After the parse: empty, or the message that names the first option whose value cannot be
    // taken, or that does not apply (a parameter of another reference than the one chosen).
    std::string read();
    // The options of the scenario given on the command line ("--m1", ...).
    std::vector<std::string> given() const;

private:
    CLI::App &app_;
    Scenario &scenario_;
    std::deque<std::pair<const Numeric *, std::string>> numbers_; // a deque: CLI11 holds the strings by reference
    std::string reference_, table_, poles_, polesX_, polesY_, method_;
    std::array<std::string, 2> pathBlock_;                    // --force-block, --torque-block
    std::array<std::vector<std::string>, 2> pathBlockParams_; // their -param values, one per parameter
    // The paths' blocks as they were checked, kept for the command: their files stay loaded, so that
    // the run loads each file once (a file opened again while it is loaded is the same mapping).
    std::array<std::unique_ptr<LoopBlock>, 2> checked_;
    // The paths' blocks given, their parameters read and the blocks loaded and set up with them.
    std::string readPathBlocks();
};

// A number as an option takes it: the whole text, finite or not (the scenario's checks say which
// values it takes), "none" for no limit where one is taken, "plant" for the plant's value where the
// controller takes one; empty *error, or why not, naming the option.
double numberOf(const std::string &option, const std::string &text, std::string *error);

// Three poles ("-2,-2,-2", "-1+2i,-1-2i,-3"): false, with *error naming the option, when the text is
// not three numbers.
bool polesOf(const std::string &option, const std::string &text, Poles *poles, std::string *error);

} // namespace tracking
