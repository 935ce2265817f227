#!/usr/bin/env python3
"""Writes lane_change.csv beside itself: the reference from a table of the study in docs/guide.md.

The vehicle goes along X at 10 m/s and moves over by 3.5 m in Y between t = 10 s and 16 s, along
the septic smoothstep 35u^4 - 84u^5 + 70u^6 - 20u^7 (u the manoeuvre's fraction), whose first three
derivatives are 0 at both ends: the path is C3 where the manoeuvre starts and ends, as the
controller, taking the reference's jerk, needs. The samples are at uneven times, as a user's are:
every 0.4 s through the manoeuvre, the steps growing away from it (so that the spline through them
strays from the lanes by 0.1 mm at most; with a jump from 2.5 s steps to 0.4 s ones it strayed 4 mm).
"""
import os

SPEED, WIDTH, START, END = 10.0, 3.5, 10.0, 16.0


def lateral(t):
    u = min(max((t - START) / (END - START), 0.0), 1.0)
    return WIDTH * u**4 * (35 - 84 * u + 70 * u**2 - 20 * u**3)


times = [0, 2, 4, 5.5, 6.5, 7.3, 8, 8.6, 9.2, 9.6] + [START + (END - START) * k / 15 for k in range(16)] + \
        [16.4, 16.8, 17.4, 18, 18.7, 19.5, 20.5, 22, 24, 27, 31, 35, 40]
path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lane_change.csv")
with open(path + ".part", "w") as out:
    out.write("# A lane change at 10 m/s: 3.5 m over in Y from t = 10 s to 16 s (septic smoothstep).\n")
    out.write("# Written by tracking/lane_change.py; run it again to remake this file.\n")
    out.write("t,X,Y\n")
    for t in times:
        out.write(f"{t!r},{SPEED * t!r},{round(lateral(t), 12)!r}\n")
os.replace(path + ".part", path)
