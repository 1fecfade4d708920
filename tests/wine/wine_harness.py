"""Runs the real stub under Wine for the tests in this folder (pytest; the
session fixtures are in conftest.py).

A private WINEPREFIX under the host build folder (made once, reused), a
private Xvfb display when none is given, a time limit on every run, the
texts of the message boxes read from Wine's msgbox trace channel, and
buttons pressed with xdotool. Nothing is installed at run time.
"""
import atexit
import glob
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

STUB = os.environ.get("KESTRA_STUB", "")
PACK = os.environ.get("KESTRA_PACK", "")
BUILD = os.environ.get("KESTRA_HOST_BUILD", tempfile.gettempdir())
PREFIX = os.path.join(BUILD, "wine-prefix")
ARTEFACTS = os.path.join(BUILD, "wine-artefacts")
DISPLAY_PID = os.path.join(BUILD, "wine-display.pid")
TITLE = "Kestra Self-Extractor"
# Set in the environment of the display this harness starts, so that it and
# nothing else is stopped as a leftover of an earlier run.
DISPLAY_MARK = "KESTRA_DISPLAY_FOR"



def _control_numbers():
    """The dialogs' control numbers by name, as resources/resource_numbers.h
    lists them (X(ID_FOLDER, 106)), so that the tests name the controls they
    drive as the stub's code does."""
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "resource_numbers.h")
    with open(header) as source:
        numbers = {name: int(number) for name, number in re.findall(r"X\((ID_\w+), *(\d+)\)", source.read())}
    if not numbers:
        raise RuntimeError("no control numbers in " + header)
    return numbers


CONTROLS = _control_numbers()
# Each also as a name of this module: wh.ID_FOLDER, wh.ID_UNZIP, ...
globals().update(CONTROLS)

_display = None  # (name, Popen) of our Xvfb
_server = False  # whether we started this prefix's Wine server
_probe = None  # the answer of can_run_32bit_windows_programs
_stop_registered = False


class NeverRan(AssertionError):
    """The program never showed a window or a message box (or, unattended,
    never made its target folder): it did not run, whatever its exit code."""


def _register_stop():
    global _stop_registered
    if _stop_registered:
        return
    _stop_registered = True
    atexit.register(stop)
    # A test run stopped by a time limit still stops what it started.
    if threading.current_thread() is threading.main_thread() and signal.getsignal(signal.SIGTERM) == signal.SIG_DFL:
        signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))


def can_run_32bit_windows_programs():
    """Whether Wine runs a tiny 32-bit Windows program here that makes a
    window. Also readies Wine's desktop before the first test: a program
    started while the desktop process is still starting gets no window at
    all (Wine: "The explorer process failed to start.")."""
    global _probe
    if _probe is None:
        _probe = _probe_wine()
    return _probe


class _WineUnusable(Exception):
    pass


def _probe_wine():
    loader = "/usr/lib/wine/wine"
    if not os.path.exists(loader):
        return False, "wine32 is not installed"
    try:
        subprocess.run([loader, "--version"], capture_output=True, timeout=30, check=True)
    except OSError as error:
        return False, "this machine cannot run 32-bit programs (%s)" % error.strerror
    except subprocess.SubprocessError as error:
        return False, "Wine's 32-bit loader does not start (%s)" % error
    try:
        ensure_prefix()
    except _WineUnusable:
        stop()
        return False, "Wine does not run 32-bit Windows programs on this machine"
    return True, ""


def _warm_up(env):
    """Runs the probe, a program that makes a window, until it gets one. The
    first program of a server starts Wine's desktop process and waits for it
    only a few seconds; under an emulator on a busy machine that is too
    short, and the program gets no window at all (Wine: "The explorer
    process failed to start."). The desktop keeps starting in our server,
    so a later attempt finds it ready."""
    probe = os.path.join(os.path.dirname(STUB), "kestra-wine-probe.exe")
    outputs = []
    for attempt in range(5):
        # Into a file, not a pipe: the services that the first program of a
        # server starts inherit its output and keep a pipe open.
        with tempfile.TemporaryFile("w+") as out:
            try:
                subprocess.run(["wine", probe], env=env, stdout=out, stderr=subprocess.DEVNULL, timeout=300)
            except (OSError, subprocess.SubprocessError):
                pass
            out.seek(0)
            outputs.append(out.read())
        if "kestra probe ok" in outputs[-1]:
            return
        time.sleep(5)
    ran = [out.strip() for out in outputs if "kestra probe" in out]
    if not ran:
        raise _WineUnusable()
    raise NeverRan("Wine runs 32-bit programs here but gives them no window: " + ran[-1])


