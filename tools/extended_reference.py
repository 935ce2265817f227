#!/usr/bin/env python3
"""Reference values for the 32-bit host build's own cosine and sine, on the angles where they are
hardest: for each angle x the reduction x = q pi/2 + r (|r| <= pi/4) and cos x and sin x, all from
pi to 3,000 bits in integer arithmetic, rounded once to the x87 extended format (64-bit significand,
to nearest). The angles: tiny and subnormal ones, the edge of the reduction at pi/4, the doubles
closest to multiples of pi/2 from 2 up to the largest doubles (from the continued fraction of
2^E 2/pi in each binade), 6381956970095103 * 2^797 (the double closest to a multiple of pi/2), the
largest double, and their neighbours. Shares no code with the block. Writes
tests/data/extended_angles.inc.

    /usr/bin/python3 tools/extended_reference.py > tests/data/extended_angles.inc
"""
import math
import struct
import sys

BITS = 3000
ONE = 1 << BITS


def arctan_inv(n):
    """atan(1/n) * 2^BITS."""
    total, term, k, n2 = 0, ONE // n, 1, n * n
    while term:
        total += term // k if k % 4 == 1 else -(term // k)
        term //= n2
        k += 2
    return total


PI = 4 * (4 * arctan_inv(5) - arctan_inv(239))  # Machin; error far below 2^-2990
HALF_PI = PI // 2


def cos_sin_fixed(r):
    """cos r and sin r * 2^BITS for |r| <= pi/4 given * 2^BITS, by Taylor series."""
    c, s = 0, 0
    term, n = ONE, 0  # r^n / n!
    while term:
        if n % 4 == 0:
            c += term
        elif n % 4 == 1:
            s += term
        elif n % 4 == 2:
            c -= term
        else:
            s -= term
        n += 1
        term = term * r // ONE // n
    return c, s


def round_extended(v, scale):
    """(negative, significand, exponent) of v * 2^-scale rounded to 64 bits, ties to even; the value
    is significand * 2^exponent."""
    negative = v < 0
    a = abs(v)
    shift = a.bit_length() - 64
    if shift > 0:
        sig, rest = a >> shift, a & ((1 << shift) - 1)
        half = 1 << (shift - 1)
        if rest > half or (rest == half and sig & 1):
            sig += 1
            if sig >> 64:
                sig >>= 1
                shift += 1
    else:
        sig = a << -shift
    return negative, sig, shift - scale


def literal(v, scale):
    if v == 0:
        return "0.0L"
    negative, sig, exponent = round_extended(v, scale)
    return f"{'-' if negative else ''}0x{sig:016X}p{exponent}L"


def double_bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def exact(x):
    """x as (m, e) with x = m 2^e."""
    m, e = math.frexp(x)
    return int(m * 2 ** 53), e - 53


def entry(x):
    m, e = exact(abs(x))
    if e < -200:
        # Below 2^-150 no reduction, and sin x = x, cos x = 1 far beyond 64 bits.
        return (x, -1, "0.0L", literal(1, 0), literal(m if x > 0 else -m, -e))
    fixed = m << (BITS + e)  # |x| * 2^BITS, exactly
    if abs(x) <= 0.78539816339744828:  # no reduction
        c, s = cos_sin_fixed(fixed)
        return (x, -1, "0.0L", literal(c, BITS), literal(s if x > 0 else -s, BITS))
    k = (2 * fixed + PI // 2) // PI  # the nearest integer to |x| 2/pi
    r = fixed - k * HALF_PI          # (|x| - k pi/2) * 2^BITS
    c, s = cos_sin_fixed(r)
    cx, sx = [(c, s), (-s, c), (-c, -s), (s, -c)][k % 4]
    return (x, k % 4, literal(r, BITS), literal(cx, BITS), literal(sx if x > 0 else -sx, BITS))


def nearest_multiples(exponent):
    """Doubles in [2^exponent, 2^(exponent+1)) closest to a multiple of pi/2: m 2^(exponent-52) with
    m alpha near an integer, alpha = 2^(exponent-52) 2/pi mod 1, from its continued fraction."""
    scale = exponent - 52
    num = (1 << max(scale, 0) << BITS) * 2 if scale >= 0 else (ONE * 2) >> -scale
    alpha_num, alpha_den = num % PI, PI  # alpha = alpha_num / alpha_den
    found = []
    p0, q0, p1, q1 = 0, 1, 1, 0
    a_num, a_den = alpha_num, alpha_den
    while a_num and q1 < (1 << 53):
        t = a_den // a_num
        p0, q0, p1, q1 = p1, q1, t * p1 + p0, t * q1 + q0
        a_num, a_den = a_den - t * a_num, a_num
        if q1 >= (1 << 53):
            break
        # The convergent's denominator, scaled up into the binade.
        if q1 > 0:
            m = q1 * max(1, (1 << 52) // q1 + (1 if (1 << 52) % q1 else 0))
            if (1 << 52) <= m < (1 << 53):
                found.append(math.ldexp(m, scale))
    return found[-2:]


def main():
    angles = [5e-324, -5e-324, 2.2250738585072014e-308, 1e-300, 2.0 ** -63, 1e-10, 0.5, -0.5,
              0.78539816339744828, 0.78539816339744839, -0.78539816339744839]
    for k in (1, 2, 3, 4, 5, 7, 100, 1 << 20, (1 << 40) + 1):
        near = float(k * HALF_PI / ONE) if k < (1 << 40) else math.ldexp(k * HALF_PI >> (BITS - 40), -40)
        angles += [math.nextafter(near, 0), near, math.nextafter(near, math.inf)]
    for exponent in list(range(2, 1024, 29)) + [1023]:
        angles += nearest_multiples(exponent)
    hardest = math.ldexp(6381956970095103, 797)
    top = 1.7976931348623157e308
    angles += [math.nextafter(hardest, 0), hardest, math.nextafter(hardest, math.inf), -hardest, top, -top,
               math.nextafter(top, 0), 1e22]
    seen, rows = set(), []
    for x in angles:
        if x in seen or not math.isfinite(x):
            continue
        seen.add(x)
        rows.append(entry(x))
    out = sys.stdout
    out.write("// Generated by tools/extended_reference.py; do not edit.\n")
    out.write("// angle bits, quadrant (-1: not reduced), r, cos, sin (extended, rounded to nearest).\n")
    for x, q, r, c, s in rows:
        out.write(f"{{0x{double_bits(x):016X}u, {q}, {r}, {c}, {s}}},\n")
    print(f"extended_reference: {len(rows)} angles", file=sys.stderr)


if __name__ == "__main__":
    main()
