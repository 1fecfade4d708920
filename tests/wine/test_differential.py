"""The host model against Windows: each package of the table is run through
kestra-host-run (the stub's code over the host platform) and through the
real stub under Wine, in the same folder and with the same answers, and the
two must agree on the exit code, the unzipped tree (names and bytes) and
the texts of the message boxes, in order. A difference here means the host
platform has drifted from Windows, and every host test built on it with it."""
import os
import re
import shutil
import subprocess

import pytest

import wine_harness as wh

HOST_RUN = os.environ.get("KESTRA_HOST_RUN") or os.path.join(wh.BUILD, "kestra-host-run")

FILES = {
    "readme.txt": b"Kestra differential sample\r\n" * 300,
    "docs/notes.txt": b"notes\r\n",
    "docs/deep/table.bin": bytes(range(256)) * 16,
    "empty.txt": b"",
}

# Button ids for the host runner and the keys that press them under Wine.
YES, NO = ("6", "y"), ("7", "n")


def plant_old_readme(out):
    os.makedirs(out)
    with open(os.path.join(out, "readme.txt"), "wb") as f:
        f.write(b"the user's own readme\r\n")


def plant_blocker(out):
    # A file where the target's parent folder should be.
    os.rmdir(os.path.dirname(out))
    with open(os.path.dirname(out), "wb") as f:
        f.write(b"a file, not a folder\r\n")


def damage_last_entry(exe):
    # readme.txt is packed last: its data ends where the central directory begins.
    data = wh.read_bytes(exe)
    central = data.index(b"PK\x01\x02")
    data[central - 1] ^= 0xFF
    wh.write_bytes(exe, data)


class Case:
    def __init__(self, name, options=(), args=("-auto", "{out}"), answers=(), password=None, before=None,
                 damage=None, code=0, boxes=0):
        self.name = name
        self.options = list(options)
        self.args = list(args)
        self.answers = list(answers)  # (host button id, Wine key) for each box in turn
        self.password = password  # typed into the password dialog
        self.before = before  # readies the target folder (a host path) before each run
        self.damage = damage  # changes the package after packing
        # What the host run must show, so that a row keeps covering its path
        # even where both sides went wrong the same way.
        self.code = code
        self.boxes = boxes


CASES = [
    Case("plain auto unzip"),
    Case("password answered", options=["--password", "kestrel"], password="kestrel"),
    Case("damaged entry", damage=damage_last_entry, code=2, boxes=1),
    Case("overwrite answered no", before=plant_old_readme, answers=[NO], boxes=1),
    Case("start question answered yes", options=["--start-message", "Unzip the sample?", "--start-asks", "yes-no"],
         answers=[YES], boxes=1),
    Case("start question answered no", options=["--start-message", "Unzip the sample?", "--start-asks", "yes-no"],
         answers=[NO], code=1, boxes=1),
    Case("info", options=["--info", "Kestra sample, version 2"], args=["-info"], boxes=1),
    Case("target below a file", before=plant_blocker, code=2, boxes=1),
]


def parse_host_run(output):
    """The box texts and the exit code that kestra-host-run printed. A text
    may span lines: it runs up to the next box or the exit code line."""
    parts = re.split(r'^message box \(type 0x[0-9a-f]+, caption "[^"\n]*", answer -?\d+\): ', output, flags=re.M)
    last = re.search(r"\nexit code (-?\d+)\n\Z", "\n" + parts[-1])
    assert last, output
    parts[-1] = parts[-1][:last.start()]
    code = int(last.group(1))
    boxes = [text[:-1] if text.endswith("\n") else text for text in parts[1:]]
    return code, boxes


def tree(root):
    """Every folder (ending in "/") and file below root, with the files' bytes."""
    found = {}
    if not os.path.isdir(root):
        return found
    for folder, folders, names in os.walk(root):
        for name in folders:
            found[os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/") + "/"] = None
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root).replace(os.sep, "/")] = f.read()
    return found


pytestmark = pytest.mark.usefixtures("wine")


class TestDifferential(wh.WineTest):
    def package(self, case):
        src = self.path("src")
        for name, data in FILES.items():
            os.makedirs(os.path.dirname(os.path.join(src, name)), exist_ok=True)
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
        os.makedirs(os.path.join(src, "docs", "empty"), exist_ok=True)
        exe = wh.pack(self.path("setup.exe"), "--from", src, *case.options)
        if case.damage:
            case.damage(exe)
        return exe

    def ready(self, case):
        """The run's folder as the case wants it, the same for both runs:
        box texts that name it must then be the same too."""
        room = self.path("room")
        shutil.rmtree(room, ignore_errors=True)
        if os.path.isfile(room):
            os.remove(room)
        os.makedirs(room)
        out = os.path.join(room, "sub", "out")
        os.makedirs(os.path.dirname(out))
        if case.before:
            case.before(out)
        return room, out, [arg.format(out=wh.windows_path(out)) for arg in case.args]

    def on_host(self, case, exe):
        room, out, args = self.ready(case)
        command = [HOST_RUN]
        for button, _ in case.answers:
            command += ["--answer", button]
        if case.password is not None:
            command += ["--password", case.password]
        done = subprocess.run(command + [exe] + args, capture_output=True, timeout=120)
        assert not done.stderr, done.stderr
        code, boxes = parse_host_run(done.stdout.decode("cp1252", "replace"))
        assert done.returncode == code & 0xFF
        return code, boxes, tree(room)

    def under_wine(self, case, exe):
        room, out, args = self.ready(case)
        during = None
        if case.password is not None:
            steps = []

            def type_password():
                steps.append(wh.drive("wait", "Kestra Self-Extractor - Password", 180, "settext", 402, case.password,
                                      "press", 1))

            during = wh.Finished(type_password)
        run = wh.run(exe, args, answers=[key for _, key in case.answers], during=during)
        if during:
            during.wait()
            assert steps and steps[0].ok, (steps and steps[0].lines, run.code, run.boxes)
        return run.code, run.boxes, tree(room)

    @pytest.mark.parametrize("case", CASES, ids=[case.name for case in CASES])
    def test_host_and_windows_agree(self, case):
        exe = self.package(case)
        host_code, host_boxes, host_tree = self.on_host(case, exe)
        assert (host_code, len(host_boxes)) == (case.code, case.boxes), host_boxes
        wine_code, wine_boxes, wine_tree = self.under_wine(case, exe)
        assert wine_boxes == host_boxes
        assert wine_code == host_code
        assert sorted(wine_tree) == sorted(host_tree)
        assert wine_tree == host_tree