def stub_missing():
    """Why the stub cannot be tested, or "" when it is built."""
    if not STUB or not os.path.exists(STUB):
        return "the stub is not built (KESTRA_STUB=%r)" % STUB
    if not os.path.exists(os.path.join(os.path.dirname(STUB), "kestra-wine-probe.exe")):
        return ("the Wine tests' helpers are not built beside the stub (configure the win32 build with "
                "-DBUILD_TESTING=ON)")
    return ""


def _wine_environment(overrides=""):
    """`overrides` adds to Wine's DLL load order ("shell32=n,b")."""
    env = dict(os.environ)
    env["WINEPREFIX"] = PREFIX
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml=" + (";" + overrides if overrides else "")
    return env


def environment(debug="-all", overrides=""):
    env = _wine_environment(overrides)
    env["WINEDEBUG"] = debug
    env["DISPLAY"] = display()
    return env


def _stop_leftover_display():
    """Stops the display that an earlier run of this harness, killed before
    it could stop it, left behind (known by its pid file and its mark)."""
    try:
        with open(DISPLAY_PID) as f:
            pid = int(f.read().strip())
        with open("/proc/%d/environ" % pid, "rb") as f:
            mine = (DISPLAY_MARK + "=" + PREFIX).encode() in f.read().split(b"\0")
    except (OSError, ValueError):
        mine = False
    if mine:
        os.kill(pid, signal.SIGTERM)
    if os.path.exists(DISPLAY_PID):
        os.remove(DISPLAY_PID)


def display():
    global _display
    if os.environ.get("DISPLAY"):
        return os.environ["DISPLAY"]
    if _display is None:
        _register_stop()
        _stop_leftover_display()
        read, write = os.pipe()
        env = dict(os.environ)
        env[DISPLAY_MARK] = PREFIX
        server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                  pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        os.close(write)
        # Xvfb writes the number once the display accepts clients.
        number = b""
        end = time.time() + 60
        while not number.endswith(b"\n") and time.time() < end:
            ready, _, _ = select.select([read], [], [], max(0.0, end - time.time()))
            chunk = os.read(read, 16) if ready else b""
            if not chunk:
                break
            number += chunk
        os.close(read)
        if not number.strip():
            server.kill()
            server.wait()
            raise RuntimeError("Xvfb did not start a display")
        _display = (":" + number.decode().strip(), server)
        os.makedirs(BUILD, exist_ok=True)
        with open(DISPLAY_PID, "w") as f:
            f.write("%d\n" % server.pid)
    return _display[0]


def stop():
    """Stops what this harness started: this prefix's Wine server with every
    program in it, and our display."""
    global _display, _server
    if _server:
        _server = False
        try:
            subprocess.run(["wineserver", "-k"], env=_wine_environment(), capture_output=True, timeout=60)
            subprocess.run(["wineserver", "-w"], env=_wine_environment(), capture_output=True, timeout=60)
        except subprocess.SubprocessError:
            pass
    if _display is not None:
        server = _display[1]
        _display = None
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
        if os.path.exists(DISPLAY_PID):
            os.remove(DISPLAY_PID)


def leftovers(wait=15):
    """Processes still running for this harness's prefix or display: Wine's
    server and programs (WINEPREFIX) and our Xvfb (its mark). Waits up to
    `wait` seconds for stopped ones to end."""
    end = time.time() + wait
    found = _marked_processes()
    while found and time.time() < end:
        time.sleep(0.5)
        found = _marked_processes()
    return found


