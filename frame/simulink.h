/* The host simulation structure as a level-1 MEX S-function sees it, and the callback contract.
 *
 * A block source defines S_FUNCTION_NAME and its seven callbacks, then includes "simulink.cpp" at its
 * end, as the host's convention is, so that the frame binds to the callbacks by name at build time.
 * The host build follows from the target, here and nowhere else: the 32-bit host's protocol passes
 * the process's own pointers, so a 32-bit target is the 32-bit host build (HOST_BUILD_32BIT) and any
 * other the 64-bit one, whatever builds the sources. */
#ifndef FRAME_SIMULINK_H
#define FRAME_SIMULINK_H

#include <stdint.h>

#if !defined(HOST_BUILD_32BIT) && UINTPTR_MAX == 0xFFFFFFFFu
#define HOST_BUILD_32BIT 1
#endif

#include "mex.h"

typedef double real_T;
typedef int32_t int_T;
typedef uint32_t uint_T;

#ifdef HOST_BUILD_32BIT
enum { SS_NUM_SIZES = 38 };
#define SIMSTRUCT_VERSION 5200214
#define SIMSTRUCT_HANDOVER_MARKER 5200229.0
#define SIMSTRUCT_HANDOVER_ROWS 2
#else
enum { SS_NUM_SIZES = 40 };
#define SIMSTRUCT_VERSION 8480214
#define SIMSTRUCT_HANDOVER_MARKER 8480229.0
#define SIMSTRUCT_HANDOVER_ROWS 3
#endif

/* Indices into the sizes block. Entries 15 to 18 and 23 hold unsigned values. */
enum {
    SS_NUM_CONT_STATES = 0,
    SS_NUM_DISC_STATES = 1,
    SS_NUM_OUTPUTS = 2,
    SS_NUM_INPUTS = 3,
    SS_PORT_WIDTH = 4,
    SS_DIR_FEEDTHROUGH = 5,
    SS_NUM_SAMPLE_TIMES = 6,
    SS_NUM_SFCN_PARAMS = 7,
    SS_NUM_IWORK = 8,
    SS_NUM_RWORK = 9,
    SS_NUM_PWORK = 10,
    SS_CHECKSUM0 = 15,
    SS_CHECKSUM3 = 18,
    SS_SIMSTRUCT_VER = 19,
    SS_SIZES_FLAGS = 23
};

#define SS_MDLFLAG_ERROR_CLEARED 0x1000u /* cleared when a message is posted */
#define SS_SIZESFLAG_SIZES_DONE 0x2000u  /* set when a sizes request has run */

typedef struct SimStruct_tag SimStruct;

/* The model-information record: only simMode and mdlFlags belong to the protocol. */
typedef struct ssMdlInfo_tag {
    int_T simMode;
    int_T hostReserved0[3];
    uint_T mdlFlags;
    int_T hostReserved1[3];
} ssMdlInfo;

typedef void (*mdlInitializeSizesFcn)(SimStruct *S);
typedef int_T (*mdlGetPortWidthFcn)(SimStruct *S, int_T width);
typedef void (*mdlInitializeSampleTimesFcn)(SimStruct *S);
typedef void (*mdlSetWorkWidthsFcn)(SimStruct *S);
typedef void (*mdlInitializeConditionsFcn)(real_T *x0, SimStruct *S);
typedef void (*mdlCheckParametersFcn)(SimStruct *S);
typedef void (*mdlGetTimeOfNextVarHitFcn)(SimStruct *S);
typedef void (*mdlOutputsFcn)(real_T *y, const real_T *x, const real_T *u, SimStruct *S, int_T tid);
typedef void (*mdlUpdateFcn)(real_T *x, const real_T *u, SimStruct *S, int_T tid);
typedef void (*mdlDerivativesFcn)(real_T *dx, const real_T *x, const real_T *u, SimStruct *S, int_T tid);
typedef void (*mdlZeroCrossingsFcn)(SimStruct *S);
typedef void (*mdlTerminateFcn)(SimStruct *S);

/* The fields are in the host's order; the hostReserved fields stand for the host's own fields
 * between them, which the frame and the blocks never touch. */
struct SimStruct_tag {
    const char *modelName;
    const char *path;
    SimStruct *parent;
    SimStruct *root;
    const char *errorStatus;

