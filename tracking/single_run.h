// The single run's command: one run of the scenario, its rows written as they are made, and its
// summary (the sweep's commands are in sweep_file.h).
#pragma once

#include <string>

#include "scenario.h"

namespace single {

// One run of `scenario`, its rows into `csv` (- for standard output) and the summary to standard
// output (to standard error when the rows go to standard output); returns the tool's exit status,
// having said why when it is not 0.
int runCommand(const tracking::Scenario &scenario, const std::string &csv);

} // namespace single
