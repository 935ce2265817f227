/* The array (libmx) and MEX (libmex) services as a MEX file sees them.
 *
 * This is the stand-in host's own interface: a MEX file compiled against it links against libmx and
 * libmex and calls them exactly as it would call a real host's libraries. The calls below the
 * "host side" line are not for MEX files; the engine and the tests use them to run a call. */
#ifndef HOST_MEX_H
#define HOST_MEX_H

#include <stdbool.h>
#include <stddef.h>

#if defined(_WIN32)
#  if defined(HOST_BUILDING_LIBMX) || defined(HOST_BUILDING_LIBMEX)
#    define HOST_MX_API __declspec(dllexport)
#  else
#    define HOST_MX_API __declspec(dllimport)
#  endif
#  define MEX_EXPORT __declspec(dllexport)
#else
#  define HOST_MX_API __attribute__((visibility("default")))
#  define MEX_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mxArray_tag mxArray;
typedef size_t mwSize;

typedef enum {
    mxUNKNOWN_CLASS = 0,
    mxCELL_CLASS,
    mxSTRUCT_CLASS,
    mxLOGICAL_CLASS,
    mxCHAR_CLASS,
    mxVOID_CLASS,
    mxDOUBLE_CLASS,
    mxSINGLE_CLASS,
    mxINT8_CLASS,
    mxUINT8_CLASS,
    mxINT16_CLASS,
    mxUINT16_CLASS,
    mxINT32_CLASS,
    mxUINT32_CLASS,
    mxINT64_CLASS,
    mxUINT64_CLASS
} mxClassID;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

HOST_MX_API mwSize mxGetM(const mxArray *a);
HOST_MX_API mwSize mxGetN(const mxArray *a);
HOST_MX_API mwSize mxGetNumberOfElements(const mxArray *a);
/* The real data, whatever the class; null when the array has no elements stored. */
HOST_MX_API double *mxGetPr(const mxArray *a);
HOST_MX_API double *mxGetPi(const mxArray *a);
HOST_MX_API void *mxGetData(const mxArray *a);
HOST_MX_API mxClassID mxGetClassID(const mxArray *a);
HOST_MX_API bool mxIsNumeric(const mxArray *a);
HOST_MX_API bool mxIsComplex(const mxArray *a);
HOST_MX_API bool mxIsDouble(const mxArray *a);
HOST_MX_API bool mxIsChar(const mxArray *a);
/* A sparse array stores its non-zeros alone: mxGetPr gives those, not its elements. */
HOST_MX_API bool mxIsSparse(const mxArray *a);

/* Zero-filled; released by the host when the mexFunction call that asked for it returns. */
HOST_MX_API void *mxCalloc(mwSize n, mwSize size);
HOST_MX_API void mxFree(void *p);

HOST_MX_API mxArray *mxCreateDoubleMatrix_700(int m, int n, mxComplexity complexity);
HOST_MX_API mxArray *mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity complexity);
HOST_MX_API mxArray *mxCreateDoubleScalar(double value);
/* Any class: a cell or struct array made so holds null handles, for tests of a class alone. */
HOST_MX_API mxArray *mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID cls, mxComplexity complexity);
/* A sparse double array of m by n with room for nzmax non-zeros (all 0), in mxGetPr. */
HOST_MX_API mxArray *mxCreateSparse(mwSize m, mwSize n, mwSize nzmax, mxComplexity complexity);
HOST_MX_API mxArray *mxCreateLogicalMatrix(mwSize m, mwSize n);
HOST_MX_API mxArray *mxCreateString(const char *text);
HOST_MX_API void mxDestroyArray(mxArray *a);

/* Does not return: the mexFunction call ends here and its caller receives the message. */
HOST_MX_API void mexErrMsgTxt(const char *message) __attribute__((noreturn));

/* ---- host side ---- */

typedef void (*mexFunctionPtr)(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

/* Runs one mexFunction call the way a host does: memory from mxCalloc is released when it returns,
 * also after mexErrMsgTxt. Returns 0, or 1 with the message copied into message (cut to size). */
HOST_MX_API int mexHostInvoke(mexFunctionPtr fn, int nlhs, mxArray *plhs[], int nrhs,
                              const mxArray *prhs[], char *message, size_t size);

/* Allocation scope of one call; mexHostInvoke opens and closes it. */
HOST_MX_API void mxHostBeginCall(void);
HOST_MX_API void mxHostEndCall(void);
/* A double array of m by n with no data: the shape alone, for sizes too large to hold (beyond 32
 * bits), which a block may look at but never read. */
HOST_MX_API mxArray *mxHostCreateShape(mwSize m, mwSize n);
/* mxCalloc calls since the process started, and blocks currently held by the host. */
HOST_MX_API unsigned long mxHostCallocCount(void);
HOST_MX_API unsigned long mxHostLiveBlocks(void);

#ifdef __cplusplus
}
#endif

#endif
