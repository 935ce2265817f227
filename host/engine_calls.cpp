// The two pieces of the engine that use the stand-in host's own entries: a shape without data, and a
// call that catches what the block raises. The Octave host (host/octave/block_host.cpp) runs the rest
// of the engine on Octave's libraries and makes its calls its own way.
#include "engine.h"

namespace engine {

Array shape(mwSize m, mwSize n) { return Array(mxHostCreateShape(m, n)); }

Outcome call(mexFunctionPtr fn, int nlhs, mxArray **plhs, int nrhs, const mxArray **prhs)
{
    char message[1024];
    Outcome out;
    out.raised = mexHostInvoke(fn, nlhs, plhs, nrhs, prhs, message, sizeof message) != 0;
    if (out.raised) out.message = message;
    return out;
}

} // namespace engine
