"""Starting programs from the real stub under Wine: the command opened after
unzipping (unattended, and cleared by hand), the hand-off to an archiver
registered under HKEY_CLASSES_ROOT, and a document that no program opens.
The started program is tests/wine/record_start.c, which notes its command
line and current folder in "started.txt" beside itself."""
import os
import shutil
import subprocess
import time

import pytest

import wine_harness as wh

RECORDER = os.path.join(os.path.dirname(wh.STUB), "kestra-record-start.exe")
DIALOG = "Kestra Self-Extractor - setup.exe"
ARCHIVER_KEY = "HKCR\\kestra"
NOT_FOUND = "Kestra not found on your system."


def starts(folder, settle=3, timeout=90):
    """The (command line, current folder) pairs that the recorder in folder
    noted, once its file has been quiet for `settle` seconds (so that a
    second start would be seen); [] when it never ran within `timeout`."""
    log = os.path.join(folder, "started.txt")
    end = time.time() + timeout
    while not os.path.exists(log) and time.time() < end:
        time.sleep(0.5)
    if not os.path.exists(log):
        return []
    time.sleep(settle)
    with open(log, encoding="latin-1") as f:
        lines = f.read().splitlines()
    pairs = []
    for command, folder_line in zip(lines[0::2], lines[1::2]):
        pairs.append((command[len("command line: "):], folder_line[len("folder: "):]))
    return pairs


def wait_until_boxes_are_answered(timeout=120):
    """Waits until no message box of the stub is up."""
    end = time.time() + timeout
    while time.time() < end and wh.find_window("^Kestra Self-Extractor$", timeout=1):
        time.sleep(0.5)


def drive_dialog(*steps):
    """The dialog driver, started only once the stub's window is up: a Wine
    program started while no Wine server runs starts the server, which
    would then hold the driver's output open."""
    wh.find_window("^" + DIALOG + "$", timeout=180)
    return wh.drive("wait", DIALOG, 60, *steps)


def reg(*args):
    return subprocess.run(["wine", "reg"] + list(args), env=wh.environment(), capture_output=True, text=True,
                          errors="replace", timeout=300)


pytestmark = pytest.mark.usefixtures("wine")


class TestPrograms(wh.WineTest):
    def tree_with_recorder(self):
        src = self.path("src")
        os.makedirs(os.path.join(src, "bin"))
        shutil.copy(RECORDER, os.path.join(src, "bin", "record.exe"))
        with open(os.path.join(src, "readme.txt"), "w") as f:
            f.write("Kestra sample\n")
        return src

    def test_unattended_run_opens_the_command_once_in_the_target_folder(self):
        exe = wh.pack(self.path("setup.exe"), "--from", self.tree_with_recorder(), "--run", "bin\\record.exe",
                      "--run-args", "a b")
        out = self.path("out")
        run = wh.run(exe, ["-auto", wh.windows_path(out)])
        assert run.code == 0
        assert run.boxes == []
        assert os.path.exists(os.path.join(out, "readme.txt"))
        started = starts(os.path.join(out, "bin"))
        assert len(started) == 1, started
        command, folder = started[0]
        assert "record.exe" in command
        assert command.endswith(" a b"), command
        assert folder.lower() == wh.windows_path(out).lower()

    def test_command_box_cleared_by_hand_starts_nothing(self):
        out = self.path("out")
        exe = wh.pack(self.path("setup.exe"), "--from", self.tree_with_recorder(), "--run", "bin\\record.exe",
                      "--folder", wh.windows_path(out))
        steps = {}

        def user():
            steps["unzip"] = drive_dialog("check", wh.ID_RUN_COMMAND, 0, "press", wh.ID_UNZIP)
            end = time.time() + 120
            while not os.path.exists(os.path.join(out, "readme.txt")) and time.time() < end:
                time.sleep(0.5)
            wh.find_window("^Kestra Self-Extractor$", timeout=60)
            wait_until_boxes_are_answered()
            # The dialog is still there: only Close ends it.
            steps["close"] = drive_dialog("press", wh.ID_CLOSE)

        run = wh.run(exe, during=user)
        assert run.code == 0
        assert steps["unzip"].ok, steps["unzip"].lines
        assert steps["close"].ok, steps["close"].lines
        assert run.boxes == ["2 file(s) unzipped successfully"]
        assert starts(os.path.join(out, "bin"), timeout=5) == []

    def test_run_kestra_hands_the_package_to_the_registered_archiver(self, request):
        src = self.path("src")
        os.makedirs(src)
        with open(os.path.join(src, "readme.txt"), "w") as f:
            f.write("Kestra sample\n")
        exe = wh.pack(self.path("setup.exe"), "--from", src)
        archiver = self.path("Kestra Archiver")
        os.makedirs(archiver)
        shutil.copy(RECORDER, os.path.join(archiver, "kestra.exe"))
        program = wh.windows_path(os.path.join(archiver, "kestra.exe"))
        registered = '"%s" "%%1"' % program
        request.addfinalizer(lambda: reg("delete", ARCHIVER_KEY, "/f"))
        steps = {}

        def user():
            wh.find_window("^" + DIALOG + "$", timeout=180)
            reg("delete", ARCHIVER_KEY, "/f")  # left by an interrupted run
            # No archiver yet: TEXT_ARCHIVER_MISSING, and the dialog stays.
            steps["missing"] = drive_dialog("press", wh.ID_HAND_OFF)
            wh.find_window("^Kestra Self-Extractor$", timeout=60)
            wait_until_boxes_are_answered()
            steps["register"] = reg("add", ARCHIVER_KEY + "\\shell\\open\\command", "/ve", "/d", registered, "/f")
            steps["started"] = drive_dialog("press", wh.ID_HAND_OFF, "gone", DIALOG, 60)

        run = wh.run(exe, during=user)
        assert steps["register"].returncode == 0, steps["register"].stdout + steps["register"].stderr
        assert steps["missing"].ok, steps["missing"].lines
        assert steps["started"].ok, steps["started"].lines
        assert run.code == 0
        assert len(run.boxes) == 1, run.boxes
        assert run.boxes[0].startswith(NOT_FOUND + "\n\n"), run.boxes[0]
        started = starts(archiver)
        assert len(started) == 1, started
        assert started[0][0] == '"%s" "%s"' % (program, wh.windows_path(exe))

    def test_document_without_a_program_is_reported_and_the_run_ends(self):
        src = self.path("src")
        os.makedirs(src)
        with open(os.path.join(src, "guide.kestradoc"), "w") as f:
            f.write("Kestra guide\n")
        exe = wh.pack(self.path("setup.exe"), "--from", src, "--run", "guide.kestradoc")
        out = self.path("out")
        run = wh.run(exe, ["-auto", wh.windows_path(out)])
        assert run.code == 0
        assert run.boxes == ["Cannot use command file guide.kestradoc\n"
                             "Windows does not have a program associated to run with it."]
        assert os.path.exists(os.path.join(out, "guide.kestradoc"))
