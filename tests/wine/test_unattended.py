"""Unattended runs of the real stub under Wine: -quiet shows no window of
any kind, gives every question its unattended answer and ends with the
package's exit code; -log notes the run as it goes, each message that a box
would have shown among its lines; -extract only unzips a run-and-clean-up
package. Each run is watched by tests/wine/window_watcher.c, which starts
the package, notes every top-level window that it or a process it starts
makes, and reports the package's whole exit code (3010 is more than a Unix
exit status keeps)."""
import glob
import os
import re
import shutil
import subprocess

import pytest

import wine_harness as wh

WATCHER = os.path.join(os.path.dirname(wh.STUB), "kestra-window-watcher.exe")
PROGRAM = os.path.join(os.path.dirname(wh.STUB), "kestra-temp-program.exe")
HELPER = os.path.join(os.path.dirname(wh.STUB), "kestra-wine-helper.exe")

HEADER_CORRUPT = "Kestra Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error"
LOG_LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (.*)$")
START_MESSAGE = "Install the Kestra sample?"
TEMP_FOLDER = r"C:\\users\\[^\\]+\\(AppData\\Local\\)?Temp\\kestra-[0-9a-f]{8}"

FILES = {
    "readme.txt": b"Kestra unattended sample\r\n" * 50,
    os.path.join("data", "table.bin"): bytes(range(256)) * 40,
}


class Watched:
    """What the watcher reported of one run: the whole exit code, the
    processes, the windows, and the message boxes in Wine's trace."""

    def __init__(self, report, boxes):
        with open(report, encoding="utf-8") as f:
            lines = f.read().splitlines()
        assert lines and lines[0].startswith("exit code: "), lines
        self.code = int(lines[0][len("exit code: "):])
        self.processes = [line[len("process: "):] for line in lines if line.startswith("process: ")]
        self.windows = [line for line in lines if line.startswith(("window: ", "made: "))]
        self.crash = [line for line in lines if line.startswith("crashed: ")]
        self.boxes = boxes

    def assert_nothing_shown(self):
        assert (self.windows, self.boxes) == ([], [])


pytestmark = pytest.mark.usefixtures("wine")


