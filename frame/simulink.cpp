/* The S-function frame: the entry point, the fast-path flag dispatch and the sizes request.
 *
 * Included at the end of a block source (see simulink.h), after the block's seven callbacks. It keeps
 * no state: everything that lasts lives in the host's SimStruct, everything else in the call. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#ifndef S_FUNCTION_NAME
#error "define S_FUNCTION_NAME before including simulink.cpp"
#endif

/* The host's header may not say how a MEX file exports its entry point. */
#ifndef MEX_EXPORT
#if defined(_WIN32)
#define MEX_EXPORT __declspec(dllexport)
#else
#define MEX_EXPORT __attribute__((visibility("default")))
#endif
#endif

#define SIMULINK_STRINGIFY_(x) #x
#define SIMULINK_STRINGIFY(x) SIMULINK_STRINGIFY_(x)
#define SIMULINK_SFCN_NAME SIMULINK_STRINGIFY(S_FUNCTION_NAME)

#ifdef HOST_BUILD_32BIT
static_assert(sizeof(void *) == 4, "the 32-bit host build passes 32-bit addresses");
#else
static_assert(sizeof(void *) == 8, "the 64-bit host build passes 64-bit addresses");
#endif

namespace {

const char sfcnName[] = SIMULINK_SFCN_NAME;
const char displayName[] = "MEX level1 S-function \"" SIMULINK_SFCN_NAME "\"";

void mdlZeroCrossings(SimStruct *S)
{
    ssSetErrorStatus(S, "To have nonsampled zero crossings, you must define MDL_ZERO_CROSSINGS and have a "
                        "mdlZeroCrossings routine");
}

void mdlGetTimeOfNextVarHit(SimStruct *S)
{
    ssSetErrorStatus(S, "To have a variable sample time, you must define MDL_GET_TIME_OF_NEXT_VAR_HIT and add a "
                        "mdlGetTimeOfNextVarHit routine");
}

const char invalidFlag[] = "Invalid flag encountered in simulink";

/* True, with the value in *out, when v is a whole number within the signed 32-bit range: its
 * truncation converted back gives v. The range is tested first, so that NaN and values whose
 * conversion would be undefined never reach it. */
bool exactInt32(double v, int_T *out)
{
    if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
    *out = static_cast<int_T>(v);
    return static_cast<double>(*out) == v;
}

enum { MESSAGE_SIZE = 256 };

/* Formats a message into the call's buffer (cut at 255 characters) and leaves the call. */
__attribute__((noreturn, format(printf, 2, 3))) void frameRaise(char *buffer, const char *format, ...);

void frameRaise(char *buffer, const char *format, ...)
{
    va_list args;
    va_start(args, format);
#ifdef _WIN32
    /* The Windows C runtime's bounded printing leaves a cut text unterminated (and returns -1, not
     * the C99 length), so one character is kept back for the terminator. */
    _vsnprintf(buffer, MESSAGE_SIZE - 1, format, args);
    buffer[MESSAGE_SIZE - 1] = '\0';
#else
    vsnprintf(buffer, MESSAGE_SIZE, format, args);
#endif
    va_end(args);
    mexErrMsgTxt(buffer);
    __builtin_unreachable(); /* not every host declares mexErrMsgTxt as not returning */
}

/* The engine's structure, when the state argument carries one in the hand-over format. Besides the
 * marker, the address elements must be integers of the signed 32-bit range (the 32-bit build also
 * takes the unsigned reading of its one element) and the address one that a process can hold and
 * aligned for the structure; a state argument that fails any of this is treated as a command-line
 * one. */
SimStruct *handedOverStructure(const mxArray *x)
{
    if (mxGetM(x) != SIMSTRUCT_HANDOVER_ROWS) return 0;
    const double *data = mxGetPr(x);
    /* A host may hand a data pointer for an empty array; the elements must exist to be read, and a
     * sparse array's data are its non-zeros, not its elements. */
    if (!data || mxGetN(x) < 1 || !mxIsDouble(x) || mxIsSparse(x)) return 0;
    if (!(data[SIMSTRUCT_HANDOVER_ROWS - 1] == SIMSTRUCT_HANDOVER_MARKER)) return 0;
#ifdef HOST_BUILD_32BIT
    /* The unsigned reading is brought into the signed range (exactly: both lie within a factor of
     * two of 2^32), so that the one conversion is a 32-bit one; a 64-bit one would go through the
     * x87 unit and its control word, which belongs to the caller. */
    double a = data[0];
    if (a >= 2147483648.0 && a < 4294967296.0) a -= 4294967296.0;
    int_T word;
    if (!exactInt32(a, &word)) return 0;
    uintptr_t address = static_cast<uint32_t>(word);
#else
    int_T low, high;
    if (!exactInt32(data[0], &low) || !exactInt32(data[1], &high)) return 0;
    uintptr_t address = (static_cast<uintptr_t>(static_cast<uint32_t>(high)) << 32) |
                        static_cast<uintptr_t>(static_cast<uint32_t>(low));
#endif
    /* No process holds the first 64 KiB (neither platform maps them) nor, in the 64-bit host build,
     * an address at or above 2^48: the upper half is the system's, and no 64-bit system the host runs
     * on gives a process user memory that high unless the process asks for it by a hint. Such an
     * address cannot be a structure. Any other address is taken as one: no check can tell a
     * valid-looking wrong one from it. */
    if (address < 0x10000 || address % alignof(SimStruct) != 0) return 0;
#ifndef HOST_BUILD_32BIT
    if (address >> 48) return 0;
#endif
    return reinterpret_cast<SimStruct *>(address);
}

SimStruct *createTemporarySimStruct(int nrhs, const mxArray *prhs[])
{
    int_T count = nrhs > 4 ? nrhs - 4 : 0;
    SimStruct *S = static_cast<SimStruct *>(mxCalloc(1, sizeof(SimStruct)));
    ssMdlInfo *info = static_cast<ssMdlInfo *>(mxCalloc(1, sizeof(ssMdlInfo)));
    S->root = S;
    S->mdlInfo = info;
    info->simMode = 1;
    S->numParamsGiven = count;
    S->path = sfcnName;
    S->modelName = sfcnName;
    if (count > 0) {
        S->params = static_cast<const mxArray **>(mxCalloc(static_cast<mwSize>(count), sizeof(mxArray *)));
        for (int_T i = 0; i < count; ++i) S->params[i] = prhs[4 + i];
    }
    return S;
}

/* The message for the first parameter, counted from 1, that is not a real, full double array. The
 * frame knows parameters by position only; a block names them in its own (shape) messages. */
const char *const paramClassMessages[] = {
    "Parameter 1 must be a real, full double array", "Parameter 2 must be a real, full double array",
    "Parameter 3 must be a real, full double array", "Parameter 4 must be a real, full double array",
    "Parameter 5 must be a real, full double array", "Parameter 6 must be a real, full double array",
    "Parameter 7 must be a real, full double array", "Parameter 8 must be a real, full double array",
    "Parameter 9 must be a real, full double array",
};
const char paramClassMessageLater[] = "Parameters after the 9th must be real, full double arrays";

/* Every parameter must be what the readers read (simulink.h). Checked after the block's own checks,
 * when the block was given the count it declares, as the blocks check theirs (another count is the
 * host's to report), and reported over anything the block posted: a block checks shapes and values
 * only, and the values it sees of a parameter of another kind are the readers' stand-ins (none, or
 * NaN), so its message would name the wrong fault. For real, full double arrays nothing changes:
 * the block's messages, in its order. The first parameter that fails is reported alone. */
void checkParamClasses(SimStruct *S)
{
    const int_T count = S->numParamsGiven;
    if (count <= 0 || count != S->sizes[SS_NUM_SFCN_PARAMS] || !S->params) return;
    const int_T named = static_cast<int_T>(sizeof paramClassMessages / sizeof paramClassMessages[0]);
    for (int_T i = 0; i < count; ++i) {
        if (!frameParamIsRealDouble(S->params[i])) {
            ssSetErrorStatus(S, i < named ? paramClassMessages[i] : paramClassMessageLater);
            return;
        }
    }
}

void installCallbacks(SimStruct *S)
{
    S->mdlInitializeSizes = mdlInitializeSizes;
    S->mdlInitializeSampleTimes = mdlInitializeSampleTimes;
    S->mdlInitializeConditions = mdlInitializeConditions;
    S->mdlGetTimeOfNextVarHit = mdlGetTimeOfNextVarHit;
    S->mdlOutputs = mdlOutputs;
    S->mdlUpdate = mdlUpdate;
    S->mdlDerivatives = mdlDerivatives;
    S->mdlZeroCrossings = mdlZeroCrossings;
    S->mdlTerminate = mdlTerminate;
}

void handleSizesRequest(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])
{
    char buffer[MESSAGE_SIZE];
    if (nrhs < 4) frameRaise(buffer, "%s must be called with at least 4 right hand arguments", displayName);
    if (nlhs > 1) frameRaise(buffer, "%s called with too many left hand arguments", displayName);

    const char flagMessage[] = "The 4th right hand argument, FLAG, passed to %s must be an integer";
    const mxArray *flagArg = prhs[3];
    /* One real numeric element (the count at full width), then a whole number of the 32-bit range.
     * Only full double data holds a value that can be read (a sparse array's data are its non-zeros
     * alone): another class or storage is refused like a fraction. */
    int_T flag;
    if (mxGetM(flagArg) * mxGetN(flagArg) != 1 || mxIsComplex(flagArg) || !mxIsNumeric(flagArg) ||
        !mxIsDouble(flagArg) || mxIsSparse(flagArg) || !mxGetPr(flagArg) || !exactInt32(mxGetPr(flagArg)[0], &flag)) {
        frameRaise(buffer, flagMessage, displayName);
    }
    if (flag != 0) frameRaise(buffer, "Invalid flag passed to %s", displayName);

    SimStruct *S = handedOverStructure(prhs[1]);
    if (S) {
        if (S->mdlInfo->simMode == 2 && strcmp(sfcnName, "simulink_only_sfcn") != 0) {
            const char *modelName = S->modelName ? S->modelName : "";
            if (strcmp(modelName, sfcnName) != 0) {
                frameRaise(buffer, "S-function name mismatch. Name in source is \"#define S_FUNCTION_NAME %s\", whereas name of "
                      "the S-function MEX file is \"%s\". The source needs to be updated",
                      sfcnName, modelName);
            }
        }
        installCallbacks(S);
    } else {
        S = createTemporarySimStruct(nrhs, prhs);
    }

    S->sizes[SS_SIMSTRUCT_VER] = SIMSTRUCT_VERSION;
    mdlInitializeSizes(S);
    checkParamClasses(S);

    plhs[0] = mxCreateDoubleMatrix_700(SS_NUM_SIZES, 1, mxREAL);
    double *rows = mxGetPr(plhs[0]);
    for (int i = 0; i < SS_NUM_SIZES; ++i) rows[i] = static_cast<double>(S->sizes[i]);
    S->sizes[SS_SIZES_FLAGS] = static_cast<int_T>(static_cast<uint_T>(S->sizes[SS_SIZES_FLAGS]) | SS_SIZESFLAG_SIZES_DONE);
    for (int i = SS_CHECKSUM0; i <= SS_CHECKSUM3; ++i) rows[i] = static_cast<double>(static_cast<uint_T>(S->sizes[i]));
    rows[SS_SIZES_FLAGS] = static_cast<double>(static_cast<uint_T>(S->sizes[SS_SIZES_FLAGS]));
}

