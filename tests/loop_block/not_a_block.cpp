/* A MEX file that is no block: it answers any call with a column shaped like a sizes vector and
 * sets up nothing, for the loop-block library to refuse before it hands over a structure. */
#include "mex.h"

extern "C" MEX_EXPORT void mexFunction(int nlhs, mxArray *plhs[], int, const mxArray *[])
{
    if (nlhs >= 1) plhs[0] = mxCreateDoubleMatrix(40, 1, mxREAL);
}
