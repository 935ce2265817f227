#!/usr/bin/env python3
"""Reference outputs of the decoupling block, computed exactly and rounded as each build rounds.

Shares no code with the block: every operation is done in exact rational arithmetic (fractions) and
rounded to binary64 (64-bit host build), or to x87 extended with a 64-bit or a 53-bit significand and
the extended exponent range, with rounding to binary64 only where the 32-bit host build stores (r, c,
s, P and the outputs). Cosine and sine are computed to high precision by Taylor series; angles other
than 0 are used only where their rounded cosine and sine cannot depend on the last bit of a library's
result. Writes tests/data/decoupling_vectors.inc.

    python3 tools/decoupling_oracle.py > tests/data/decoupling_vectors.inc
"""
import math
import random
import struct
import sys
from fractions import Fraction as F

NAN = ("nan",)


def inf(sign):
    return ("inf", sign)


def zero(sign):
    return ("zero", sign)


def kind(v):
    return v[0] if isinstance(v, tuple) else "num"


def sign_of(v):
    if isinstance(v, tuple):
        return v[1]
    return -1 if v < 0 else 1


class Format:
    def __init__(self, p, emin, emax):
        self.p, self.emin, self.emax = p, emin, emax

    def round(self, x):
        """Rounds a non-zero exact rational to nearest, ties to even, with gradual underflow."""
        s = -1 if x < 0 else 1
        a = abs(x)
        e = a.numerator.bit_length() - a.denominator.bit_length()
        if F(2) ** e > a:
            e -= 1
        e = max(e, self.emin)  # subnormal: the quantum stops shrinking
        q = F(2) ** (e - self.p + 1)
        n, r = divmod(a, q)
        n = int(n)
        if r * 2 > q or (r * 2 == q and n % 2 == 1):
            n += 1
        v = n * q
        if v == 0:
            return zero(s)
        if v >= F(2) ** (self.emax + 1):
            return inf(s)
        return s * v


BINARY64 = Format(53, -1022, 1023)
EXT64 = Format(64, -16382, 16383)
EXT53 = Format(53, -16382, 16383)


def value(v):
    """Exact rational of a finite number (zeros as 0)."""
    return F(0) if kind(v) == "zero" else v


def mul(fmt, a, b):
    ka, kb = kind(a), kind(b)
    if NAN in (a, b):
        return NAN
    s = sign_of(a) * sign_of(b)
    if ka == "inf" or kb == "inf":
        return NAN if "zero" in (ka, kb) else inf(s)
    if ka == "zero" or kb == "zero":
        return zero(s)
    return fmt.round(a * b)


def add(fmt, a, b):
    ka, kb = kind(a), kind(b)
    if NAN in (a, b):
        return NAN
    if ka == "inf" and kb == "inf":
        return a if a[1] == b[1] else NAN
    if ka == "inf":
        return a
    if kb == "inf":
        return b
    if ka == "zero" and kb == "zero":
        return zero(-1 if a[1] == b[1] == -1 else 1)
    total = value(a) + value(b)
    if total == 0:
        return zero(1)
    return fmt.round(total)


def neg(a):
    if a == NAN:
        return a
    if isinstance(a, tuple):
        return (a[0], -a[1])
    return -a


def sub(fmt, a, b):
    return add(fmt, a, neg(b))


def recip(fmt, a):
    k = kind(a)
    if a == NAN:
        return NAN
    if k == "inf":
        return zero(a[1])
    if k == "zero":
        return inf(a[1])
    return fmt.round(1 / a)


def to_double(a):
    """Rounds an extended value to binary64 (a store)."""
    return BINARY64.round(a) if kind(a) == "num" else a


def from_double(d):
    if math.isnan(d):
        return NAN
    if math.isinf(d):
        return inf(1 if d > 0 else -1)
    if d == 0:
        return zero(-1 if math.copysign(1, d) < 0 else 1)
    return F(d)


