#!/usr/bin/env python3
"""The bench's judges (tools/work-precision) on small made-up measurements: a goal missed in a clear
majority of the rounds is missed, one missed in fewer holds, and the scenario study sets the choice
against the other methods at its own error, read off their curves."""
import contextlib
import importlib.machinery
import io
import os
import types
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "tools", "work-precision")
loader = importlib.machinery.SourceFileLoader("work_precision", SCRIPT)
wp = types.ModuleType("work_precision")
wp.__file__ = SCRIPT
loader.exec_module(wp)

ROUNDS = 15


def quiet(judge, *args):
    with contextlib.redirect_stdout(io.StringIO()) as out:
        ok = judge(*args)
    return ok, out.getvalue()


def rule_case(chosen_rounds, other_rounds, grid=0.05, errors=(1e-9, 1e-9)):
    """One tolerance of one grid: the choice (dopri5) and one other method (bulirsch-stoer) with
    these times per round; the two slower methods far behind."""
    far = {"steps": 1, "seconds": 1.0, "rounds": [1.0] * ROUNDS, "error": 1.0}
    return {"grid": grid, "tolerance": 1e-9, "chosen": "dopri5",
            "dopri5": {"steps": 1, "seconds": min(chosen_rounds), "rounds": chosen_rounds, "error": errors[0]},
            "bulirsch-stoer": {"steps": 1, "seconds": min(other_rounds), "rounds": other_rounds, "error": errors[1]},
            "fehlberg78": dict(far), "adams-bashforth-moulton": dict(far)}


def slower_in(k, ratio=1.3):
    """The choice's rounds: `ratio` times the other's in k rounds, equal in the rest."""
    return [ratio if i < k else 1.0 for i in range(ROUNDS)]


class RuleJudge(unittest.TestCase):
    def test_missed_only_in_a_clear_majority_of_rounds(self):
        other = [1.0] * ROUNDS
        # 2/3 of 15 is 10: missed in 10 rounds or more.
        for k, holds in ((0, True), (5, True), (9, True), (10, False), (15, False)):
            with self.subTest(rounds_missed=k):
                ok, text = quiet(wp.rule_table, [rule_case(slower_in(k), other)])
                self.assertEqual(ok, holds, text)
                self.assertIn(f"{k:>3} of {ROUNDS}", text)

    def test_rounds_are_paired_not_pooled(self):
        # The choice is the faster in every round, but a busy stretch slowed the rounds unevenly:
        # its slowest round is slower than the other's fastest. Pooled, it would look slower.
        other = [2.0 if i < 8 else 1.0 for i in range(ROUNDS)]
        chosen = [t * 0.95 for t in other]
        ok, text = quiet(wp.rule_table, [rule_case(chosen, other)])
        self.assertTrue(ok, text)

    def test_a_faster_run_at_least_as_exact_counts_at_equal_error(self):
        # The other method at this tolerance is slower but at a looser one (its own row) faster and as
        # exact as the choice: the choice misses at equal error.
        slow_here = rule_case([1.0] * ROUNDS, [1.2] * ROUNDS)
        loose = rule_case([0.5] * ROUNDS, [0.7] * ROUNDS, errors=(1e-6, 1e-9))
        loose["tolerance"] = 1e-6
        ok, text = quiet(wp.rule_table, [loose, slow_here])
        self.assertFalse(ok, text)

    def test_majority_helper(self):
        rounds = [{"x": v} for v in [1.0] * 9 + [2.0] * 6]
        median, lost, n, missed = wp.majority(rounds, lambda c: c["x"], lambda v: v <= 1.5)
        self.assertEqual((median, lost, n, missed), (1.0, 6, 15, False))
        rounds = [{"x": v} for v in [1.0] * 5 + [2.0] * 10]
        self.assertTrue(wp.majority(rounds, lambda c: c["x"], lambda v: v <= 1.5)[3])


def point(method, tol, error, seconds):
    """A run of the study at a tolerance, its time in each round (the choice's ran Bulirsch-Stoer)."""
    return {"method": method, "ran": "bulirsch-stoer" if method == "auto" else method, "tolerance": tol,
            "steps": 1, "evaluations": 1, "error": error, "rounds": seconds}


