/* Where the probe block records what it saw (carried sizes entries, present in both host builds). */
#ifndef TESTS_PROBE_H
#define TESTS_PROBE_H

enum {
    PROBE_CALLBACK = 24,   /* which callback ran last */
    PROBE_TID = 25,        /* the trailing integer it was given */
    PROBE_VECTORS = 26,    /* 1 when it got the structure's own vectors */
    PROBE_CALLS = 27,      /* callbacks run so far */
    PROBE_STAMP_SEEN = 28, /* simStructVer when mdlInitializeSizes started */
    PROBE_PARAMS = 29,     /* numParamsGiven */
    PROBE_SIMMODE = 30,    /* mdlInfo->simMode */
    PROBE_TEMPORARY = 31,  /* 1: modelName and path are the one name "probe"; 2: all else empty; 4: params set */
    PROBE_PARAM0 = 32,     /* low 32 bits of the params handles, up to PROBE_PARAM_SLOTS of them */
    PROBE_PARAM_SLOTS = 3
};

enum {
    PROBE_ID_SIZES = 1,
    PROBE_ID_SAMPLE_TIMES,
    PROBE_ID_CONDITIONS,
    PROBE_ID_OUTPUTS,
    PROBE_ID_UPDATE,
    PROBE_ID_DERIVATIVES,
    PROBE_ID_TERMINATE
};

#endif
