/* The Wheelset block: a planar rigid body driven by a longitudinal force and a yaw torque.
 *
 * States: heading (rad), X, Y, forward speed, yaw rate. Inputs: force, torque. Outputs: the states.
 * Parameters: X0 (5 by 1), Jzz (1 by 1), m1 (1 by 1). */
#ifndef S_FUNCTION_NAME
#define S_FUNCTION_NAME Wheelset
#endif

#include <math.h>

#include "simulink.h"

namespace {
enum { NUM_STATES = 5, NUM_INPUTS = 2, NUM_PARAMS = 3, PARAM_X0 = 0, PARAM_JZZ = 1, PARAM_M1 = 2 };
} // namespace

void mdlInitializeSizes(SimStruct *S)
{
    ssSetNumContStates(S, NUM_STATES);
    ssSetNumDiscStates(S, 0);
    ssSetNumOutputs(S, NUM_STATES);
    ssSetNumInputs(S, NUM_INPUTS);
    ssSetDirectFeedThrough(S, 0);
    ssSetNumSampleTimes(S, 1);
    ssSetNumSFcnParams(S, NUM_PARAMS);
    ssSetNumIWork(S, 0);
    ssSetNumRWork(S, 0);
    ssSetNumPWork(S, 0);

    if (ssGetSFcnParamsCount(S) != NUM_PARAMS) return;
    if (!frameDimsAre(ssGetSFcnParam(S, PARAM_X0), NUM_STATES, 1)) {
        ssSetErrorStatus(S, "X0 must have dimensions: 5 by 1");
    } else if (!frameDimsAre(ssGetSFcnParam(S, PARAM_JZZ), 1, 1)) {
        ssSetErrorStatus(S, "Jzz must have dimensions: 1 by 1");
    } else if (!frameDimsAre(ssGetSFcnParam(S, PARAM_M1), 1, 1)) {
        ssSetErrorStatus(S, "m1 must have dimensions: 1 by 1");
    }
}

void mdlInitializeSampleTimes(SimStruct *S)
{
    ssSetSampleTime(S, 0, 0.0);
    ssSetOffsetTime(S, 0, 0.0);
}

void mdlInitializeConditions(real_T *x0, SimStruct *S) { frameLoadParamIntoStates(x0, S, PARAM_X0, NUM_STATES); }

void mdlOutputs(real_T *y, const real_T *x, const real_T *, SimStruct *, int_T)
{
    for (int i = 0; i < NUM_STATES; ++i) y[i] = x[i];
}

void mdlUpdate(real_T *, const real_T *, SimStruct *, int_T) {}

/* The parameters are read on every call, so a value the host changes takes effect at once. The rate
 * terms multiply by the reciprocal rather than divide: the two differ in the last bit. */
void mdlDerivatives(real_T *dx, const real_T *x, const real_T *u, SimStruct *S, int_T)
{
    const real_T Jzz = frameParamScalar(ssGetSFcnParam(S, PARAM_JZZ));
    const real_T m1 = frameParamScalar(ssGetSFcnParam(S, PARAM_M1));
    const real_T invJzz = 1.0 / Jzz;
    const real_T invM1 = 1.0 / m1;
    const real_T heading = x[0];
    const real_T c = cos(heading);
    const real_T s = sin(heading);
    dx[0] = x[4];
    dx[1] = c * x[3];
    dx[2] = s * x[3];
    dx[3] = invM1 * u[0];
    dx[4] = invJzz * u[1];
}

void mdlTerminate(SimStruct *) {}

#include "simulink.cpp"
