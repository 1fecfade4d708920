"""A new user's first runs: the main job's unzip step, started again and
again from a fresh Wine prefix, unzips the sample every time and leaves
nothing running; a program that never gets a window is a failure, whatever
its exit code."""
import os
import shutil
import subprocess
import sys

import pytest

import wine_harness as wh

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SAMPLE = os.path.join(ROOT, "samples", "hello")
RUNS = 3


pytestmark = pytest.mark.usefixtures("wine")


class TestFirstRun(wh.WineTest):
    def test_unzip_step_from_a_fresh_prefix_works_every_time(self):
        wh.stop()
        shutil.rmtree(wh.PREFIX)
        exe = wh.pack(self.path("sample-setup.exe"), "--from", SAMPLE, "--folder", "sample")
        for attempt in range(RUNS):
            out = self.path("unzipped-%d" % attempt)
            step = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "unzip_package.py"), exe, out,
                                   "--expect", SAMPLE], capture_output=True, text=True, timeout=900)
            assert step.returncode == 0, "run %d:\n%s%s" % (attempt + 1, step.stdout, step.stderr)
            assert "ran under Wine: exit code 0" in step.stdout
            assert "check: %s equals %s" % (out, SAMPLE) in step.stdout
            assert wh.leftovers(wait=0) == []

    def test_a_program_that_gets_no_window_is_a_failure(self):
        exe = wh.pack(self.path("sample-setup.exe"), "--from", SAMPLE)
        out = self.path("out")
        # No X server listens on this display: Wine gives the program no window.
        with pytest.raises(wh.NeverRan) as raised:
            wh.run(exe, ["-auto", wh.windows_path(out)], display=":97")
        assert "sample-setup.exe never showed its window (exit code 2)" in str(raised.value)
        assert not os.path.exists(out)