    int_T sizes[SS_NUM_SIZES];
    int_T numParamsGiven;
    const mxArray **params;

    void *hostReserved0[2];
    real_T *inputs;
    real_T *outputs;
    real_T *contStates;
    void *hostReserved1;
    real_T *derivatives;
    void *hostReserved2[2];
    ssMdlInfo *mdlInfo;
    void *hostReserved3;
    real_T *sampleTimes;
    real_T *offsetTimes;

    mdlInitializeSizesFcn mdlInitializeSizes;
    void *hostReserved4;
    mdlGetPortWidthFcn mdlGetInputPortWidth;
    mdlGetPortWidthFcn mdlGetOutputPortWidth;
    mdlInitializeSampleTimesFcn mdlInitializeSampleTimes;
    void *hostReserved5;
    mdlSetWorkWidthsFcn mdlSetWorkWidths;
    mdlInitializeConditionsFcn mdlInitializeConditions;
    mdlCheckParametersFcn mdlCheckParameters;
    void *hostReserved6;
    mdlGetTimeOfNextVarHitFcn mdlGetTimeOfNextVarHit;
    mdlOutputsFcn mdlOutputs;
    mdlUpdateFcn mdlUpdate;
    mdlDerivativesFcn mdlDerivatives;
    void *hostReserved7;
    mdlZeroCrossingsFcn mdlZeroCrossings;
    mdlTerminateFcn mdlTerminate;
    void *hostReserved8[2];
};

#ifdef S_FUNCTION_NAME
/* The block's side of the contract: the seven callbacks that a block source defines at file scope,
 * with these argument lists, before it includes simulink.cpp. A callback that is missing, or defined
 * with other arguments (which leaves this one undefined), fails the build with its name and the
 * argument list it must have ("declared 'static' but never defined", "used but never defined"),
 * where a mere pointer type would fail inside the frame. C linkage: at most one function of each
 * name can have it, so no second definition can take the callback's place. */
extern "C" {
static void mdlInitializeSizes(SimStruct *S);
static void mdlInitializeSampleTimes(SimStruct *S);
static void mdlInitializeConditions(real_T *x0, SimStruct *S);
static void mdlOutputs(real_T *y, const real_T *x, const real_T *u, SimStruct *S, int_T tid);
static void mdlUpdate(real_T *x, const real_T *u, SimStruct *S, int_T tid);
static void mdlDerivatives(real_T *dx, const real_T *x, const real_T *u, SimStruct *S, int_T tid);
static void mdlTerminate(SimStruct *S);
}

/* glibc 2.29 added a second exp, log, exp2, log2 and pow, the same functions without the old
 * error-handling wrapper. The first ones are what every C library since 2.0 or 2.1 (2.2.5 for
 * x86-64) has, so a block asks for those and loads on older host systems too. */
#if defined(__GLIBC__) && defined(__x86_64__)
__asm__(".symver pow,pow@GLIBC_2.2.5\n.symver exp,exp@GLIBC_2.2.5\n.symver log,log@GLIBC_2.2.5\n"
        ".symver exp2,exp2@GLIBC_2.2.5\n.symver log2,log2@GLIBC_2.2.5");
#elif defined(__GLIBC__) && defined(__i386__)
__asm__(".symver pow,pow@GLIBC_2.0\n.symver exp,exp@GLIBC_2.0\n.symver log,log@GLIBC_2.0\n"
        ".symver exp2,exp2@GLIBC_2.1\n.symver log2,log2@GLIBC_2.1");
#endif
#endif

/* Posts a constant message for the host: the pointer itself is kept, so it must be static text. */
static inline void ssSetErrorStatus(SimStruct *S, const char *message)
{
    SimStruct *root = S->root;
    root->mdlInfo->mdlFlags &= ~SS_MDLFLAG_ERROR_CLEARED;
    root->errorStatus = message;
}

