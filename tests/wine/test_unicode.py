"""Names and texts in any language on the real stub under Wine, on a
Western European system (ANSI code page 1252) unless a test says otherwise.
What comes from outside the stub (its own file name, its command line, TEMP
and TMP, the names and texts in the package) reaches the user, the file
system and the program it runs exactly: never with "?" for a character the
code page lacks, never as the look-alike that the code page's best fit puts
in its place (Ł as L, ＼ as \\, ∕ as /, ＂ as "). Also: a batch program gets
its arguments as cmd.exe must read them, or is not run; a default folder
may name an environment variable of the user's.

Programs are started through tests/wine/wide_launcher.c, which passes
command lines and environments as UTF-16 and notes whole exit codes; the
packages' program is tests/wine/record_wide.c, which notes its command
line, folder and files as the wide calls give them; tests/wine/window_texts.c
reads the dialog's texts. Wine runs in a UTF-8 locale, so that the names on
disk can be compared as written."""
import os
import pwd
import re
import shutil
import subprocess
import zipfile

import pytest

import wine_harness as wh

# Wine takes the encoding of Unix file names and of its own command line
# from the locale of each process.
os.environ["LC_ALL"] = "C.UTF-8"

HELPERS = os.path.dirname(wh.STUB)
LAUNCHER = os.path.join(HELPERS, "kestra-wide-launcher.exe")
RECORDER = os.path.join(HELPERS, "kestra-record-wide.exe")
WINDOW_TEXTS = os.path.join(HELPERS, "kestra-window-texts.exe")
DRIVE_C = os.path.join(wh.PREFIX, "drive_c")
# Wine names the user's profile after the Unix user.
LOCAL_APP_DATA = os.path.join(DRIVE_C, "users", pwd.getpwuid(os.getuid()).pw_name, "AppData", "Local")

# Places in the prefix that the tests make; removed before and after each.
YAMADA = "C:\\users\\山田"
LUKASZ = "C:\\users\\Łukasz"
LUKASZ_BEST_FIT = "C:\\users\\Lukasz"
PROBE = "C:\\probe"
ACME = os.path.join(LOCAL_APP_DATA, "Acme")

FILES = {"readme.txt": b"Kestra sample\r\n", "docs/説明.txt": "説明書です\r\n".encode("utf-8")}
BATCH_REFUSED = ("Cannot pass these arguments to install.cmd safely: a batch program cannot receive a double "
                 "quote, a percent sign or a line break.")
BATCH_TOO_LONG = "The command line for install.cmd is too long."
# The exit code of a run-and-clean-up package that fails before its program
# runs: Windows Installer's "fatal error", which deployment tools know.
PACKAGE_FAILED = 1603
# Seconds for one Wine run of a few small packages, far more than it takes
# even under an emulator; a run that hangs ends there.
RUN_LIMIT = 150
# A program that crashes ends at once with its exception code as exit code,
# instead of starting Wine's debugger, which keeps the run going (and its
# output open) for many minutes.
NO_DEBUGGER = "winedbg.exe=d"


def c_host(windows):
    """The host path of a C: path of the prefix."""
    return os.path.join(DRIVE_C, *windows[3:].split("\\"))


def clean_prefix():
    for place in (YAMADA, LUKASZ, LUKASZ_BEST_FIT, PROBE):
        shutil.rmtree(c_host(place), ignore_errors=True)
    for place in [ACME] + wh.temp_folders():
        shutil.rmtree(place, ignore_errors=True)


def build(output, *args):
    """Makes a package; a refusal fails the test with what kestra-pack said."""
    made = subprocess.run([wh.PACK, "build", "--stub", wh.STUB, "-o", output] + list(args), capture_output=True,
                          text=True)
    if made.returncode:
        pytest.fail("kestra-pack refused the package: " + made.stderr.strip())
    return output


