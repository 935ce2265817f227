/* A MEX file that is no block: it answers any call with a sizes-shaped column and sets up nothing,
 * for the Octave host to refuse. */
#include "mex.h"

void mexFunction(int nlhs, mxArray *plhs[], int, const mxArray *[])
{
    if (nlhs >= 1) plhs[0] = mxCreateDoubleMatrix(40, 1, mxREAL);
}