def bits_of(v):
    if v == NAN:
        return 0x7FF8000000000000
    k = kind(v)
    if k == "inf":
        return 0x7FF0000000000000 | (0x8000000000000000 if v[1] < 0 else 0)
    if k == "zero":
        return 0x8000000000000000 if v[1] < 0 else 0
    return struct.unpack("<Q", struct.pack("<d", float(v)))[0]


# ---- cosine and sine ----

def taylor(x, odd):
    """cos (odd False) or sin (odd True) of a rational x with |x| < 4, and a bound of the error."""
    term = x if odd else F(1)
    total = F(0)
    n = 1 if odd else 0
    while True:
        total += term
        nxt = -term * x * x / ((n + 1) * (n + 2))
        n += 2
        if abs(nxt) < F(1, 2 ** 200):
            return total, abs(nxt)
        term = nxt


def robust_round(exact, err):
    """The binary64 rounding of a value known to within err, or None where a library's last bit
    could change it (the value lies within a tenth of an ulp of a midpoint)."""
    lo = BINARY64.round(exact - err) if exact - err != 0 else None
    hi = BINARY64.round(exact + err) if exact + err != 0 else None
    r = BINARY64.round(exact)
    if lo != r or hi != r or kind(r) != "num":
        return None
    a = abs(value(r))
    e = a.numerator.bit_length() - a.denominator.bit_length()
    if F(2) ** e > a:
        e -= 1
    ulp = F(2) ** (max(e, -1022) - 52)
    if abs(abs(exact) - a) > ulp * F(4, 10):  # farther than 0.1 ulp from the midpoint at 0.5
        return None
    return r


def cos_sin(u2):
    """(c, s) as both builds round them, or None where that is not certain."""
    if u2 == 0:
        return F(1), zero(-1 if math.copysign(1, u2) < 0 else 1)
    if not abs(u2) < 3:
        return None
    x = F(u2)
    c, ec = taylor(x, False)
    s, es = taylor(x, True)
    rc, rs = robust_round(c, ec), robust_round(s, es)
    if rc is None or rs is None:
        return None
    return rc, rs


# ---- the two builds ----

def outputs_double(u, c, s):
    f = BINARY64
    r = recip(f, u[5])
    P = mul(f, u[6], u[6])  # pow(x, 2) correctly rounded is one rounding of the square
    y = [None] * 8
    y[0] = add(f, mul(f, P, u[5]), add(f, mul(f, c, u[0]), mul(f, s, u[1])))
    y[1] = mul(f, sub(f, sub(f, mul(f, c, u[1]), mul(f, s, u[0])), mul(f, mul(f, u[6], F(2)), u[7])), r)
    y[2] = u[3]
    y[3] = mul(f, c, u[5])
    y[4] = sub(f, mul(f, c, u[7]), mul(f, mul(f, s, u[5]), u[6]))
    y[5] = u[4]
    y[6] = mul(f, s, u[5])
    y[7] = add(f, mul(f, mul(f, c, u[5]), u[6]), mul(f, s, u[7]))
    return y


def outputs_extended(u, c, s, f):
    r = to_double(recip(f, u[5]))
    P = mul(BINARY64, u[6], u[6])
    y = [None] * 8
    y[0] = add(f, add(f, mul(f, P, u[5]), mul(f, s, u[1])), mul(f, c, u[0]))
    y[1] = mul(f, sub(f, sub(f, mul(f, c, u[1]), mul(f, s, u[0])),
                      add(f, mul(f, u[6], u[7]), mul(f, u[6], u[7]))), r)
    y[2] = u[3]
    y[3] = mul(f, c, u[5])
    y[4] = sub(f, mul(f, c, u[7]), mul(f, mul(f, s, u[6]), u[5]))
    y[5] = u[4]
    y[6] = mul(f, s, u[5])
    y[7] = add(f, mul(f, mul(f, c, u[6]), u[5]), mul(f, s, u[7]))
    return [v if i in (2, 5) else to_double(v) for i, v in enumerate(y)]


