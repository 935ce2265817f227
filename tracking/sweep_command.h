// The sweep's commands on their files: the rows kept as they are done and gone on from after a stop,
// the part renamed into place when complete, and the parts' files joined into the whole.
#pragma once

#include <string>
#include <vector>

#include "sweep.h"
#include "tracking.h"

namespace sweep {

// The exit status of a process ended by this signal, as a shell reports it.
inline int stoppedBy(int signal) { return 128 + signal; }

// What to say of the target when this run left no result there.
std::string earlier(const std::string &csv);

// Part `partText` ("K/N") of the sweep of `grid` with the `base` options on `threads` threads into
// `csv`; returns the tool's exit status, having said why when it is not 0.
int runCommand(const tracking::Scenario &base, const Grid &grid, unsigned threads, const std::string &partText,
               const std::string &csv);

// The parts' files joined into `csv`; returns the tool's exit status.
int joinCommand(const std::vector<std::string> &parts, const std::string &csv);

} // namespace sweep
