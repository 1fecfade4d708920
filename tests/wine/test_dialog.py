"""The main dialog of the real stub under Wine: unattended runs, an
interactive run driven with the dialog driver, an overwrite question answered
Cancel, a damaged entry, and screenshots of the dialog."""
import filecmp
import os
import subprocess
import time

import pytest

import wine_harness as wh


def make_tree(root, big=0):
    os.makedirs(os.path.join(root, "docs", "deep"), exist_ok=True)
    with open(os.path.join(root, "readme.txt"), "w") as f:
        f.write("Kestra sample\n" * 500)
    with open(os.path.join(root, "docs", "deep", "notes.txt"), "w") as f:
        f.write("notes\n")
    if big:
        with open(os.path.join(root, "big.bin"), "wb") as f:
            f.write(os.urandom(big << 20))


def wait_for_file(path, timeout=60):
    """Waits until the run has begun writing path."""
    end = time.time() + timeout
    while not os.path.exists(path) and time.time() < end:
        time.sleep(0.1)


def same_tree(a, b):
    compared = filecmp.dircmp(a, b)
    if compared.left_only or compared.right_only or compared.diff_files or compared.funny_files:
        return False
    return all(same_tree(os.path.join(a, d), os.path.join(b, d)) for d in compared.common_dirs)


pytestmark = pytest.mark.usefixtures("wine")


class TestDialog(wh.WineTest):
    def package(self, big=0, *options):
        """A package of a small tree, with a random file of `big` MiB."""
        src = self.path("src")
        make_tree(src, big)
        return src, wh.pack(self.path("setup.exe"), "--from", src, *options)

    def test_auto_unzips_everything_and_exits_0(self):
        src, exe = self.package()
        out = self.path("out")
        # Dates a year back, so that the time of writing cannot pass for them.
        for folder, _, files in os.walk(src):
            for name in files:
                stamp = os.stat(os.path.join(folder, name)).st_mtime - 365 * 86400
                os.utime(os.path.join(folder, name), (stamp, stamp))
        exe = wh.pack(self.path("dated.exe"), "--from", src)
        run = wh.run(exe, ["-auto", wh.windows_path(out)])
        assert run.code == 0
        assert run.boxes == []
        assert same_tree(src, out)
        for name in ("readme.txt", os.path.join("docs", "deep", "notes.txt")):
            # DOS times count in two-second steps.
            assert abs(os.stat(os.path.join(out, name)).st_mtime - os.stat(os.path.join(src, name)).st_mtime) <= 2

    def test_interactive_run_unzips_the_same_tree(self):
        out = self.path("typed")
        # The package proposes another folder; the user types this one.
        src, exe = self.package(0, "--folder", wh.windows_path(self.path("proposed")))
        main = "Kestra Self-Extractor - setup.exe"
        steps = []

        def user():
            steps.append(wh.drive("wait", main, 240, "settext", wh.ID_FOLDER, wh.windows_path(out), "sleep", 1000))
            wh.screenshot(wh.find_window("^" + main + "$", timeout=5), "dialog-before-run.png")
            # Unzip; the harness answers the result box; then Close.
            steps.append(wh.drive("wait", main, 10, "press", wh.ID_UNZIP, "wait", wh.TITLE, 300, "gone", wh.TITLE, 60,
                                  "wait", main, 10))
            wh.screenshot(wh.find_window("^" + main + "$", timeout=5), "dialog-after-run.png")
            steps.append(wh.drive("wait", main, 10, "press", wh.ID_CLOSE))

        user = wh.Finished(user)
        run = wh.run(exe, during=user)
        user.wait()
        assert [step.code for step in steps] == [0, 0, 0], \
            ([step.lines for step in steps], run.code, run.boxes, run.stderr[-2000:])
        assert run.boxes == ["2 file(s) unzipped successfully"]
        assert run.code == 0
        assert same_tree(src, out)
        assert not os.path.exists(self.path("proposed"))

    def test_cancel_at_overwrite_ends_with_1(self):
        src, exe = self.package()
        out = self.path("out")
        wh.run(exe, ["-auto", wh.windows_path(out)])
        run = wh.run(exe, ["-auto", wh.windows_path(out)], answers=["Escape"])
        assert run.boxes[0].startswith("File ")
        assert run.code == 1

    def test_damaged_entry_ends_with_text_30_and_2(self):
        src, exe = self.package()
        data = wh.read_bytes(exe)
        # readme.txt is the last entry: its data ends where the central
        # directory begins.
        central = data.index(b"PK\x01\x02")
        data[central - 1] ^= 0xFF
        wh.write_bytes(exe, data)
        run = wh.run(exe, ["-auto", wh.windows_path(self.path("out"))])
        assert any(box.startswith("ZIP damaged: file ") for box in run.boxes), run.boxes
        assert run.code == 2

    def test_escape_during_a_long_run_asks_to_abort(self):
        src, exe = self.package(48)
        out = self.path("out")

        def user():
            dialog = wh.find_window("^Kestra Self-Extractor - setup.exe$", timeout=120)
            wait_for_file(os.path.join(out, "big.bin"))
            wh.press(dialog, "Escape")

        run = wh.run(exe, ["-auto", wh.windows_path(out)], answers=["y"], during=user)
        assert run.boxes == ["Abort unzip operation?"]
        assert run.code == 2
        # Aborted in the middle of the large file, which stays as far as it was
        # written: a whole number of 32 KiB blocks.
        size = os.path.getsize(os.path.join(out, "big.bin"))
        assert size < 48 << 20
        assert size % 32768 == 0, size
        assert not os.path.exists(os.path.join(out, "readme.txt"))

    def test_meter_screenshot_during_a_large_run(self):
        src, exe = self.package(8)
        out = self.path("out")

        def watch():
            dialog = wh.find_window("^Kestra Self-Extractor - setup.exe$", timeout=120)
            wait_for_file(os.path.join(out, "big.bin"))  # the meter is up by then
            time.sleep(0.5)
            wh.screenshot(dialog, "dialog-meter.png")

        run = wh.run(exe, ["-auto", wh.windows_path(out)], during=watch)
        assert run.code == 0, run.stderr[-3000:]
        assert os.path.isdir(out), (run.boxes, run.stderr[-3000:])
        assert same_tree(src, out)
