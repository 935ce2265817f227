/* The decoupling block's outputs in both host builds' arithmetic. Kept apart from the block so that
 * a 64-bit process can run the 32-bit host build's arithmetic too (long double is the same x87
 * extended format there).
 *
 *   y0 = w^2 v + c u0 + s u1          (da/dt that gives X''' = u0 and Y''' = u1)
 *   y1 = (c u1 - s u0 - 2 w a) / v    (dw/dt for the same)
 *   y2 = X,  y3 = c v,  y4 = c a - s v w
 *   y5 = Y,  y6 = s v,  y7 = c v w + s a
 * with u = (X''', Y''', theta, X, Y, v, w, a), c = cos theta, s = sin theta. The groupings below are
 * part of the result: every operation is one rounding. */
#ifndef BLOCKS_DECOUPLING_OUTPUTS_H
#define BLOCKS_DECOUPLING_OUTPUTS_H

#include <math.h>

#if defined(__i386__) || defined(__x86_64__)
#include "extended_cos_sin.h"
#endif

/* 64-bit host build: every operation rounded to double. */
static inline void decouplingOutputsDouble(double *y, const double *u)
{
    const double r = 1.0 / u[5];
    const double c = cos(u[2]);
    const double s = sin(u[2]);
    const double P = pow(u[6], 2.0);
    y[0] = (P * u[5]) + ((c * u[0]) + (s * u[1]));
    y[1] = (((c * u[1]) - (s * u[0])) - ((u[6] * 2.0) * u[7])) * r;
    y[2] = u[3];
    y[3] = c * u[5];
    y[4] = (c * u[7]) - ((s * u[5]) * u[6]);
    y[5] = u[4];
    y[6] = s * u[5];
    y[7] = ((c * u[5]) * u[6]) + (s * u[7]);
}

/* Rounds an extended value to double through memory, so that the rounding happens whatever the
 * compiler does with excess precision. */
static inline double decouplingStore(long double v)
{
    volatile double stored = (double)v;
    return stored;
}

#if defined(__i386__) || defined(__x86_64__)
/* 32-bit host build: intermediates in x87 extended precision, with the significand width that the
 * processor's precision control gives (left as the caller set it), rounded to double only at r, c,
 * s, P and each output. */
static inline void decouplingOutputsExtended(double *y, const double *u)
{
    const double r = decouplingStore(1.0L / (long double)u[5]);
    long double cx, sx;
    extendedCosSin(u[2], &cx, &sx);
    const double c = decouplingStore(cx);
    const double s = decouplingStore(sx);
    const double P = decouplingStore(pow(u[6], 2.0));
    const long double C = c, S = s, U0 = u[0], U1 = u[1], U5 = u[5], U6 = u[6], U7 = u[7];
    y[0] = decouplingStore(((P * U5) + (S * U1)) + (C * U0));
    y[1] = decouplingStore((((C * U1) - (S * U0)) - ((U6 * U7) + (U6 * U7))) * r);
    y[2] = u[3];
    y[3] = decouplingStore(C * U5);
    y[4] = decouplingStore((C * U7) - ((S * U6) * U5));
    y[5] = u[4];
    y[6] = decouplingStore(S * U5);
    y[7] = decouplingStore(((C * U6) * U5) + (S * U7));
}
#endif

#endif