void serveOutputs(SimStruct *S) { mdlOutputs(S->outputs, S->contStates, S->inputs, S, 0); }

void serveDerivatives(SimStruct *S) { mdlDerivatives(S->derivatives, S->contStates, S->inputs, S, 0); }

/* The fast path: one switch on the flag truncated toward zero. */
void fastPath(mxArray *plhs[], const mxArray *prhs[])
{
    const double value = mxGetPr(prhs[3])[0];
    SimStruct *S = reinterpret_cast<SimStruct *>(plhs[1]);
    /* Every served flag lies in [101, 146); anything else, NaN included, is invalid, and checking the
     * range first keeps the truncating conversion defined. */
    if (!(value >= 101.0 && value < 146.0)) {
        ssSetErrorStatus(S, invalidFlag);
        return;
    }
    switch (static_cast<int_T>(value)) {
    case 101: mdlInitializeSampleTimes(S); return;
    case 102: mdlInitializeConditions(S->contStates, S); return;
    case 103: mdlGetTimeOfNextVarHit(S); return;
    case 104: serveOutputs(S); return;
    case 105: mdlUpdate(S->contStates, S->inputs, S, 0); return;
    case 106: serveDerivatives(S); return;
    case 107: mdlTerminate(S); return;
    case 108: mdlZeroCrossings(S); return;
    case 109:
        if (S->mdlGetInputPortWidth) S->sizes[SS_PORT_WIDTH] = S->mdlGetInputPortWidth(S, S->sizes[SS_PORT_WIDTH]);
        else ssSetErrorStatus(S, "Unexpected call to mdlGetInputPortWidth");
        return;
    case 110:
        if (S->mdlGetOutputPortWidth) S->sizes[SS_PORT_WIDTH] = S->mdlGetOutputPortWidth(S, S->sizes[SS_PORT_WIDTH]);
        else ssSetErrorStatus(S, "Unexpected call to mdlGetOutputPortWidth");
        return;
    case 111:
        if (S->mdlSetWorkWidths) S->mdlSetWorkWidths(S);
        else ssSetErrorStatus(S, "Unexpected call to mdlSetWorkWidths");
        return;
    case 112:
        if (S->mdlCheckParameters) S->mdlCheckParameters(S);
        else ssSetErrorStatus(S, "Unexpected call to mdlCheckParameters");
        return;
#ifndef HOST_BUILD_32BIT
    case 137: serveDerivatives(S); return;
    case 144: ssSetErrorStatus(S, "Unexpected call to mdlGetSimState (MDL_SIM_STATE not defined)"); return;
    case 145: ssSetErrorStatus(S, "Unexpected call to mdlSetSimState (MDL_SIM_STATE not defined)"); return;
#endif
    default: ssSetErrorStatus(S, invalidFlag); return;
    }
}

} // namespace

#ifdef _WIN32
/* The file's own entry point, which the loader calls as the file is loaded and unloaded and as the
 * host's threads start and end. A block has nothing to set up and the C runtime DLL initialises
 * itself, so it only reports success; in place of the toolchain's start-up it keeps that code, its
 * thread callbacks and its floating-point reset out of the host's threads. */
extern "C" int __stdcall mexFileEntry(void *, unsigned long, void *) { return 1; }
#endif

extern "C" MEX_EXPORT void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])
{
    if (nlhs < 0) fastPath(plhs, prhs);
    else handleSizesRequest(nlhs, plhs, nrhs, prhs);
}
