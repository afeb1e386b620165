"""How scripts/wine_test.py judges a GoogleTest program's run under Wine: only a run that reached
GoogleTest's closing summary, ran at least one test and failed none passes. A program whose Wine
session went away mid-run ends with status 0 and has to fail all the same."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
from wine_test import judge  # noqa: E402

HEAD = """Running main() from gtest_main.cc
[==========] Running 3 tests from 1 test suite.
[----------] Global test environment set-up.
[ RUN      ] Context.BackgroundNeverEnds
[       OK ] Context.BackgroundNeverEnds (1 ms)
"""
PASSED_END = """[==========] 3 tests from 1 test suite ran. (40 ms total)
[  PASSED  ] 3 tests.
"""


class JudgeTest(unittest.TestCase):
    def test_a_whole_run_passes(self):
        self.assertIsNone(judge(HEAD + PASSED_END, 0))

    def test_cases(self):
        cases = [
            ("cut off mid-run with status 0", HEAD + "[ RUN      ] Context.Deadline\n", 0),
            ("no output at all", "", 0),
            ("a failing status", HEAD + PASSED_END, 3),
            ("failed tests", HEAD + "[==========] 3 tests from 1 test suite ran. (4 ms total)\n"
             "[  PASSED  ] 2 tests.\n[  FAILED  ] 1 test, listed below:\n", 0),
            ("every test skipped", "[==========] 1 test from 1 test suite ran. (0 ms total)\n"
             "[  PASSED  ] 0 tests.\n[  SKIPPED ] 1 test, listed below:\n", 0),
            ("a summary printed by a test, not at the end", "[  PASSED  ] 3 tests.\n", 0),
        ]
        for label, output, status in cases:
            with self.subTest(label):
                self.assertIsNotNone(judge(output, status))


if __name__ == "__main__":
    unittest.main()
