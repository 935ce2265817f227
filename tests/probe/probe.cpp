/* A test-only block built with the frame: it records what the frame hands it into the carried sizes
 * entries 24 to 37 (which no real block writes), so that the tests can see the frame's side of every
 * call through the real mexFunction. */
#define S_FUNCTION_NAME probe

#include <stdint.h>
#include <string.h>

#include "simulink.h"
#include "probe.h"

namespace {

void record(SimStruct *S, int_T callback, int_T tid, bool vectorsMatch)
{
    S->sizes[PROBE_CALLBACK] = callback;
    S->sizes[PROBE_TID] = tid;
    S->sizes[PROBE_VECTORS] = vectorsMatch ? 1 : 0;
    S->sizes[PROBE_CALLS] += 1;
}

} // namespace

void mdlInitializeSizes(SimStruct *S)
{
    S->sizes[PROBE_STAMP_SEEN] = S->sizes[SS_SIMSTRUCT_VER];
    S->sizes[PROBE_PARAMS] = S->numParamsGiven;
    S->sizes[PROBE_SIMMODE] = S->mdlInfo->simMode;
    bool names = S->modelName && S->modelName == S->path && strcmp(S->modelName, "probe") == 0;
    bool empty = S->root == S && !S->errorStatus && !S->inputs && !S->outputs && !S->contStates &&
                 !S->derivatives && !S->sampleTimes && !S->offsetTimes && !S->mdlInitializeSizes &&
                 !S->mdlOutputs && !S->mdlTerminate && !S->mdlGetInputPortWidth;
    S->sizes[PROBE_TEMPORARY] = (names ? 1 : 0) | (empty ? 2 : 0) | (S->params ? 4 : 0);
    for (int_T i = 0; i < PROBE_PARAM_SLOTS && i < S->numParamsGiven; ++i) {
        S->sizes[PROBE_PARAM0 + i] = static_cast<int_T>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(S->params[i])));
    }
    record(S, PROBE_ID_SIZES, 0, true);
}

void mdlInitializeSampleTimes(SimStruct *S) { record(S, PROBE_ID_SAMPLE_TIMES, 0, true); }
void mdlInitializeConditions(real_T *x0, SimStruct *S) { record(S, PROBE_ID_CONDITIONS, 0, x0 == S->contStates); }

void mdlOutputs(real_T *y, const real_T *x, const real_T *u, SimStruct *S, int_T tid)
{
    record(S, PROBE_ID_OUTPUTS, tid, y == S->outputs && x == S->contStates && u == S->inputs);
}

void mdlUpdate(real_T *x, const real_T *u, SimStruct *S, int_T tid)
{
    record(S, PROBE_ID_UPDATE, tid, x == S->contStates && u == S->inputs);
}

void mdlDerivatives(real_T *dx, const real_T *x, const real_T *u, SimStruct *S, int_T tid)
{
    record(S, PROBE_ID_DERIVATIVES, tid, dx == S->derivatives && x == S->contStates && u == S->inputs);
}

void mdlTerminate(SimStruct *S) { record(S, PROBE_ID_TERMINATE, 0, true); }

#include "simulink.cpp"
