#!/usr/bin/env python3
"""The benchmark table (tools/bench-table) on small made-up results: the lag on both paths is judged
as the closed loop is, on its run with the files loaded, missed only where it is missed in a clear
majority of the repetitions, and a results file without its row fails the table by name."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "..", "tools", "bench-table")
REPS = 30


def row(name, each):
    """A benchmark's repetitions (each a dict of counters) and its median aggregate."""
    out = [dict(run_name=name, run_type="iteration", real_time=1.0, time_unit="ms", **c) for c in each]
    median = {k: sorted(c[k] for c in each)[len(each) // 2] for k in each[0]}
    out.append(dict(run_name=name, run_type="aggregate", aggregate_name="median", real_time=1.0, time_unit="ms", **median))
    return out


def results(lagged=None, lagged_present=True):
    """Every row within its goal; the lagged row's repetitions as given."""
    fast = dict(framed_ns=10.0, floor_ns=9.0, baseline_ns=8.0, extra_ns=2.0, floor_extra_ns=1.0, over_floor=1.1)
    bench = []
    for name in ("BM_Pair_DecouplingOutputs", "BM_Pair_WheelsetDerivatives", "BM_Pair_WheelsetOutputs"):
        bench += row(name, [fast] * REPS)
    bench += row("BM_SizesRequest_Wheelset", [dict(dummy=0.0)] * REPS)
    bench += row("BM_Pair_ClosedLoop", [dict(framed_ns=1.1e6, baseline_ns=1e6, ratio=1.1)] * REPS)
    if lagged_present:
        bench += row("BM_Pair_ClosedLoopLagged", lagged)
    return {"benchmarks": bench}


def lagged(loaded_over, ratio=1.2):
    """The lagged row: its run with the files loaded 1.4 times plain C++ in `loaded_over` of the
    repetitions and 1.1 times in the rest; the run loading the lag's file at `ratio` in all."""
    return [dict(framed_ns=ratio * 2e6, baseline_ns=2e6, ratio=ratio, loaded_ns=(1.4 if i < loaded_over else 1.1) * 2e6,
                 loaded_ratio=1.4 if i < loaded_over else 1.1) for i in range(REPS)]


def table(data):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "results.json")
        with open(path, "w") as f:
            json.dump(data, f)
        p = subprocess.run([sys.executable, TABLE, path], capture_output=True, text=True)
    line = [l for l in p.stdout.splitlines() if "lag on both paths" in l]
    return p.returncode, (line[0] if line else p.stdout + p.stderr)


class LaggedRow(unittest.TestCase):
    def test_missed_only_in_a_clear_majority_of_the_repetitions(self):
        for over, code, verdict in ((0, 0, "ok"), (19, 0, "ok"), (20, 1, "MISSED"), (REPS, 1, "MISSED")):
            with self.subTest(over=over):
                got, line = table(results(lagged(over)))
                self.assertEqual(got, code, line)
                self.assertIn(verdict, line)
                self.assertIn(f"{over}/{REPS} missed", line)

    def test_judged_on_the_run_with_the_files_loaded(self):
        # The run that loads the lag's file afresh is shown, not judged, however far over it is.
        got, line = table(results(lagged(0, ratio=2.0)))
        self.assertEqual(got, 0, line)
        got, line = table(results(lagged(REPS, ratio=1.0)))
        self.assertEqual(got, 1, line)

    def test_a_results_file_without_the_row_fails(self):
        got, line = table(results(lagged_present=False))
        self.assertEqual(got, 1)
        self.assertIn("no BM_Pair_ClosedLoopLagged", line)


if __name__ == "__main__":
    unittest.main()
