/* What the frame needs of a MEX host that Octave's mex.h does not offer. Force-included (-include)
 * in the Octave build only, ahead of Octave's own mex.h. */
#ifndef HOST_OCTAVE_ADAPTER_H
#define HOST_OCTAVE_ADAPTER_H

#include "mex.h"

/* The entry that a real host's compatibility layer names mxCreateDoubleMatrix_700. */
static inline mxArray *mxCreateDoubleMatrix_700(int m, int n, mxComplexity complexity)
{
    return mxCreateDoubleMatrix(m < 0 ? 0 : (mwSize)m, n < 0 ? 0 : (mwSize)n, complexity);
}

#endif