def separated(u, c, s):
    """{(build, output)}: the outputs whose specified result differs, in that build's arithmetic,
    from the result of every other grouping of the same operations: the other build's grouping, the
    other orders of a sum of three, the other orders of a product of three, and a division in place
    of the reciprocal's product."""
    found = set()
    for build, f in (("64", BINARY64), ("32", EXT64)):
        ext = f is EXT64
        fin = to_double if ext else (lambda v: v)
        r = to_double(recip(f, u[5])) if ext else recip(f, u[5])
        P = mul(BINARY64, u[6], u[6])
        a, b, d = mul(f, P, u[5]), mul(f, c, u[0]), mul(f, s, u[1])
        sums = {"a(bd)": add(f, a, add(f, b, d)), "(ab)d": add(f, add(f, a, b), d), "(ad)b": add(f, add(f, a, d), b)}
        A, B = mul(f, c, u[1]), mul(f, s, u[0])
        D = add(f, mul(f, u[6], u[7]), mul(f, u[6], u[7])) if ext else mul(f, mul(f, u[6], F(2)), u[7])
        diffs = {"(AB)D": sub(f, sub(f, A, B), D), "A(BD)": sub(f, A, add(f, B, D)), "(AD)B": sub(f, sub(f, A, D), B)}
        s56 = {"(su5)u6": mul(f, mul(f, s, u[5]), u[6]), "(su6)u5": mul(f, mul(f, s, u[6]), u[5]),
               "s(u5u6)": mul(f, s, mul(f, u[5], u[6]))}
        c56 = {"(cu5)u6": mul(f, mul(f, c, u[5]), u[6]), "(cu6)u5": mul(f, mul(f, c, u[6]), u[5]),
               "c(u5u6)": mul(f, c, mul(f, u[5], u[6]))}
        cu7, su7 = mul(f, c, u[7]), mul(f, s, u[7])
        forms = {
            0: ({k: fin(v) for k, v in sums.items()}, "(ad)b" if ext else "a(bd)"),
            1: ({**{k: fin(mul(f, v, r)) for k, v in diffs.items()}, "divided": fin(div(f, diffs["(AB)D"], u[5]))},
                "(AB)D"),
            4: ({k: fin(sub(f, cu7, v)) for k, v in s56.items()}, "(su6)u5" if ext else "(su5)u6"),
            7: ({k: fin(add(f, v, su7)) for k, v in c56.items()}, "(cu6)u5" if ext else "(cu5)u6"),
        }
        for k, (values, chosen) in forms.items():
            mine = values[chosen]
            if kind(mine) == "num" and all(v != mine for n, v in values.items() if n != chosen):
                found.add((build, k))
    return found


def div(fmt, a, b):
    if kind(a) != "num" or kind(b) != "num":
        return NAN
    return fmt.round(value(a) / value(b))


def row(name, u_doubles, u_bits=None):
    u = [from_double(d) for d in u_doubles]
    cs = cos_sin(u_doubles[2])
    if cs is None:
        return None
    c, s = cs
    bits_in = u_bits or [struct.unpack("<Q", struct.pack("<d", d))[0] for d in u_doubles]
    y64 = [bits_of(v) for v in outputs_double(u, c, s)]
    e64 = [bits_of(v) for v in outputs_extended(u, c, s, EXT64)]
    e53 = [bits_of(v) for v in outputs_extended(u, c, s, EXT53)]
    for y in (y64, e64, e53):  # the copies keep their bits, NaN payloads included
        y[2], y[5] = bits_in[3], bits_in[4]
    # A 53-bit precision setting also narrows a library's extended cosine and sine; only angles whose
    # values are exact (0) are certain there.
    exact_angle = u_doubles[2] == 0
    return name, bits_in, y64, e64, e53 if exact_angle else None


