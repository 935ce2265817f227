// The solver's methods: their names, and the rule that picks one for a run that leaves the choice
// to the tool. The methods themselves, and the loop that drives them, are in tracking_loop.h.
#pragma once

#include <string>

#include "scenario.h"

namespace tracking {

// The name of a method as the tool takes it ("auto", "dopri5", "fehlberg78", "bulirsch-stoer",
// "adams-bashforth-moulton"), and
// back: false for a name that is none of them.
const char *name(Method method);
bool methodNamed(const std::string &name, Method *method);

// The method a run of these options uses: the one given, or for automatic the one whose predicted
// time is the smallest, Dormand-Prince 5(4) or Bulirsch-Stoer with dense output or
// Adams-Bashforth-Moulton stepping to each output time, from the tolerance, the output grid (when
// the rows are wanted) and what the scenario is (its path, its controller's poles, its limits):
// from the options alone, so that a command runs the same method on every machine.
Method chosen(const Scenario &options);

} // namespace tracking
