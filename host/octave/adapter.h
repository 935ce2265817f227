/* What the frame needs of a MEX host that Octave's mex.h does not offer. Force-included (-include)
 * in the Octave build only (the blocks and the Octave host), ahead of Octave's own mex.h. */
#ifndef HOST_OCTAVE_ADAPTER_H
#define HOST_OCTAVE_ADAPTER_H

#include "mex.h"

/* The entry that a real host's compatibility layer names mxCreateDoubleMatrix_700. */
static inline mxArray *mxCreateDoubleMatrix_700(int m, int n, mxComplexity complexity)
{
    return mxCreateDoubleMatrix(m < 0 ? 0 : (mwSize)m, n < 0 ? 0 : (mwSize)n, complexity);
}

/* The entry point's type, as the stand-in host's mex.h names it: the engine's code, which the Octave
 * host is built from, uses the name. */
typedef void (*mexFunctionPtr)(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

#endif