def study(auto_error, auto_rounds, check=1e-14, rounds=7):
    """One scenario on one grid: dopri5's curve through (1e-6, 1 ms) and (1e-10, 4 ms), the other
    methods far slower, and the choice at one tolerance with this error and time."""
    points = [point("dopri5", 1e-6, 1e-6, [1e-3] * rounds), point("dopri5", 1e-10, 1e-10, [4e-3] * rounds)]
    for m in ("fehlberg78", "bulirsch-stoer", "adams-bashforth-moulton"):
        points.append(point(m, 1e-10, 1e-11, [1.0] * rounds))
    points.append(point("auto", 1e-8, auto_error, auto_rounds))
    return {"rounds": rounds, "reference": "made up", "studies": [
        {"kind": "line", "name": "made-up", "options": "", "grid": 0.05, "reference_check_m": check, "points": points}]}


class ScenarioJudge(unittest.TestCase):
    def test_the_fastest_time_is_read_off_the_curve_at_the_choices_error(self):
        # At 1e-8, halfway in log between dopri5's points, its curve gives 2 ms (log-log).
        self.assertAlmostEqual(wp.time_at([(1e-6, 1e-3), (1e-10, 4e-3)], 1e-8), 2e-3)
        for seconds, holds in ((2.2e-3, True), (2.4e-3, False)):
            with self.subTest(seconds=seconds):
                ok, text = quiet(wp.scenario_table, study(1e-8, [seconds] * 7))
                self.assertEqual(ok, holds, text)

    def test_missed_only_in_a_clear_majority_of_rounds(self):
        # 7 rounds: missed in 5 or more.
        for k, holds in ((4, True), (5, False)):
            with self.subTest(rounds_missed=k):
                auto = [3e-3 if i < k else 2e-3 for i in range(7)]
                ok, text = quiet(wp.scenario_table, study(1e-8, auto))
                self.assertEqual(ok, holds, text)

    def test_an_error_within_the_references_reach_is_not_judged(self):
        slow = [4e-3] * 7
        ok, text = quiet(wp.scenario_table, study(1e-8, slow, check=1e-8 / wp.REFERENCE_MARGIN * 1.01))
        self.assertTrue(ok, text)
        self.assertIn("0 of 0 judged cases", text)
        ok, text = quiet(wp.scenario_table, study(1e-8, slow, check=1e-8 / wp.REFERENCE_MARGIN * 0.99))
        self.assertFalse(ok, text)

    def test_the_choice_is_set_against_its_own_method_at_its_tolerance_not_at_others(self):
        # The chosen method at a tighter tolerance is twice as fast and more exact than the choice: the
        # rule chooses the method, not the tolerance, so that run is not set against it.
        s = study(1e-8, [2e-3] * 7)
        points = s["studies"][0]["points"]
        [tighter] = [p for p in points if p["method"] == "bulirsch-stoer"]
        tighter["rounds"] = [1e-3] * 7
        ok, text = quiet(wp.scenario_table, s)
        self.assertTrue(ok, text)
        # Its own run at the choice's tolerance is: the choice at 1.25 x it misses.
        points.append(point("bulirsch-stoer", 1e-8, 1e-8, [1.6e-3] * 7))
        ok, text = quiet(wp.scenario_table, s)
        self.assertFalse(ok, text)

    def test_a_choice_run_tighter_than_asked_is_set_against_its_method_at_the_tolerance_it_ran(self):
        # Asked 1e-8, the choice ran Bulirsch-Stoer at 1e-9: its run there is its twin, the one at
        # 1e-8 (faster, less exact) is not.
        s = study(1e-9, [2e-3] * 7)
        points = s["studies"][0]["points"]
        [auto] = [p for p in points if p["method"] == "auto"]
        auto["ran_tolerance"] = 1e-9
        points.append(point("bulirsch-stoer", 1e-8, 1e-8, [1.6e-3] * 7))
        ok, text = quiet(wp.scenario_table, s)
        self.assertTrue(ok, text)
        points.append(point("bulirsch-stoer", 1e-9, 1e-9, [1.6e-3] * 7))
        ok, text = quiet(wp.scenario_table, s)
        self.assertFalse(ok, text)

    def test_every_kind_is_shown_with_the_ratio(self):
        ok, text = quiet(wp.scenario_table, study(1e-8, [4e-3] * 7))
        self.assertRegex(text, r"\nline +1 +1 +1 +0 +2\.00x  made-up, 0\.05 s, 1e-08: bulirsch-stoer, dopri5")


if __name__ == "__main__":
    unittest.main()
