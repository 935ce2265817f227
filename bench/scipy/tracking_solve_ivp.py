#!/usr/bin/python3
"""The closed-loop example as a Python user writes it: the vehicle and the decoupling law as one
function, integrated by SciPy's solve_ivp (RK45 and DOP853) at each tolerance of the work-precision
study. Writes, per method and tolerance, the fastest of several runs and X, Y at the example's 801
output times as JSON.

    /usr/bin/python3 tracking_solve_ivp.py OUT_JSON [SECONDS_PER_POINT]
"""
import json
import math
import sys
import time

import numpy as np
from scipy.integrate import solve_ivp

JZZ, M1 = 2500.0, 1500.0


def closed_loop(t, z):
    theta, X, Y, v, w, a = z
    c, s = math.cos(theta), math.sin(theta)
    dX, ddX = c * v, c * a - s * v * w
    dY, ddY = s * v, c * v * w + s * a
    Xr = (10 * math.sin(0.2 * t), 2 * math.cos(0.2 * t), -0.4 * math.sin(0.2 * t), -0.08 * math.cos(0.2 * t))
    Yr = (5 * math.sin(0.4 * t), 2 * math.cos(0.4 * t), -0.8 * math.sin(0.4 * t), -0.32 * math.cos(0.4 * t))
    jx = Xr[3] + 6 * (Xr[2] - ddX) + 12 * (Xr[1] - dX) + 8 * (Xr[0] - X)
    jy = Yr[3] + 6 * (Yr[2] - ddY) + 12 * (Yr[1] - dY) + 8 * (Yr[0] - Y)
    da = w * w * v + c * jx + s * jy
    dw = (c * jy - s * jx - 2 * w * a) / v
    return [w, c * v, s * v, (M1 * a) / M1, (JZZ * dw) / JZZ, da]


def main(argv):
    out_path = argv[1]
    limit = float(argv[2]) if len(argv) > 2 else 20.0
    times = np.linspace(0.0, 40.0, 801)
    z0 = [math.pi / 4, 0.0, -1.0, 2.5, 0.0, 0.0]
    points = []
    for method in ("RK45", "DOP853"):
        last = 0.0
        for e in range(3, 13):
            tol = 10.0 ** -e
            # A point whose one run would take longer than the limit is left out, and so are the
            # tighter ones after it (each takes longer still).
            if last * 2.5 > limit:
                points.append({"method": method, "tolerance": tol, "left_out": f"a run would take more than {limit:g} s"})
                continue
            best, runs, spent = math.inf, 0, 0.0
            while runs < 3 or (spent < 1.0 and runs < 20):
                start = time.perf_counter()
                sol = solve_ivp(closed_loop, (0.0, 40.0), z0, method=method, t_eval=times, rtol=tol, atol=tol)
                took = time.perf_counter() - start
                best, runs, spent = min(best, took), runs + 1, spent + took
                if took * 2 > limit:
                    break
            last = best
            if not sol.success:
                points.append({"method": method, "tolerance": tol, "left_out": f"solve_ivp failed: {sol.message}"})
                continue
            points.append({"method": method, "tolerance": tol, "seconds": best, "evaluations": int(sol.nfev),
                           "xy": [float(x) for pair in zip(sol.y[1], sol.y[2]) for x in pair]})
            print(f"scipy {method} 1e-{e}: {best:.3g} s", file=sys.stderr)
    with open(out_path, "w") as f:
        json.dump({"points": points}, f)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
