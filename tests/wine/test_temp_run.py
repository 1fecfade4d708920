"""Run-and-clean-up packages (kestra-pack --temp) on the real stub under
Wine: the program runs from a fresh folder below the user's temporary
folder with the run arguments and what the package's command line passes
on, the package waits for it and for what it starts and ends with its exit
code, and the folder is gone afterwards, also after a cancellation and
when the program cannot be started. The program is tests/wine/temp_program.c."""
import os
import re
import shutil
import time

import pytest

import wine_harness as wh

PROGRAM = os.path.join(os.path.dirname(wh.STUB), "kestra-temp-program.exe")


def host_path(windows):
    """A C: path of the prefix as a host path (the folder names as Wine made them)."""
    return os.path.join(wh.PREFIX, "drive_c", *windows[3:].split("\\"))


pytestmark = pytest.mark.usefixtures("wine")


class TestTempRun(wh.WineTest):
    def setup_method(self):
        super().setup_method()
        for folder in wh.temp_folders():
            shutil.rmtree(folder, ignore_errors=True)

    def package(self, big_mib=0, program="setup.exe"):
        src = self.path("src")
        os.makedirs(os.path.join(src, "data"))
        shutil.copy(PROGRAM, os.path.join(src, "setup.exe"))
        with open(os.path.join(src, "data", "readme.txt"), "w") as f:
            f.write("Kestra sample\n")
        if big_mib:
            with open(os.path.join(src, "data", "big.bin"), "wb") as f:
                f.write(os.urandom(big_mib << 20))
        return wh.pack(self.path("setup.exe"), "--from", src, "--temp", "--run", program,
                       "--run-args", "/norestart")

    def record(self):
        path = self.path("record.txt")
        with open(path, "w"):
            pass
        return path

    def run_for_code(self, exe, args):
        """Runs the package through a batch file that notes its whole exit
        code: a Unix exit status, which is what Wine gives back, keeps only
        the low eight bits (3010 would read 194)."""
        bat, code = self.path("run.bat"), self.path("code.txt")
        with open(bat, "w", newline="\r\n") as f:
            f.write('@echo off\nstart /wait "" "%s" %%*\necho %%errorlevel%%> "%s"\n'
                    % (wh.windows_path(exe), wh.windows_path(code)))
        run = wh.run("cmd", ["/c", wh.windows_path(bat)] + list(args))
        with open(code) as f:
            return run, int(f.read().strip())

    def lines(self, record):
        with open(record, encoding="latin-1") as f:
            return f.read().splitlines()

    def test_runs_the_program_from_a_temporary_folder_and_passes_3010_on(self):
        exe = self.package()
        record = self.record()
        run, code = self.run_for_code(exe, ["/passive", "/record=" + wh.windows_path(record)])
        assert code == 3010
        assert run.boxes == []
        lines = self.lines(record)
        assert len(lines) == 2, lines
        command, folder = lines[0][len("command line: "):], lines[1][len("folder: "):]
        assert re.search(r"^C:\\users\\[^\\]+\\(AppData\\Local\\)?Temp\\kestra-[0-9a-f]{8}$", folder)
        assert command == '"%s\\setup.exe" /norestart /passive /record=%s' % (folder, wh.windows_path(record))
        assert not os.path.exists(host_path(folder))
        assert wh.temp_folders() == []

    def test_waits_for_a_child_that_outlives_the_program(self):
        exe = self.package()
        record = self.record()
        run, code = self.run_for_code(exe, ["/spawn", "/record=" + wh.windows_path(record)])
        # The child's line is there the moment the package has ended.
        lines = self.lines(record)
        assert code == 3010
        assert lines[-1:] == ["child ended"], lines
        assert wh.temp_folders() == []

    def test_cancelled_unzipping_leaves_no_folder(self):
        exe = self.package(big_mib=48)
        record = self.record()

        def user():
            dialog = wh.find_window("^Kestra Self-Extractor - setup.exe$", timeout=120)
            end = time.time() + 120
            while time.time() < end and not any(os.path.exists(os.path.join(f, "data", "big.bin"))
                                                for f in wh.temp_folders()):
                time.sleep(0.2)
            wh.press(dialog, "Escape")

        run = wh.run(exe, ["/record=" + wh.windows_path(record)], answers=["y"], during=user)
        assert run.boxes == ["Abort unzip operation?"]
        assert run.code == 1602 & 0xFF  # the user cancelled (an exit code keeps 8 bits here)
        assert self.lines(record) == []
        assert wh.temp_folders() == []

    def test_a_program_that_cannot_start_is_named_and_leaves_no_folder(self):
        exe = self.package(program="missing.exe")
        run = wh.run(exe)
        assert len(run.boxes) == 1, run.boxes
        assert re.search(r"^Error \d+ running command missing.exe$", run.boxes[0])
        assert run.code == 1603 & 0xFF  # failed (an exit code keeps 8 bits here)
        assert wh.temp_folders() == []