class TestUnattended(wh.WineTest):
    def setup_method(self):
        super().setup_method()
        for folder in wh.temp_folders():
            shutil.rmtree(folder, ignore_errors=True)

    def source(self, files=FILES, program=None):
        src = self.path("src")
        for name, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(src, name)), exist_ok=True)
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
        if program:
            shutil.copy(program, os.path.join(src, "setup.exe"))
        return src

    def ordinary(self, *options):
        return wh.pack(self.path("plain.exe"), "--from", self.source(), *options)

    def run_and_clean_up(self, program=PROGRAM):
        """A package that runs setup.exe (`program`) from a temporary folder."""
        return wh.pack(self.path("setup.exe"), "--from", self.source(program=program), "--temp", "--run",
                       "setup.exe", "--run-args", "/norestart")

    def record(self):
        """The file the test program notes its command line in, as a Windows path."""
        with open(self.path("record.txt"), "w"):
            pass
        return wh.windows_path(self.path("record.txt"))

    def recorded(self):
        with open(self.path("record.txt"), encoding="latin-1") as f:
            return f.read().splitlines()

    def log(self):
        return wh.windows_path(self.path("run.log"))

    def logged(self):
        """The texts of the log's lines, each checked for its time stamp."""
        with open(self.path("run.log"), encoding="utf-8") as f:
            lines = f.read().splitlines()
        texts = []
        for line in lines:
            match = LOG_LINE.match(line)
            assert match, line
            texts.append(match.group(1))
        return texts

    def watch(self, exe, args):
        """Runs exe (a host path, or a Windows one) with args under the watcher."""
        report = self.path("watched.txt")
        if exe.startswith("/"):
            exe = wh.windows_path(exe)
        run = wh.run(WATCHER, [wh.windows_path(report), exe] + list(args), windowless=True)
        assert os.path.exists(report), "the watcher wrote no report: " + run.stderr[-2000:]
        watched = Watched(report, run.boxes)
        assert not watched.crash, "the package %s" % watched.crash[0]
        return watched

    def damaged(self):
        exe = self.run_and_clean_up()
        data = wh.read_bytes(exe)
        data[0x400] ^= 1
        wh.write_bytes(exe, data)
        return wh.windows_path(exe), [], 1603, HEADER_CORRUPT

    def blocked_target(self):
        with open(self.path("blocker"), "w") as f:
            f.write("a file, not a folder\n")
        target = wh.windows_path(self.path("blocker")) + "\\out"
        return (wh.windows_path(self.ordinary()), ["-auto", target], 2,
                'Could not create "%s" - unzip operation cancelled.' % target)

    def encrypted(self):
        return wh.windows_path(self.ordinary("--password", "secret")), [], 2, "No password specified"

    def not_a_program(self):
        fake = self.path("fake.exe")
        with open(fake, "w") as f:
            f.write("not a program\r\n" * 40)
        return wh.windows_path(self.run_and_clean_up(program=fake)), [], 1603, None

    # Each package, the options after -quiet -log, the whole exit code and
    # the message that a box would have shown (None: checked by pattern).
    FAILURES = ["damaged", "blocked_target", "encrypted", "not_a_program"]

    @pytest.mark.parametrize("case", FAILURES)
    def test_a_quiet_run_that_fails_shows_nothing_and_logs_the_message(self, case):
        exe, args, code, message = getattr(self, case)()
        watched = self.watch(exe, ["-quiet", "-log", self.log()] + args)
        watched.assert_nothing_shown()
        assert watched.code == code
        texts = self.logged()
        messages = [text for text in texts if text.startswith("Message: ")]
        assert len(messages) == 1, texts
        if message is None:
            assert re.fullmatch(r"Message: Error \d+ running command setup\.exe", messages[0]), texts
        else:
            assert messages[0] == "Message: " + message
        assert texts[0] == "Started: %s -quiet -log %s%s" % (exe, self.log(), "".join(" " + a for a in args))
        assert texts[-1] == "Exit code: %d" % code
        assert wh.temp_folders() == []

    def test_quiet_run_and_clean_up_passes_the_tail_on_and_ends_with_the_programs_code(self):
        exe = self.run_and_clean_up()
        record = self.record()
        tail = ["/AutoUpgrade=1", "-information.txt", "/s", "-info", "/record=" + record]
        watched = self.watch(exe, ["-quiet", "-log", self.log()] + tail)
        watched.assert_nothing_shown()
        assert watched.code == 3010
        # The program ran as a child of the package.
        assert any(p.endswith(" setup.exe") for p in watched.processes[1:]), watched.processes
        lines = self.recorded()
        assert len(lines) == 2, lines
        folder = lines[1][len("folder: "):]
        assert re.fullmatch(TEMP_FOLDER, folder)
        program_line = '"%s\\setup.exe" /norestart %s' % (folder, " ".join(tail))
        assert lines[0] == "command line: " + program_line
        assert self.logged() == [
            "Started: %s -quiet -log %s %s" % (wh.windows_path(exe), self.log(), " ".join(tail)),
            "Target: " + folder,
            "Made: %s\\data\\table.bin" % folder,
            "Made: %s\\readme.txt" % folder,
            "Made: %s\\setup.exe" % folder,
            "3 file(s) unzipped successfully",
            "Starting: " + program_line,
            "Removed: " + folder,
            "Exit code: 3010",
        ]
        assert wh.temp_folders() == []

    def test_quiet_overwrite_answers_yes_and_logs_the_question(self):
        # A start message that asks counts as accepted: nothing is shown.
        exe = wh.windows_path(self.ordinary("--start-message", START_MESSAGE, "--start-asks", "yes-no"))
        out = self.path("out")
        first = self.watch(exe, ["-quiet", "-auto", wh.windows_path(out)])
        first.assert_nothing_shown()
        assert first.code == 0
        with open(os.path.join(out, "readme.txt"), "wb") as f:
            f.write(b"changed by the user\r\n")
        second = self.watch(exe, ["-quiet", "-log", self.log(), "-auto", wh.windows_path(out)])
        second.assert_nothing_shown()
        assert second.code == 0
        assert wh.files_below(out) == FILES
        texts = [text for text in self.logged() if text != "Message: " + START_MESSAGE]
        target = wh.windows_path(out)
        overwrite = "File %s already exists.  Overwrite file?"
        assert texts[1:] == [
            "Target: " + target,
            "Message: " + overwrite % (target + "\\data\\table.bin"),
            "Made: %s\\data\\table.bin" % target,
            "Message: " + overwrite % (target + "\\readme.txt"),
            "Made: %s\\readme.txt" % target,
            "2 file(s) unzipped successfully",
            "Exit code: 0",
        ]

    def test_extract_unzips_a_run_and_clean_up_package_and_runs_nothing(self):
        exe = self.run_and_clean_up()
        record = self.record()
        out = os.path.join(self.path("new"), "folder")
        watched = self.watch(exe, ["-quiet", "-log", self.log(), "-extract", wh.windows_path(out),
                                   "/record=" + record])
        watched.assert_nothing_shown()
        assert watched.code == 0
        assert self.recorded() == []
        with open(PROGRAM, "rb") as f:
            assert wh.files_below(out) == dict(FILES, **{"setup.exe": f.read()})
        texts = self.logged()
        assert texts[-2:] == ["3 file(s) unzipped successfully", "Exit code: 0"]
        assert not [text for text in texts if text.startswith(("Starting: ", "Removed: ", "Message: "))], texts
        assert wh.temp_folders() == []

    def test_quiet_spanned_set_fails_at_the_second_disk(self):
        src = self.source({"noise.bin": os.urandom(300000)})
        wh.pack(self.path("set/SETUP.EXE"), "--from", src, "--span", str(os.path.getsize(wh.STUB) + 150000))
        folders = sorted(glob.glob(self.path("set/disk*")))
        assert len(folders) >= 2
        for number, folder in enumerate(folders, 1):
            with open(os.path.join(folder, ".windows-label"), "w") as f:
                f.write("PKBACK# %03d\n" % number)
        helper = ["wine", HELPER]
        subprocess.run(helper + ["drive", "a", folders[0]], env=wh.environment(), check=True, capture_output=True,
                       timeout=300)
        try:
            out = self.path("out")
            watched = self.watch("A:\\SETUP.EXE", ["-quiet", "-log", self.log(), "-auto", wh.windows_path(out)])
        finally:
            subprocess.run(helper + ["undefine", "a"], env=wh.environment(), capture_output=True, timeout=300)
        watched.assert_nothing_shown()
        assert watched.code == 2
        messages = [text for text in self.logged() if text.startswith("Message: ")]
        assert messages == ["Message: Please insert disk 2 in drive A:."]

    def test_a_log_that_cannot_be_made_ends_the_run(self):
        log = wh.windows_path(self.path("missing")) + "\\run.log"
        # With the dialog: the message box names the file.
        watched = self.watch(self.ordinary(), ["-log", log])
        assert watched.boxes == ["Can't create output file: " + log]
        assert watched.code == 2
        # Quiet, in a run-and-clean-up package: nothing runs, 1603.
        record = self.record()
        watched = self.watch(wh.windows_path(self.run_and_clean_up()), ["-quiet", "-log", log, "/record=" + record])
        watched.assert_nothing_shown()
        assert watched.code == 1603
        assert self.recorded() == []
        assert wh.temp_folders() == []

    def test_a_log_beside_the_dialog(self):
        out = self.path("out")
        watched = self.watch(wh.windows_path(self.ordinary()), ["-log", self.log(), "-auto", wh.windows_path(out)])
        assert watched.code == 0
        # The watcher sees the stub's windows when there are any.
        assert any('"Kestra Self-Extractor - plain.exe"' in window for window in watched.windows), watched.windows
        assert wh.files_below(out) == FILES
        target = wh.windows_path(out)
        assert self.logged()[1:] == [
            "Target: " + target,
            "Made: %s\\data\\table.bin" % target,
            "Made: %s\\readme.txt" % target,
            "2 file(s) unzipped successfully",
            "Exit code: 0",
        ]
