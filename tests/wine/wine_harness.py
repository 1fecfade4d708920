"""Runs the real stub under Wine for the tests in this folder.

A private WINEPREFIX under the host build folder (made once, reused), a
private Xvfb display when none is given, a time limit on every run, the
texts of the message boxes read from Wine's msgbox trace channel, and
buttons pressed with xdotool. Nothing is installed at run time.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

STUB = os.environ.get("KESTRA_STUB", "")
PACK = os.environ.get("KESTRA_PACK", "")
BUILD = os.environ.get("KESTRA_HOST_BUILD", tempfile.gettempdir())
PREFIX = os.path.join(BUILD, "wine-prefix")
ARTEFACTS = os.path.join(BUILD, "wine-artefacts")
TITLE = "Kestra Self-Extractor"

_display = None


def can_run_32bit_windows_programs():
    """Whether Wine runs a tiny 32-bit Windows console program here."""
    loader = "/usr/lib/wine/wine"
    if not os.path.exists(loader):
        return False, "wine32 is not installed"
    try:
        subprocess.run([loader, "--version"], capture_output=True, timeout=30, check=True)
    except OSError as error:
        return False, "this machine cannot run 32-bit programs (%s)" % error.strerror
    except subprocess.SubprocessError as error:
        return False, "Wine's 32-bit loader does not start (%s)" % error
    probe = os.path.join(os.path.dirname(STUB), "kestra-wine-probe.exe")
    try:
        ensure_prefix()
        out = subprocess.run(["wine", probe], env=environment(), capture_output=True, text=True, timeout=300).stdout
    except (OSError, subprocess.SubprocessError):
        out = ""
    if "kestra probe ok" not in out:
        return False, "Wine does not run 32-bit Windows programs on this machine"
    return True, ""


def require_wine(test_case_class):
    """Skips a whole test class, with the reason, where Wine cannot run 32-bit
    programs. A missing stub is an error, not a reason to skip."""
    if not STUB or not os.path.exists(STUB):
        raise SystemExit("the stub is not built (KESTRA_STUB=%r)" % STUB)
    ok, why = can_run_32bit_windows_programs()
    return test_case_class if ok else unittest.skip(why)(test_case_class)


def environment(debug="-all"):
    env = dict(os.environ)
    env["WINEPREFIX"] = PREFIX
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml="
    env["WINEDEBUG"] = debug
    env["DISPLAY"] = display()
    return env


def display():
    global _display
    if os.environ.get("DISPLAY"):
        return os.environ["DISPLAY"]
    for attempt in range(3):
        if _display is not None:
            break
        read, write = os.pipe()
        server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                  pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = os.read(read, 16).decode().strip()
        os.close(read)
        # Under load Xvfb now and then fails to report its display number
        # ("Cannot write display number") and ends; start another then.
        time.sleep(0.5)
        if number and server.poll() is None:
            _display = (":" + number, server)
        else:
            server.wait()
    # Then a display number of our own choice, ready once its socket is there.
    for number in range(600 + os.getpid() % 300, 1000):
        if _display is not None:
            break
        if os.path.exists("/tmp/.X%d-lock" % number) or os.path.exists("/tmp/.X11-unix/X%d" % number):
            continue
        server = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.time() + 30
        while time.time() < end and server.poll() is None and not os.path.exists("/tmp/.X11-unix/X%d" % number):
            time.sleep(0.2)
        if server.poll() is None and os.path.exists("/tmp/.X11-unix/X%d" % number):
            _display = (":%d" % number, server)
        else:
            server.kill()
            server.wait()
    return _display[0]


def stop():
    """Stops what the tests started: this prefix's server and our display."""
    subprocess.run(["wineserver", "-k"], env=environment(), capture_output=True, timeout=60)
    if _display is not None:
        _display[1].terminate()


_prefix_ready = False


def ensure_prefix():
    global _prefix_ready
    if _prefix_ready:
        return
    _prefix_ready = True
    if os.path.exists(os.path.join(PREFIX, "system.reg")):
        # A server left by an earlier run would keep that run's display.
        subprocess.run(["wineserver", "-k"], env=environment(), capture_output=True, timeout=60)
        return
    os.makedirs(PREFIX, exist_ok=True)
    subprocess.run(["wineboot", "-i"], env=environment(), capture_output=True, timeout=600)
    subprocess.run(["wineserver", "-w"], env=environment(), capture_output=True, timeout=600)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def pack(output, *args):
    """Makes a package with kestra-pack; returns the package path."""
    subprocess.run([PACK, "build", "--stub", STUB, "-o", output] + list(args), check=True, capture_output=True)
    return output


