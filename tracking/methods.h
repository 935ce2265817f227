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

// The method, and the factor its tolerances are divided by: 1 for a method given, and for the
// automatic choice but where it runs Bulirsch-Stoer tighter than asked to be as exact as asked.
struct Choice {
    Method method;
    double tighter;
};
Choice choice(const Scenario &options);

// A tolerance as the choice runs it: divided by its factor, to 15 significant digits, so that 1e-10
// tightened runs as 1e-11 given does, to the bit.
double ranTolerance(double asked, const Choice &choice);

} // namespace tracking