static inline void ssSetNumContStates(SimStruct *S, int_T n) { S->sizes[SS_NUM_CONT_STATES] = n; }
static inline void ssSetNumDiscStates(SimStruct *S, int_T n) { S->sizes[SS_NUM_DISC_STATES] = n; }
static inline void ssSetNumOutputs(SimStruct *S, int_T n) { S->sizes[SS_NUM_OUTPUTS] = n; }
static inline void ssSetNumInputs(SimStruct *S, int_T n) { S->sizes[SS_NUM_INPUTS] = n; }
static inline void ssSetDirectFeedThrough(SimStruct *S, int_T n) { S->sizes[SS_DIR_FEEDTHROUGH] = n; }
static inline void ssSetNumSampleTimes(SimStruct *S, int_T n) { S->sizes[SS_NUM_SAMPLE_TIMES] = n; }
static inline void ssSetNumSFcnParams(SimStruct *S, int_T n) { S->sizes[SS_NUM_SFCN_PARAMS] = n; }
static inline void ssSetNumIWork(SimStruct *S, int_T n) { S->sizes[SS_NUM_IWORK] = n; }
static inline void ssSetNumRWork(SimStruct *S, int_T n) { S->sizes[SS_NUM_RWORK] = n; }
static inline void ssSetNumPWork(SimStruct *S, int_T n) { S->sizes[SS_NUM_PWORK] = n; }
static inline int_T ssGetNumContStates(const SimStruct *S) { return S->sizes[SS_NUM_CONT_STATES]; }
static inline int_T ssGetNumSFcnParams(const SimStruct *S) { return S->sizes[SS_NUM_SFCN_PARAMS]; }
/* What the block's own sizes request declared: whether its outputs depend on its inputs now. A host
 * runs that request again whenever it changes a parameter, so a block whose feedthrough follows a
 * parameter can read it here on the fast path instead of reading the parameter. */
static inline int_T ssGetDirectFeedThrough(const SimStruct *S) { return S->sizes[SS_DIR_FEEDTHROUGH]; }
static inline int_T ssGetSFcnParamsCount(const SimStruct *S) { return S->numParamsGiven; }

/* Parameter i, or null when the host gave fewer. */
static inline const mxArray *ssGetSFcnParam(const SimStruct *S, int_T i)
{
    return (i >= 0 && i < S->numParamsGiven && S->params) ? S->params[i] : 0;
}

static inline void ssSetSampleTime(SimStruct *S, int_T i, real_T t) { S->sampleTimes[i] = t; }
static inline void ssSetOffsetTime(SimStruct *S, int_T i, real_T t) { S->offsetTimes[i] = t; }

/* A row count or column count as the blocks compare it: at its full width. */
static inline int frameDimsAre(const mxArray *a, mwSize m, mwSize n)
{
    return mxGetM(a) == m && mxGetN(a) == n;
}

/* True when a parameter is what the frame reads: a real, full double array, whose data are its
 * elements. A sparse array's data are its non-zeros alone (reading its elements there reads past
 * them), another class's are not doubles, a cell's or struct's are handles, and a complex array's
 * real data are half of its value. */
static inline int frameParamIsRealDouble(const mxArray *a)
{
    return a && mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a);
}

/* The doubles a parameter really holds, and how many: null and 0 for a missing or empty array and
 * for one that is not a real, full double array, so that a block never reads past what is there. */
static inline const real_T *frameParamDoubles(const mxArray *a, mwSize *count)
{
    *count = 0;
    if (!frameParamIsRealDouble(a)) return 0;
    const mwSize n = mxGetNumberOfElements(a);
    const real_T *data = n > 0 ? mxGetPr(a) : 0;
    if (data) *count = n;
    return data;
}

/* The first double of a parameter, or NaN when it holds none. */
static inline real_T frameParamScalar(const mxArray *a)
{
    mwSize n;
    const real_T *data = frameParamDoubles(a, &n);
    return data ? data[0] : __builtin_nan("");
}

/* Loads parameter i into the state vector: as many doubles as the parameter has rows, but never more
 * than it holds nor more than the block's own state count. That count is the block's, not the
 * structure's numContStates, which only says what the host last stored there. */
static inline void frameLoadParamIntoStates(real_T *x, const SimStruct *S, int_T i, int_T blockStates)
{
    const mxArray *a = ssGetSFcnParam(S, i);
    if (!a) return;
    /* The row count is a copy count of 32 bits, as the host passes it. */
    int_T count = (int_T)(uint_T)mxGetM(a);
    if (count > blockStates) count = blockStates;
    mwSize available;
    const real_T *data = frameParamDoubles(a, &available);
    if (count <= 0 || !data) return;
    if ((mwSize)count > available) count = (int_T)available;
    for (int_T k = 0; k < count; ++k) x[k] = data[k];
}

#endif