def _marked_processes():
    marks = [("WINEPREFIX=" + PREFIX).encode(), (DISPLAY_MARK + "=" + PREFIX).encode()]
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % name, "rb") as f:
                env = f.read().split(b"\0")
            with open("/proc/%s/cmdline" % name, "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue
        if any(mark in env for mark in marks) and command:
            found.append((int(name), command))
    return found


def ensure_prefix():
    """Makes the prefix once, then keeps one Wine server for the whole
    session: the desktop process and the services start once, and every
    program of the session finds them ready."""
    global _server
    if _server:
        return
    _register_stop()
    env = environment()
    # A server left by an earlier run would keep that run's display.
    subprocess.run(["wineserver", "-k"], env=env, capture_output=True, timeout=60)
    subprocess.run(["wineserver", "-w"], env=env, capture_output=True, timeout=60)
    if not os.path.exists(os.path.join(PREFIX, "system.reg")):
        os.makedirs(PREFIX, exist_ok=True)
        subprocess.run(["wineboot", "-i"], env=env, capture_output=True, timeout=900)
        subprocess.run(["wineserver", "-w"], env=env, capture_output=True, timeout=900)
    # Returns once the server listens; it stays until stop(). (Its output
    # goes nowhere: a pipe would stay open as long as the server runs.)
    _server = True
    subprocess.run(["wineserver", "-p"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    _warm_up(env)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def pack(output, *args):
    """Makes a package with kestra-pack; returns the package path."""
    subprocess.run([PACK, "build", "--stub", STUB, "-o", output] + list(args), check=True, capture_output=True)
    return output


def read_bytes(path):
    with open(path, "rb") as f:
        return bytearray(f.read())


def temp_folders():
    """The run folders of run-and-clean-up packages below the temporary
    folders of the prefix's users."""
    users = os.path.join(PREFIX, "drive_c", "users", "*")
    return (glob.glob(os.path.join(users, "AppData", "Local", "Temp", "kestra-*")) +
            glob.glob(os.path.join(users, "Temp", "kestra-*")))


def files_below(root):
    """Every file below root: path relative to root ("/" between parts) -> bytes."""
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root).replace(os.sep, "/")] = f.read()
    return found


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(bytes(data))


def _unescape(text):
    # Wine writes a UTF-16 unit beyond ASCII as a backslash and four hex
    # digits; a character beyond the first plane comes as two such units.
    units = re.sub(r"\\([0-9a-fA-F]{4}|.)",
                   lambda m: chr(int(m.group(1), 16)) if len(m.group(1)) == 4 else
                   {"n": "\n", "t": "\t", "r": "\r"}.get(m.group(1), m.group(1)), text)
    return units.encode("utf-16-le", "surrogatepass").decode("utf-16-le", "replace")


class Run:
    def __init__(self, code, boxes, stderr):
        self.code = code
        self.boxes = boxes
        self.stderr = stderr


LANG_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "lang")


def lang_texts(code):
    """{key: text} of resources/lang/CODE.txt, unescaped."""
    texts = {}
    with open(os.path.join(LANG_DIR, code + ".txt"), encoding="utf-8") as f:
        for line in f.read().splitlines():
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            key, _, text = line.partition("=")
            text = text.lstrip(" \t")
            out, i = "", 0
            while i < len(text):
                if text[i] == "\\":
                    out += {"n": "\n", "t": "\t", "\\": "\\"}[text[i + 1]]
                    i += 2
                else:
                    out += text[i]
                    i += 1
            texts[key.strip()] = out
    return texts


