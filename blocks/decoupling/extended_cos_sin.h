/* Cosine and sine of a double in x87 extended precision, for the decoupling block's 32-bit host
 * build.
 *
 * The C runtime of the 32-bit host's platform has no extended precision (its long double is a
 * double), and the toolchain's own x87 routines reduce the angle by a 64-bit pi, so that they drift
 * from the correct result beyond about a hundred radians. So the block brings its own: the angle is reduced
 * exactly, in integer arithmetic against 1,280 bits of 2/pi (Payne and Hanek's method), to
 * r in [-pi/4, pi/4] with x = q pi/2 + r, rounded once; the processor's FSIN and FCOS then take r, in
 * the one range where they need no reduction of their own and lie within 2 units of the last place of
 * the extended format (the tests hold them to that against a 3,000-bit reference).
 *
 * Nothing here depends on the x87 precision control: the reduction is integer arithmetic, its
 * result is loaded exactly, and FSIN and FCOS are not subject to the precision setting. Nothing
 * touches the control word either. Built the same way on every x86 target, so that the 32-bit files
 * for both platforms give the same bits. */
#ifndef BLOCKS_EXTENDED_COS_SIN_H
#define BLOCKS_EXTENDED_COS_SIN_H

#include <stdint.h>

#if !defined(__i386__) && !defined(__x86_64__)
#error "the extended cosine and sine need the x87 unit"
#endif

/* Bits 1 to 1280 after the binary point of 2/pi, most significant first. */
static const uint32_t extendedTwoOverPi[40] = {
    0xA2F9836E, 0x4E441529, 0xFC2757D1, 0xF534DDC0, 0xDB629599, 0x3C439041, 0xFE5163AB, 0xDEBBC561,
    0xB7246E3A, 0x424DD2E0, 0x06492EEA, 0x09D1921C, 0xFE1DEB1C, 0xB129A73E, 0xE88235F5, 0x2EBB4484,
    0xE99C7026, 0xB45F7E41, 0x3991D639, 0x835339F4, 0x9C845F8B, 0xBDF9283B, 0x1FF897FF, 0xDE05980F,
    0xEF2F118B, 0x5A0A6D1F, 0x6D367ECF, 0x27CB09B7, 0x4F463F66, 0x9E5FEA2D, 0x7527BAC7, 0xEBE5F17B,
    0x3D0739F7, 0x8A5292EA, 0x6BFB5FB1, 0x1F8D5D08, 0x56033046, 0xFC7B6BAB, 0xF0CFBC20, 0x9AF4361D,
};

/* pi/2 times 2^127, rounded to the nearest integer, least significant word first. */
static const uint32_t extendedHalfPi[4] = {0x80DC1CD1, 0xC4C6628B, 0x2168C234, 0xC90FDAA2};

/* 32 bits of 2/pi starting at bit p (counted from 0 at the first bit after the binary point);
 * the bits before the binary point and past the table are zero. */
static inline uint32_t extendedTwoOverPiBits(int p)
{
    /* Two words of leading zeros keep the index non-negative for every angle that is reduced. */
    const int q = p + 64;
    const int word = q >> 5, shift = q & 31;
    const uint32_t hi = (word >= 2 && word < 42) ? extendedTwoOverPi[word - 2] : 0;
    if (shift == 0) return hi;
    const uint32_t lo = (word + 1 >= 2 && word + 1 < 42) ? extendedTwoOverPi[word - 1] : 0;
    return (hi << shift) | (lo >> (32 - shift));
}

/* out[0 .. na+nb-1] = a * b, numbers of 32-bit words, least significant first. */
static inline void extendedMultiply(uint32_t *out, const uint32_t *a, int na, const uint32_t *b, int nb)
{
    for (int k = 0; k < na + nb; ++k) out[k] = 0;
    for (int i = 0; i < na; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < nb; ++j) {
            const uint64_t t = (uint64_t)a[i] * b[j] + out[i + j] + carry;
            out[i + j] = (uint32_t)t;
            carry = t >> 32;
        }
        out[i + nb] = (uint32_t)carry;
    }
}

/* Position of the highest set bit of a number of n words, or -1 when it is zero. */
static inline int extendedTopBit(const uint32_t *a, int n)
{
    for (int k = n - 1; k >= 0; --k) {
        if (a[k]) return 32 * k + 31 - __builtin_clz(a[k]);
    }
    return -1;
}

/* The 64 bits of a starting at bit `top` downwards (bits below 0 are zero). */
static inline uint64_t extendedBitsBelow(const uint32_t *a, int top)
{
    uint64_t v = 0;
    for (int k = 0; k < 64; ++k) {
        const int b = top - k;
        v = (v << 1) | (b >= 0 ? (a[b >> 5] >> (b & 31)) & 1u : 0u);
    }
    return v;
}