def read_bytes(path):
    with open(path, "rb") as f:
        return bytearray(f.read())


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(bytes(data))


def _unescape(text):
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t", "r": "\r"}.get(m.group(1), m.group(1)), text)


class Run:
    def __init__(self, code, boxes, stderr):
        self.code = code
        self.boxes = boxes
        self.stderr = stderr


def find_window(name, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        found = subprocess.run(["xdotool", "search", "--name", name], env=environment(), capture_output=True, text=True)
        ids = found.stdout.split()
        if ids:
            return ids[-1]
        time.sleep(0.3)
    return None


def press(window, key):
    subprocess.run(["xdotool", "key", "--window", window, key], env=environment(), capture_output=True)


def screenshot(window, name):
    os.makedirs(ARTEFACTS, exist_ok=True)
    path = os.path.join(ARTEFACTS, name)
    subprocess.run(["import", "-window", window if window else "root", path], env=environment(), capture_output=True)
    return path


def run(exe, args=(), answers=(), caption=TITLE, during=None, timeout=300):
    """Runs exe under Wine. Each message box it shows is answered with the
    next key of `answers` ("Return" when they are used up), or, where that
    is a function, with the key it returns when called with the box's text
    (it may act first, for instance swap a disk); `during`, when
    given, runs in a thread beside the program (to type into the dialog).
    Returns the exit code and the texts of the message boxes in order."""
    ensure_prefix()
    process = subprocess.Popen(["wine", exe] + list(args), env=environment("trace+msgbox"),
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, errors="replace")
    boxes, lines = [], []
    pending = list(answers)

    def read_trace():
        for line in process.stderr:
            lines.append(line)
            match = re.search(r'MSGBOX_OnInit L"(.*)"\s*$', line)
            if match:
                boxes.append(_unescape(match.group(1)))
                key = pending.pop(0) if pending else "Return"
                if callable(key):
                    key = key(boxes[-1])
                window = find_window("^" + re.escape(caption) + "$")
                if window:
                    time.sleep(0.3)
                    press(window, key)

    reader = threading.Thread(target=read_trace, daemon=True)
    reader.start()
    helper = threading.Thread(target=during, daemon=True) if during else None
    if helper:
        helper.start()
    try:
        code = process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        code = None
    reader.join(timeout=10)
    process.stderr.close()
    return Run(code, boxes, "".join(lines))


class Driven:
    def __init__(self, code, lines):
        self.code = code
        self.lines = lines

    @property
    def ok(self):
        return self.code == 0


def drive(*steps, timeout=300):
    """Runs the dialog driver (tests/wine/drive_dialog.c) with the given
    steps, for instance
        drive("wait", "Kestra Self-Extractor - setup.exe", 120,
              "settext", 106, folder, "press", 1)
    and waits for it. Returns its exit code (None when it ran out of time)
    and its output lines. Usually called from run()'s `during` helper."""
    driver = os.path.join(os.path.dirname(STUB), "kestra-dialog-driver.exe")
    try:
        done = subprocess.run(["wine", driver] + [str(step) for step in steps], env=environment(),
                              capture_output=True, text=True, errors="replace", timeout=timeout)
    except subprocess.TimeoutExpired:
        return Driven(None, [])
    return Driven(done.returncode, done.stdout.splitlines())


def ansi_hex(text, codepage="cp1252"):
    """The bytes of text in the ANSI code page, in hex, for "settext-hex":
    they reach the control as they are, whatever the command line's
    encoding."""
    return text.encode(codepage).hex()


class WineTestCase(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kestra-wine-")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.work, name)


def main():
    program = unittest.main(exit=False, verbosity=2)
    result = program.result
    failed = len(result.failures) + len(result.errors)
    print("%d passed, %d failed, %d skipped" % (result.testsRun - failed - len(result.skipped), failed,
                                               len(result.skipped)))
    if _display is not None or os.path.exists(PREFIX):
        try:
            stop()
        except Exception:
            pass
    sys.exit(1 if failed else 0)
