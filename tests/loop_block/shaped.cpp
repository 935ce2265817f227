/* Test-only blocks for the loop-block library, one source built under several names with the frame
 * (tests/CMakeLists.txt): the SHAPE_ definitions give each file its sizes, so that a block with two
 * inputs, one with a discrete state, one with a sample time of its own, one with two, a pure gain, one with three
 * states of its own and one that raises while it is set up are made as a user would make them.
 * Parameter K (1 by 1): output K u, plus x[0] when the block has states; derivatives
 * dx[i] = u - (i + 1) x[i]; initial states 1, 2, 3, ... */
#ifndef S_FUNCTION_NAME
#error "S_FUNCTION_NAME is the file's name"
#endif
#ifndef SHAPE_INPUTS
#define SHAPE_INPUTS 1
#endif
#ifndef SHAPE_DISCRETE
#define SHAPE_DISCRETE 0
#endif
#ifndef SHAPE_SAMPLE_TIME
#define SHAPE_SAMPLE_TIME 0.0
#endif
#ifndef SHAPE_SAMPLE_TIMES
#define SHAPE_SAMPLE_TIMES 1
#endif
#ifndef SHAPE_STATES
#define SHAPE_STATES 0
#endif

#include "simulink.h"

void mdlInitializeSizes(SimStruct *S)
{
    ssSetNumContStates(S, SHAPE_STATES);
    ssSetNumDiscStates(S, SHAPE_DISCRETE);
    ssSetNumOutputs(S, 1);
    ssSetNumInputs(S, SHAPE_INPUTS);
    ssSetDirectFeedThrough(S, 1);
    ssSetNumSampleTimes(S, SHAPE_SAMPLE_TIMES);
    ssSetNumSFcnParams(S, 1);
    ssSetNumIWork(S, 0);
    ssSetNumRWork(S, 0);
    ssSetNumPWork(S, 0);
    if (ssGetSFcnParamsCount(S) == 1 && !frameDimsAre(ssGetSFcnParam(S, 0), 1, 1)) {
        ssSetErrorStatus(S, "K must have dimensions: 1 by 1");
    }
}

void mdlInitializeSampleTimes(SimStruct *S)
{
    for (int i = 0; i < SHAPE_SAMPLE_TIMES; ++i) {
        ssSetSampleTime(S, i, SHAPE_SAMPLE_TIME);
        ssSetOffsetTime(S, i, 0.0);
    }
}

void mdlInitializeConditions(real_T *x0, SimStruct *)
{
#ifdef SHAPE_RAISE_AT_START
    mexErrMsgTxt("no initial conditions today");
#endif
    for (int i = 0; i < SHAPE_STATES; ++i) x0[i] = i + 1;
}

void mdlOutputs(real_T *y, const real_T *x, const real_T *u, SimStruct *S, int_T)
{
    y[0] = frameParamScalar(ssGetSFcnParam(S, 0)) * u[0];
    if (SHAPE_STATES > 0) y[0] += x[0];
}

void mdlUpdate(real_T *, const real_T *, SimStruct *, int_T) {}

void mdlDerivatives(real_T *dx, const real_T *x, const real_T *u, SimStruct *, int_T)
{
    for (int i = 0; i < SHAPE_STATES; ++i) dx[i] = u[0] - (i + 1) * x[i];
}

void mdlTerminate(SimStruct *) {}

#include "simulink.cpp"