def find_window(name, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        # Only on a display that is up: a helper thread that outlives its
        # run must not start another one.
        if not (_display or os.environ.get("DISPLAY")):
            return None
        found = subprocess.run(["xdotool", "search", "--name", name], env=environment(), capture_output=True,
                               text=True)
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


def _auto_target(args):
    """The folder an unattended run is told to unzip into, as a host path."""
    args = list(args)
    if len(args) >= 2 and args[0].lower() in ("-auto", "/auto") and args[1][:2].upper() == "Z:":
        return args[1][2:].replace("\\", "/")
    return None


def run(exe, args=(), answers=(), caption=TITLE, during=None, timeout=300, display=None, overrides="",
        windowless=False, channels=""):
    """Runs exe under Wine. Each message box it shows is answered with the
    next key of `answers` ("Return" when they are used up), or, where that
    is a function, with the key it returns when called with the box's text
    (it may act first, for instance swap a disk); `during`, when
    given, runs in a thread beside the program (to type into the dialog);
    `overrides` adds to Wine's DLL load order for this run, `channels` to
    its debug channels (",trace+file"), whose lines come back in stderr.
    Returns the exit code and the texts of the message boxes in order.

    A program that never showed a window or a message box, or that was
    started unattended with a folder and never made it, did not run:
    NeverRan is raised with what Wine printed, whatever the exit code.
    A `windowless` run is meant to show nothing: the caller proves that it
    ran by what it left behind."""
    ensure_prefix()
    env = environment("trace+msgbox" + channels, overrides)
    if display:
        env["DISPLAY"] = display
    target = _auto_target(args)
    process = subprocess.Popen(["wine", exe] + list(args), env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, errors="replace")
    boxes, lines, windows = [], [], []
    pending = list(answers)
    finished = threading.Event()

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

    def watch_windows():
        # The main dialog is titled with the program's name, a caption or "Setup".
        names = "^(%s)" % "|".join(re.escape(name) for name in sorted({TITLE, caption, "Setup"}))
        while not finished.is_set() and not windows:
            found = subprocess.run(["xdotool", "search", "--name", names], env=env, capture_output=True, text=True)
            windows.extend(found.stdout.split())
            finished.wait(0.3)

    reader = threading.Thread(target=read_trace, daemon=True)
    reader.start()
    watcher = threading.Thread(target=watch_windows, daemon=True)
    watcher.start()
    helper = threading.Thread(target=during, daemon=True) if during else None
    if helper:
        helper.start()
    try:
        code = process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        code = None
    finished.set()
    reader.join(timeout=10)
    watcher.join(timeout=10)
    process.stderr.close()
    result = Run(code, boxes, "".join(lines))
    os.makedirs(ARTEFACTS, exist_ok=True)
    log = os.path.join(ARTEFACTS, "last-run.log")
    with open(log, "w") as f:
        f.write("wine %s %s\nexit code %s\n%s" % (exe, " ".join(args), code, result.stderr))
    made_target = target is None or os.path.isdir(target)
    if not windowless and not boxes and (not windows and not (target and made_target) or not made_target):
        what = "never made its target folder %s" % target if windows else "never showed its window"
        errors = [line.rstrip() for line in lines if ":err:" in line][-8:]
        raise NeverRan("%s %s (exit code %s); Wine printed:\n%s\n(all of it in %s)" %
                       (os.path.basename(exe), what, code, "\n".join(errors) or "(no errors)", log))
    return result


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
              "settext", ID_FOLDER, folder, "press", ID_UNZIP)
    and waits for it. Returns its exit code (None when it ran out of time)
    and its output lines. Usually called from run()'s `during` helper."""
    driver = os.path.join(os.path.dirname(STUB), "kestra-dialog-driver.exe")
    # Into a file, not a pipe: when the driver is the program that starts
    # Wine's desktop process, the desktop inherits its output and holds a
    # pipe open for as long as the program under test keeps a window up, so
    # reading to the end would wait for that program, which waits for us.
    with tempfile.TemporaryFile("w+", errors="replace") as out:
        process = subprocess.Popen(["wine", driver] + [str(step) for step in steps], env=environment(),
                                   stdout=out, stderr=subprocess.DEVNULL)
        try:
            code = process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            code = None
        out.seek(0)
        lines = out.read().splitlines()
    return Driven(code, lines + (["(the driver ran out of time)"] if code is None else []))


def texts(lines):
    """{"caption" or control id: text} from the driver's "texts" lines."""
    found = {}
    for line in lines:
        match = re.match(r"text (\S+) ([0-9a-f]*)$", line)
        if match:
            found[match.group(1)] = bytes.fromhex(match.group(2)).decode("utf-8")
    return found


class Finished:
    """Wraps a `during` function for run() so that the test can wait until
    it is done: run() returns when the program exits, which can be before
    the last driver run has returned."""

    def __init__(self, function):
        self.function = function
        self.event = threading.Event()

    def __call__(self):
        try:
            self.function()
        finally:
            self.event.set()

    def wait(self, timeout=120):
        return self.event.wait(timeout)


def ansi_hex(text, codepage="cp1252"):
    """The bytes of text in the ANSI code page, in hex, for "settext-hex":
    they reach the control as they are, whatever the command line's
    encoding."""
    return text.encode(codepage).hex()


class WineTest:
    """A test class whose every test gets a scratch folder of its own,
    removed after it."""

    def setup_method(self):
        self.work = tempfile.mkdtemp(prefix="kestra-wine-")

    def teardown_method(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.work, name)