/* The extended number sign * significand * 2^(exponent - 63); the significand has its top bit set. */
static inline long double extendedFromParts(uint64_t significand, int exponent, int negative)
{
    union {
        long double value;
        struct {
            uint64_t significand;
            uint16_t signExponent;
        } parts;
    } v;
    v.value = 0.0L;
    v.parts.significand = significand;
    v.parts.signExponent = (uint16_t)((exponent + 16383) | (negative ? 0x8000 : 0));
    return v.value;
}

/* For a finite ax >= pi/4: x = q pi/2 + r with |r| <= pi/4; returns q mod 4 and r rounded to
 * extended. The window of 2/pi is placed so that the bits it leaves out in front contribute whole
 * multiples of 4 to ax 2/pi, and it is long enough that the fraction keeps more than 64 significant
 * bits for every double, the one closest to a multiple of pi/2 included. */
static inline int extendedReduce(double ax, long double *r)
{
    union {
        double value;
        uint64_t bits;
    } x;
    x.value = ax;
    const int biased = (int)(x.bits >> 52);
    const uint64_t m = (x.bits & 0xFFFFFFFFFFFFFull) | (1ull << 52);
    const int E = biased - 1075; /* ax = m 2^E, -53 <= E <= 971 */

    /* W holds bits E-2 to E+221 of 2/pi: then m W = ax 2/pi 2^222 (mod 4 2^222). */
    uint32_t w[7], mw[2] = {(uint32_t)m, (uint32_t)(m >> 32)}, prod[9];
    for (int k = 0; k < 7; ++k) w[6 - k] = extendedTwoOverPiBits(E - 2 + 32 * k);
    extendedMultiply(prod, mw, 2, w, 7);

    int quadrant = (int)(prod[6] >> 30) & 3;
    prod[6] &= 0x3FFFFFFFu; /* the fraction: 222 bits */
    prod[7] = prod[8] = 0;
    int negative = 0;
    if (prod[6] & 0x20000000u) { /* fraction >= 1/2: r = (fraction - 1) pi/2, one quadrant on */
        negative = 1;
        quadrant = (quadrant + 1) & 3;
        uint64_t borrow = 1;
        for (int k = 0; k < 7; ++k) {
            const uint64_t t = (uint64_t)(uint32_t)~prod[k] + borrow;
            prod[k] = (uint32_t)t;
            borrow = t >> 32;
        }
        prod[6] &= 0x3FFFFFFFu;
    }

    const int top = extendedTopBit(prod, 7);
    if (top < 0) {
        *r = 0.0L;
        return quadrant;
    }
    /* The fraction's leading 128 bits times pi/2 2^127, rounded to 64 bits. */
    const uint64_t high = extendedBitsBelow(prod, top), low = extendedBitsBelow(prod, top - 64);
    const uint32_t f[4] = {(uint32_t)low, (uint32_t)(low >> 32), (uint32_t)high, (uint32_t)(high >> 32)};
    uint32_t fp[8];
    extendedMultiply(fp, f, 4, extendedHalfPi, 4);
    const int lead = extendedTopBit(fp, 8); /* 254 or 255 */
    uint64_t significand = extendedBitsBelow(fp, lead);
    int exponent = lead + top - 127 - 222 - 127;
    if ((fp[(lead - 64) >> 5] >> ((lead - 64) & 31)) & 1u) {
        if (++significand == 0) {
            significand = 1ull << 63;
            ++exponent;
        }
    }
    *r = extendedFromParts(significand, exponent, negative);
    return quadrant;
}

static inline long double extendedFsin(long double v)
{
    __asm__("fsin" : "+t"(v));
    return v;
}

static inline long double extendedFcos(long double v)
{
    __asm__("fcos" : "+t"(v));
    return v;
}

/* *c = cos x and *s = sin x in extended precision. */
static inline void extendedCosSin(double x, long double *c, long double *s)
{
    const double ax = __builtin_fabs(x);
    if (!(ax <= 1.7976931348623157e308)) { /* NaN stays itself, an infinity gives NaN */
        *c = *s = (long double)(x - x);
        return;
    }
    if (ax <= 0.78539816339744828) { /* below pi/4: no reduction */
        *c = extendedFcos(x);
        *s = extendedFsin(x);
        return;
    }
    long double r;
    const int quadrant = extendedReduce(ax, &r);
    const long double cr = extendedFcos(r), sr = extendedFsin(r);
    long double cx, sx;
    switch (quadrant) {
    case 0: cx = cr; sx = sr; break;
    case 1: cx = -sr; sx = cr; break;
    case 2: cx = -cr; sx = -sr; break;
    default: cx = sr; sx = -cr; break;
    }
    *c = cx;
    *s = x < 0 ? -sx : sx;
}

#endif