def zip_of(path, entries):
    """A ZIP from Python's zipfile, which flags every name beyond ASCII as
    UTF-8: entries is {name: bytes}, a name ending in / a folder."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries.items():
            z.writestr(name, data)
    return path


def with_program(name, files=FILES):
    entries = dict(files)
    entries[name] = wh.read_bytes(RECORDER)
    return entries


def records(path):
    """What the program noted, one dict for each time it ran."""
    runs = []
    if not os.path.exists(path):
        return runs
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            label, _, value = line.partition(": ")
            if label == "command line":
                runs.append({"command": value, "files": []})
            elif label == "file":
                runs[-1]["files"].append(value)
            else:
                runs[-1][label] = value
    return runs


def japanese_locale():
    """A Japanese locale, under which Wine programs get code page 932; None
    where the machine has none (scripts/setup.sh makes one)."""
    found = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    return next((name for name in found if name.lower() in ("ja_jp.utf8", "ja_jp.utf-8")), None)


pytestmark = pytest.mark.usefixtures("wine")


class TestUnicode(wh.WineTest):
    def setup_method(self):
        super().setup_method()
        clean_prefix()
        self.record = self.path("record.txt")

    def teardown_method(self):
        clean_prefix()
        super().teardown_method()

    def launch(self, steps, answers=(), locale=None):
        """Runs the launcher's steps (see wide_launcher.c); returns the run
        (its message boxes) and each started program's exit code. The
        programs find the record file in KESTRA_RECORD. The launcher shows
        no window: its results file is what shows that it ran."""
        script, results = self.path("launch.txt"), self.path("launched.txt")
        with open(script, "wb") as f:
            for step in ["env KESTRA_RECORD=" + wh.windows_path(self.record)] + steps:
                f.write(step.encode("utf-8") + b"\0")
        saved = os.environ["LC_ALL"]
        os.environ["LC_ALL"] = locale or saved
        try:
            run = wh.run(LAUNCHER, [wh.windows_path(script), wh.windows_path(results)], answers=answers,
                         windowless=True, timeout=RUN_LIMIT, overrides=NO_DEBUGGER)
        finally:
            os.environ["LC_ALL"] = saved
        assert os.path.exists(results), "the launcher never ran (exit code %s)" % run.code
        assert run.code == 0, "the launcher did not take its steps"
        with open(results, encoding="utf-8") as f:
            codes = [int(line[5:]) if line.startswith("exit ") else line for line in f.read().splitlines()]
        return run, codes

    def window_texts(self, caption):
        """{"caption" or control id: text} of the visible window of this caption."""
        out = self.path("window-texts.txt")
        # No pipes: the desktop process, if this program starts it, would
        # inherit them and keep them open while the package's window is up.
        subprocess.run(["wine", WINDOW_TEXTS, caption, "60", wh.windows_path(out)], env=wh.environment(),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=180)
        if not os.path.exists(out):
            return {}
        with open(out, encoding="utf-8") as f:
            return dict(line.partition(" ")[::2] for line in f.read().splitlines())

    @pytest.mark.parametrize("code_page", [1252, 932])
    def test_clean_up_removes_a_look_alike_of_dots_and_backslashes_as_itself(self, code_page):
        # Named so that the code page's best fit turns it into a way up to
        # C:\ and down into C:\probe\victim.
        if code_page == 932:
            locale, escape = japanese_locale(), "..¥" * 8 + "probe¥victim"
            if not locale:
                pytest.skip("no Japanese locale on this machine, so Wine offers no code page 932")
        else:
            locale, escape = None, "．．＼" * 8 + "probe＼victim"
        victim = c_host(PROBE + "\\victim")
        os.makedirs(victim)
        with open(os.path.join(victim, "canary.txt"), "wb") as f:
            f.write(b"canary")
        archive = zip_of(self.path("escape.zip"), with_program("setup.exe", {escape + "/": b"",
                                                                            escape + "/inside.txt": b"inside"}))
        exe = build(self.path("escape.exe"), "--zip", archive, "--temp", "--run", "setup.exe")
        run, codes = self.launch(['run "%s"' % wh.windows_path(exe)], locale=locale)
        assert run.boxes == []
        assert codes == [3010]
        [ran] = records(self.record)
        assert ran["code page"] == str(code_page)
        # The folder was there under its own name while the program ran ...
        assert escape in ran["files"] and escape + "\\inside.txt" in ran["files"]
        # ... and went as itself: the canary and its folder are untouched,
        # the package's folder is gone.
        assert wh.files_below(c_host(PROBE)) == {"victim/canary.txt": b"canary"}
        assert not os.path.exists(c_host(ran["folder"]))
        assert wh.temp_folders() == []

    def test_runs_below_a_temporary_folder_of_any_name(self):
        # Łukasz's best fit in code page 1252 is a folder that exists too.
        yamada, lukasz = YAMADA + "\\Temp", LUKASZ + "\\Temp"
        for temp in (yamada, lukasz, LUKASZ_BEST_FIT + "\\Temp"):
            os.makedirs(c_host(temp))
        archive = zip_of(self.path("setup.zip"), with_program("setup.exe", {"data/説明書.txt": b"manual"}))
        exe = build(self.path("setup.exe"), "--zip", archive, "--temp", "--run", "setup.exe")
        steps = []
        for temp in (yamada, lukasz):
            steps += ["env TEMP=" + temp, "env TMP=" + temp, 'run "%s"' % wh.windows_path(exe)]
        run, codes = self.launch(steps)
        assert run.boxes == []
        assert codes == [3010, 3010]
        runs = records(self.record)
        assert [re.sub(r"kestra-[0-9a-f]{8}$", "kestra-*", ran["folder"]) for ran in runs] == \
            [yamada + "\\kestra-*", lukasz + "\\kestra-*"]
        for ran in runs:
            assert "data\\説明書.txt" in ran["files"]
        # Every run folder went, with the file of the Japanese name; nothing
        # was ever made below the look-alike.
        for temp in (yamada, lukasz, LUKASZ_BEST_FIT + "\\Temp"):
            assert os.listdir(c_host(temp)) == [], temp

    def test_unattended_runs_from_and_into_folders_of_any_name(self):
        exe = build(self.path("setup.exe"), "--zip", zip_of(self.path("setup.zip"), FILES))
        stored = YAMADA + "\\Downloads\\セットアップ.exe"
        os.makedirs(os.path.dirname(c_host(stored)))
        shutil.copy(exe, c_host(stored))
        from_yamada, targets = self.path("from-yamada"), self.path("targets")
        os.makedirs(targets)
        names = ["日本語", "😀", "Łukasz", "x∕y"]
        steps = ['run "%s" -auto %s' % (stored, wh.windows_path(from_yamada))]
        steps += ['run "%s" -auto %s' % (wh.windows_path(exe), wh.windows_path(os.path.join(targets, name)))
                  for name in names]
        run, codes = self.launch(steps)
        assert run.boxes == []
        assert codes == [0] * 5
        assert wh.files_below(from_yamada) == FILES
        # Exactly these folders: no Lukasz, no x\y.
        assert {name: wh.files_below(os.path.join(targets, name)) for name in os.listdir(targets)} == \
            {name: FILES for name in names}

    def test_the_command_tail_reaches_the_program_unchanged(self):
        # Fullwidth quotation marks are letters: they neither end nor start
        # an argument. After the first word that is not the package's own
        # option, "/log" is the program's.
        tail = '/user=Łukasz /log C:\\ログ\\install.log "C:\\data\\a＂ /evil=1 ＂b" Привет'
        archive = zip_of(self.path("setup.zip"), with_program("setup.exe"))
        exe = build(self.path("setup.exe"), "--zip", archive, "--temp", "--run", "setup.exe", "--run-args",
                    "/norestart")
        run, codes = self.launch(['run "%s" %s' % (wh.windows_path(exe), tail)])
        assert run.boxes == []
        assert codes == [3010]
        [ran] = records(self.record)
        assert ran["command"] == '"%s\\setup.exe" /norestart %s' % (ran["folder"], tail)
        assert wh.temp_folders() == []

    def test_a_batch_program_gets_its_arguments_whole_or_does_not_run(self):
        # It notes its first four arguments without their quotes; delayed
        # expansion keeps an "&" in them from being a command.
        batch = ('@echo off\r\nsetlocal EnableDelayedExpansion\r\n' +
                 ''.join('set "A%d=%%~%d"\r\n' % (n, n) for n in range(1, 5)) +
                 'echo 1=[!A1!] 2=[!A2!] 3=[!A3!] 4=[!A4!]>>"%KESTRA_RECORD%"\r\nexit /b 7\r\n')
        archive = zip_of(self.path("install.zip"), {"install.cmd": batch.encode("ascii"), "data/readme.txt": b"x"})
        exe = PROBE + "\\install.exe"
        os.makedirs(c_host(PROBE))
        build(c_host(exe), "--zip", archive, "--temp", "--run", "install.cmd", "--run-args", "/first")
        # Started from a short path, the package takes a command line of the
        # most Windows allows; the program's, in the longer temporary
        # folder, would be longer.
        start = '"%s" ' % exe
        longest = ("argument " * 4000)[:32766 - len(start)]
        injection = " & echo INJECTED> C:\\probe\\inj.txt"
        cases = [  # the package's command tail, the message box, the exit code, what the program noted
            # An "&" inside double quotes is a letter: it arrives, and
            # nothing else runs.
            ('x"%s & "' % injection, None, 7, "1=[/first] 2=[x%s & ] 3=[] 4=[]" % injection),
            ('"a & b" "C:\\Program Files\\x" plain', None, 7,
             "1=[/first] 2=[a & b] 3=[C:\\Program Files\\x] 4=[plain]"),
            # A quote that a program reads as a letter and cmd.exe as the
            # end of a quoted part would leave the "&" outside.
            ('/title=\\"Setup\\"' + injection, BATCH_REFUSED, PACKAGE_FAILED, None),
            ("/user=%USERNAME%", BATCH_REFUSED, PACKAGE_FAILED, None),
            ("/note=one\r\ntwo", BATCH_REFUSED, PACKAGE_FAILED, None),
            (longest, BATCH_TOO_LONG, PACKAGE_FAILED, None),
        ]
        run, codes = self.launch(["run " + start + tail for tail, _, _, _ in cases])
        assert run.boxes == [box for _, box, _, _ in cases if box]
        assert codes == [code for _, _, code, _ in cases]
        with open(self.record, encoding="ascii") as f:
            assert f.read().splitlines() == [noted for _, _, _, noted in cases if noted]
        assert os.listdir(c_host(PROBE)) == ["install.exe"]
        assert wh.temp_folders() == []

    def test_texts_stored_in_a_japanese_code_page_show_and_run_on_a_western_system(self):
        message = "セットアップを始めます。"
        archive = zip_of(self.path("setup.zip"), with_program("設定.exe"))
        exe = build(self.path("setup.exe"), "--zip", archive, "--temp", "--run", "設定.exe", "--run-args",
                    "/lang=日本語", "--start-message", message, "--code-page", "932")
        run, codes = self.launch(['run "%s"' % wh.windows_path(exe)])
        assert run.boxes == [message]
        assert codes == [3010]
        [ran] = records(self.record)
        assert ran["command"] == '"%s\\設定.exe" /lang=日本語' % ran["folder"]
        assert wh.temp_folders() == []

    def test_texts_stored_as_utf8_show_exactly(self):
        message, info = "Καλημέρα! 日本語のセットアップ 😀", "Ελληνικά, 日本語 ✓"
        exe = build(self.path("setup.exe"), "--zip", zip_of(self.path("setup.zip"), FILES), "--start-message",
                    message, "--start-asks", "yes-no", "--info", info, "--code-page", "65001")
        run, codes = self.launch(['run "%s" -info' % wh.windows_path(exe), 'run "%s"' % wh.windows_path(exe)],
                                 answers=["Return", "n"])
        assert run.boxes == [info, message]
        assert codes == [0, 1]

    def test_the_dialog_shows_japanese_names(self):
        # The question about the second file comes while the status line
        # still names the first.
        exe = build(self.path("names.exe"), "--zip", zip_of(self.path("names.zip"), {
            "日本/説明書.txt": b"manual", "日本/概要.txt": b"new"}))
        target = self.path("out")
        os.makedirs(os.path.join(target, "日本"))
        with open(os.path.join(target, "日本", "概要.txt"), "wb") as f:
            f.write(b"old")
        seen = {}

        def answer(text):
            if "Overwrite" not in text:
                return "Return"
            seen.update(self.window_texts("Kestra Self-Extractor - names.exe"))
            return "n"

        run = wh.run(exe, ["-auto", wh.windows_path(target)], answers=[answer], timeout=RUN_LIMIT,
                     overrides=NO_DEBUGGER)
        assert run.boxes == ["File %s\\日本\\概要.txt already exists.  Overwrite file?" % wh.windows_path(target)]
        assert run.code == 0
        # While the question was up, the status line named the file before it.
        assert seen.get("109") == "Unzipping 説明書.txt", seen
        assert wh.files_below(target) == {"日本/説明書.txt": b"manual", "日本/概要.txt": b"old"}

    def test_a_default_folder_with_an_environment_variable_is_the_users_own(self):
        folder = self.path("package")
        os.makedirs(folder)
        exe = build(os.path.join(folder, "acme.exe"), "--zip", zip_of(self.path("acme.zip"), FILES), "--folder",
                    "%LOCALAPPDATA%\\Acme")
        run, codes = self.launch(['run "%s" -auto' % wh.windows_path(exe)])
        assert run.boxes == []
        assert codes == [0]
        assert wh.files_below(ACME) == FILES
        # Nothing named after the variable beside the package.
        assert os.listdir(folder) == ["acme.exe"]