def main():
    nan_payload = struct.unpack("<d", struct.pack("<Q", 0x7FF800000000BEEF))[0]
    rows = [
        row("worked case", [3, 4, 0, 10, 20, 2, 0.5, 1]),
        row("all zeros", [0] * 8),
        row("speed +0", [3, 4, 0, 10, 20, 0.0, 0.5, 1]),
        row("speed -0", [3, 4, 0, 10, 20, -0.0, 0.5, 1]),
        row("heading -0", [3, 4, -0.0, 10, 20, 2, 0.5, 1]),
        row("NaN and -0 copies", [1, 1, 0, nan_payload, -0.0, 1, 1, 1],
            [0x3FF0000000000000, 0x3FF0000000000000, 0, 0x7FF800000000BEEF, 0x8000000000000000,
             0x3FF0000000000000, 0x3FF0000000000000, 0x3FF0000000000000]),
        row("infinite wanted jerk", [math.inf, 1, 0.5, 0, 0, 2, 1, 1]),
        row("doubling term kept wide", [0, 2, 0, 0, 0, 1, 1 / 3, 3]),
        row("product overflows double only", [0, 0, 0, 0, 0, 1e300, 1e200, 1e200]),
        row("product underflows double only", [0, 0, 0, 0, 0, 1e-300, 1e-200, 1e-200]),
        row("subnormal output", [0, 0, 0, 0, 0, 1, 3e-162, 1e-162]),
    ]
    # Inputs at random, kept where the builds differ in the last bit (through grouping and the wider
    # intermediates) and a few where they agree, at angle 0 and at robust angles.
    rng = random.Random(20261218)
    found = {"grouping, angle 0": 0, "grouping, angle": 0, "agreeing": 0}
    while min(found.values()) < 4:
        angle0 = found["grouping, angle 0"] < 4
        u = [rng.uniform(-10, 10) for _ in range(8)]
        u[2] = 0.0 if angle0 else rng.uniform(-2.5, 2.5)
        u[5] = rng.uniform(0.5, 20)
        r = row("", u)
        if r is None:
            continue
        differ = r[2] != r[3]
        key = ("grouping, angle 0" if angle0 else "grouping, angle") if differ else "agreeing"
        if found[key] < 4:
            found[key] += 1
            rows.append((f"{key} {found[key]}",) + r[1:])
    # Inputs at random, kept where an output's specified grouping differs from every other grouping
    # of its operations, in that build's arithmetic: so the table fails any of them, in each build.
    wanted = {(b, k): 0 for b in ("64", "32") for k in (0, 1, 4, 7)}
    tries = 0
    while min(wanted.values()) < 2:
        tries += 1
        u = [rng.uniform(-10, 10) for _ in range(8)]
        u[2] = rng.uniform(-2.5, 2.5) if tries % 2 else 0.0
        u[5] = rng.uniform(0.5, 20)
        cs = cos_sin(u[2])
        if cs is None:
            continue
        hits = {key for key in separated([from_double(d) for d in u], *cs) if wanted[key] < 2}
        if not hits:
            continue
        for key in hits:
            wanted[key] += 1
        names = ", ".join(f"y[{k}] {b}-bit" for b, k in sorted(hits))
        rows.append((f"separates every other grouping of {names}",) + row("", u)[1:])
    print(f"decoupling_oracle: {len(wanted)} outputs and builds, each separated from every other grouping by "
          f"at least 2 vectors, found in {tries} random vectors", file=sys.stderr)
    out = sys.stdout
    out.write("// Generated by tools/decoupling_oracle.py; do not edit.\n")
    out.write("// name, u, y of the 64-bit host build, y of the 32-bit host build with a 64-bit and a 53-bit\n")
    out.write("// significand (the latter only where it is certain).\n")
    for r in rows:
        assert r is not None
        name, u, y64, e64, e53 = r
        fmt = lambda v: "{" + ", ".join(f"0x{b:016X}u" for b in v) + "}"
        out.write(f'{{"{name}", {fmt(u)},\n {fmt(y64)},\n {fmt(e64)},\n ')
        out.write(f"true, {fmt(e53)}}},\n" if e53 else "false, {}},\n")


if __name__ == "__main__":
    main()
