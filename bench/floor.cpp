// The floor of the fast path: what any frame must do for a call, and nothing more. It reads the flag
// with the one libmx call the fast path makes, takes the structure from the result slot and hands
// over to the block's callback (from the slot that the block's own sizes request filled). Built and
// loaded as a MEX file like the blocks, so that the engine calls it as it calls theirs; the frame's
// goals are judged against it.
#include "simulink.h"

extern "C" MEX_EXPORT void mexFunction(int, mxArray *plhs[], int, const mxArray *prhs[])
{
    const double flag = mxGetPr(prhs[3])[0];
    SimStruct *S = reinterpret_cast<SimStruct *>(plhs[1]);
    if (flag == 104.0) S->mdlOutputs(S->outputs, S->contStates, S->inputs, S, 0);
    else S->mdlDerivatives(S->derivatives, S->contStates, S->inputs, S, 0);
}
