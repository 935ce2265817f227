#!/usr/bin/env python3
"""Writes the bench's reference tables beside itself (run it again to remake them).

lane_change_0.05.csv: the tool's lane change (tracking/lane_change.py: along X at 10 m/s, 3.5 m over
in Y from 10 s to 16 s by the septic smoothstep) sampled every 0.05 s, as a logger would give it.
double_lane_change.csv: over by 3.5 m from 8 s to 13 s and back from 22 s to 27 s at 15 m/s, every
0.5 s. double_lane_20.csv: a study's held-out case, over by 3 m from 5 s to 11 s and back from 25 s
to 31 s at 20 m/s, every 1 s. All are C3 where the manoeuvres start and end, as the controller, taking the reference's jerk,
needs.
"""
import os


def smoothstep(u):
    u = min(max(u, 0.0), 1.0)
    return u**4 * (35 - 84 * u + 70 * u**2 - 20 * u**3)


def write(name, head, times, xy):
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), name)
    with open(path + ".part", "w") as out:
        out.write(f"# {head}\n# Written by bench/tables/make_tables.py; run it again to remake this file.\nt,X,Y\n")
        for t in times:
            x, y = xy(t)
            out.write(f"{t!r},{x!r},{round(y, 12)!r}\n")
    os.replace(path + ".part", path)


write("lane_change_0.05.csv", "A lane change at 10 m/s: 3.5 m over in Y from t = 10 s to 16 s, every 0.05 s.",
      [k / 20 for k in range(801)], lambda t: (10.0 * t, 3.5 * smoothstep((t - 10) / 6)))
write("double_lane_change.csv", "A double lane change at 15 m/s: 3.5 m over from 8 s to 13 s, back from 22 s to 27 s.",
      [k / 2 for k in range(81)],
      lambda t: (15.0 * t, 3.5 * (smoothstep((t - 8) / 5) - smoothstep((t - 22) / 5))))
write("double_lane_20.csv", "A double lane change at 20 m/s: 3 m over from 5 s to 11 s, back from 25 s to 31 s.",
      [float(k) for k in range(41)],
      lambda t: (20.0 * t, 3.0 * (smoothstep((t - 5) / 6) - smoothstep((t - 25) / 6))))
