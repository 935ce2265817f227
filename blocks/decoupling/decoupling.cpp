/* The decoupling block: feedback linearisation of the Wheelset block's planar vehicle. From the
 * wanted third derivatives of X and Y and the vehicle's heading, position, speed, yaw rate and
 * acceleration it computes the rates of acceleration and yaw rate that produce them, and passes on
 * the position with its first and second derivatives. Stateless, direct feedthrough; its one
 * parameter X0 must be empty (0 by 0). */
#ifndef S_FUNCTION_NAME
#define S_FUNCTION_NAME decoupling
#endif

#include "simulink.h"
#include "decoupling_outputs.h"

namespace {
enum { NUM_SIGNALS = 8, NUM_PARAMS = 1, PARAM_X0 = 0 };
} // namespace

void mdlInitializeSizes(SimStruct *S)
{
    ssSetNumContStates(S, 0);
    ssSetNumDiscStates(S, 0);
    ssSetNumOutputs(S, NUM_SIGNALS);
    ssSetNumInputs(S, NUM_SIGNALS);
    ssSetDirectFeedThrough(S, 1);
    ssSetNumSampleTimes(S, 1);
    ssSetNumSFcnParams(S, NUM_PARAMS);
    ssSetNumIWork(S, 0);
    ssSetNumRWork(S, 0);
    ssSetNumPWork(S, 0);

    if (ssGetSFcnParamsCount(S) == NUM_PARAMS && !frameDimsAre(ssGetSFcnParam(S, PARAM_X0), 0, 0)) {
        ssSetErrorStatus(S, "X0 must have dimensions: 0 by 0");
    }
}

void mdlInitializeSampleTimes(SimStruct *S)
{
    ssSetSampleTime(S, 0, 0.0);
    ssSetOffsetTime(S, 0, 0.0);
}

/* The block has no states, so this never writes: the copy is bounded by the block's state count. */
void mdlInitializeConditions(real_T *x0, SimStruct *S) { frameLoadParamIntoStates(x0, S, PARAM_X0, 0); }

void mdlOutputs(real_T *y, const real_T *, const real_T *u, SimStruct *, int_T)
{
#ifdef HOST_BUILD_32BIT
    decouplingOutputsExtended(y, u);
#else
    decouplingOutputsDouble(y, u);
#endif
}

/* No states and nothing to release: update, derivatives and terminate have nothing to do. */
void mdlUpdate(real_T *, const real_T *, SimStruct *, int_T) {}
void mdlDerivatives(real_T *, const real_T *, const real_T *, SimStruct *, int_T) {}
void mdlTerminate(SimStruct *) {}

#include "simulink.cpp"
