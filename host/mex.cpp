// The stand-in MEX library. mexErrMsgTxt leaves the call with a non-local jump back to
// mexHostInvoke rather than an exception: the jump needs no unwind tables in the MEX file and works
// across library boundaries on every target, where exceptions do not always (32-bit Windows).
// The frames it skips belong to the MEX file and the frame code, which hold nothing to release.
#define HOST_BUILDING_LIBMEX
#include "mex.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define HOST_ASAN 1
#  endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#  define HOST_ASAN 1
#endif
#ifdef HOST_ASAN
extern "C" void __asan_handle_no_return(void);
#endif

namespace {

struct CallContext {
    void *jump[5];
    char message[4096];
    CallContext *outer;
};

// The innermost call of this thread: each thread's mexErrMsgTxt leaves its own call.
thread_local CallContext *current = nullptr;

// Paints the stack that the MEX file's frames are about to take with non-zero bytes, so that a MEX
// file that reads a byte of its own stack it never wrote (an unterminated text) sees one, whatever
// the host's own calls left there.
__attribute__((noinline)) void paintStackBelow()
{
    char area[16 * 1024];
    std::memset(area, 'z', sizeof area);
    // The stores must happen although nothing here reads them again.
    __asm__ __volatile__("" : : "r"(area) : "memory");
}

} // namespace

extern "C" {

int mexHostInvoke(mexFunctionPtr fn, int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[],
                  char *message, size_t size)
{
    CallContext ctx;
    ctx.message[0] = '\0';
    ctx.outer = current;
    current = &ctx;
    mxHostBeginCall();
    int raised = 0;
    if (__builtin_setjmp(ctx.jump) == 0) {
        paintStackBelow();
        fn(nlhs, plhs, nrhs, prhs);
    } else {
        raised = 1;
    }
    current = ctx.outer;
    mxHostEndCall();
    if (message && size > 0) {
        std::snprintf(message, size, "%s", raised ? ctx.message : "");
    }
    return raised;
}

void mexErrMsgTxt(const char *message)
{
    if (!current) {
        std::fprintf(stderr, "mexErrMsgTxt outside a mexFunction call: %s\n", message);
        std::abort();
    }
    std::snprintf(current->message, sizeof current->message, "%s", message ? message : "");
#ifdef HOST_ASAN
    __asan_handle_no_return();
#endif
    __builtin_longjmp(current->jump, 1);
}

} // extern "C"
