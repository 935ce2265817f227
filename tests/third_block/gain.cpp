/* A third block, test-only: the build takes it through the steps of docs/adding-a-block.md. One
 * state that follows its input (dx = K (u - x)) and the input cubed by the C runtime's pow, so that
 * it has states, a parameter and a mathematics import of its own. Parameters: X0 (1 by 1), K (1 by 1).
 * Outputs: x, pow(u, 3). */
#ifndef S_FUNCTION_NAME
#define S_FUNCTION_NAME Gain
#endif

#include <math.h>

#include "simulink.h"

namespace {
enum { NUM_PARAMS = 2, PARAM_X0 = 0, PARAM_K = 1 };
} // namespace

void mdlInitializeSizes(SimStruct *S)
{
    ssSetNumContStates(S, 1);
    ssSetNumDiscStates(S, 0);
    ssSetNumOutputs(S, 2);
    ssSetNumInputs(S, 1);
    ssSetDirectFeedThrough(S, 1);
    ssSetNumSampleTimes(S, 1);
    ssSetNumSFcnParams(S, NUM_PARAMS);
    ssSetNumIWork(S, 0);
    ssSetNumRWork(S, 0);
    ssSetNumPWork(S, 0);

    if (ssGetSFcnParamsCount(S) != NUM_PARAMS) return;
    if (!frameDimsAre(ssGetSFcnParam(S, PARAM_X0), 1, 1)) {
        ssSetErrorStatus(S, "X0 must have dimensions: 1 by 1");
    } else if (!frameDimsAre(ssGetSFcnParam(S, PARAM_K), 1, 1)) {
        ssSetErrorStatus(S, "K must have dimensions: 1 by 1");
    }
}

void mdlInitializeSampleTimes(SimStruct *S)
{
    ssSetSampleTime(S, 0, 0.0);
    ssSetOffsetTime(S, 0, 0.0);
}

void mdlInitializeConditions(real_T *x0, SimStruct *S) { frameLoadParamIntoStates(x0, S, PARAM_X0, 1); }

void mdlOutputs(real_T *y, const real_T *x, const real_T *u, SimStruct *, int_T)
{
    y[0] = x[0];
    y[1] = pow(u[0], 3.0);
}

void mdlUpdate(real_T *, const real_T *, SimStruct *, int_T) {}

void mdlDerivatives(real_T *dx, const real_T *x, const real_T *u, SimStruct *S, int_T)
{
    dx[0] = frameParamScalar(ssGetSFcnParam(S, PARAM_K)) * (u[0] - x[0]);
}

void mdlTerminate(SimStruct *) {}

#include "simulink.cpp"
