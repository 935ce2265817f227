/* The first-order lag, a worked example of a block of the user's own: x' = (u - x) / tau, y = x.
 * On an actuator path it stands for an actuator that takes tau seconds to follow its command.
 *
 * Input: u. State: x, starting at 0. Output: y. Parameter: tau (1 by 1, seconds, finite, 0 or more).
 *
 * tau = 0 is the lag's limit, a pure feedthrough y = u. The state is kept then, held at 0 with
 * derivative 0 and read by nothing: the layout is one state for every tau, so a host that changes
 * tau between runs, or a sweep over tau down to 0, sees the same state vector, and no call reads or
 * writes past it whatever value tau has now. Only the direct-feedthrough flag follows tau, so that a
 * host evaluates the block in order when its output is its input; the output reads that flag back,
 * as the sizes request declared it for this tau, and only the derivative reads tau itself. */
#ifndef S_FUNCTION_NAME
#define S_FUNCTION_NAME lag
#endif

#include "simulink.h"

namespace {
enum { NUM_PARAMS = 1, PARAM_TAU = 0 };

/* NaN (a missing or non-double parameter) fails both comparisons. */
bool acceptable(real_T tau) { return tau >= 0.0 && tau <= 1.7976931348623157e308; }
} // namespace

void mdlInitializeSizes(SimStruct *S)
{
    ssSetNumContStates(S, 1);
    ssSetNumDiscStates(S, 0);
    ssSetNumOutputs(S, 1);
    ssSetNumInputs(S, 1);
    ssSetDirectFeedThrough(S, 0);
    ssSetNumSampleTimes(S, 1);
    ssSetNumSFcnParams(S, NUM_PARAMS);
    ssSetNumIWork(S, 0);
    ssSetNumRWork(S, 0);
    ssSetNumPWork(S, 0);

    if (ssGetSFcnParamsCount(S) != NUM_PARAMS) return;
    const mxArray *tau = ssGetSFcnParam(S, PARAM_TAU);
    if (!frameDimsAre(tau, 1, 1)) {
        ssSetErrorStatus(S, "tau must have dimensions: 1 by 1");
    } else if (!acceptable(frameParamScalar(tau))) {
        ssSetErrorStatus(S, "tau must be a finite number of seconds, 0 or more");
    } else if (frameParamScalar(tau) == 0.0) {
        ssSetDirectFeedThrough(S, 1);
    }
}

void mdlInitializeSampleTimes(SimStruct *S)
{
    ssSetSampleTime(S, 0, 0.0);
    ssSetOffsetTime(S, 0, 0.0);
}

void mdlInitializeConditions(real_T *x0, SimStruct *) { x0[0] = 0.0; }

/* The feedthrough declared for tau = 0 and only then: a host that changes tau asks for the sizes
 * again, so the flag is that of the tau in force, at the cost of no parameter read. */
void mdlOutputs(real_T *y, const real_T *x, const real_T *u, SimStruct *S, int_T)
{
    y[0] = ssGetDirectFeedThrough(S) ? u[0] : x[0];
}

void mdlUpdate(real_T *, const real_T *, SimStruct *, int_T) {}

/* tau is read on every call, as the host may change it between runs. Divided by tau, as the equation
 * is written: multiplying by its reciprocal differs in the last bit. */
void mdlDerivatives(real_T *dx, const real_T *x, const real_T *u, SimStruct *S, int_T)
{
    const real_T tau = frameParamScalar(ssGetSFcnParam(S, PARAM_TAU));
    dx[0] = tau == 0.0 ? 0.0 : (u[0] - x[0]) / tau;
}

void mdlTerminate(SimStruct *) {}

#include "simulink.cpp"
