"""Spanned sets made by kestra-pack --span, run by the real stub from the
removable drive A: under Wine. The disks are folders with a .windows-label
file; a disk change is a redefinition of A: through Wine's mount manager
(kestra-wine-helper), made when the stub asks for a disk."""
import os
import re
import subprocess

import pytest

import wine_harness as wh

HELPER = os.path.join(os.path.dirname(wh.STUB), "kestra-wine-helper.exe")
PASSWORD_DIALOG = "Kestra Self-Extractor - Password"
MISSING = "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number %d."


def make_tree(root):
    os.makedirs(os.path.join(root, "plain", "docs"), exist_ok=True)
    os.makedirs(os.path.join(root, "more"), exist_ok=True)
    with open(os.path.join(root, "plain", "readme.txt"), "w") as f:
        f.write("Kestra spanned sample\n" * 300)
    with open(os.path.join(root, "plain", "docs", "noise.bin"), "wb") as f:
        f.write(os.urandom(120000))
    with open(os.path.join(root, "plain", "docs", "long.txt"), "w") as f:
        f.write("".join("line %d of a long text\n" % i for i in range(12000)))
    with open(os.path.join(root, "more", "random.bin"), "wb") as f:
        f.write(os.urandom(50000))
    with open(os.path.join(root, "plain", "empty.txt"), "w"):
        pass
    # Even seconds a year back: DOS times count in two-second steps.
    stamp = 1600000000
    for folder, _, files in os.walk(root):
        for name in files:
            stamp += 3602
            os.utime(os.path.join(folder, name), (stamp, stamp))


def tree(root):
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs:
            found[os.path.relpath(os.path.join(folder, name), root)] = "folder"
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = (f.read(), int(os.stat(path).st_mtime))
    return found


def helper(*args, check=True):
    subprocess.run(["wine", HELPER] + list(args), env=wh.environment(), check=check, capture_output=True, timeout=300)


def prompted_disk(text):
    match = re.search(r"(?:Please insert disk|Insert disk number) (\d+)", text)
    return int(match.group(1)) if match else None


pytestmark = pytest.mark.usefixtures("wine")


class TestSpanning(wh.WineTest):
    def teardown_method(self):
        try:
            helper("undefine", "a", check=False)
        finally:
            super().teardown_method()

    def make_set(self, commands, *options, least=3, password=None):
        """An archive from `commands` (run in the tree), spread over disks
        of a capacity that makes at least `least`; the disk folders."""
        src = self.path("src")
        make_tree(src)
        archive = self.path("archive.zip")
        for command in commands:
            subprocess.run("cd %s && %s" % (src, command.format(zip=archive)), shell=True, check=True,
                           stdout=subprocess.DEVNULL)
        reference = self.path("reference")
        subprocess.run(["unzip", "-q"] + (["-P", password] if password else []) + [archive, "-d", reference],
                       check=True)
        wh.pack(self.path("sizing/SETUP.EXE"), "--zip", archive, "--span", "4000000000")
        alone = os.path.getsize(self.path("sizing/disk1/SETUP.EXE"))
        capacity = alone + os.path.getsize(archive) // 4
        wh.pack(self.path("set/SETUP.EXE"), "--zip", archive, "--span", str(capacity), *options)
        disks = sorted((d for d in os.listdir(self.path("set"))), key=lambda d: int(d[4:]))
        folders = [self.path(os.path.join("set", d)) for d in disks]
        for number, folder in enumerate(folders, 1):
            with open(os.path.join(folder, ".windows-label"), "w") as f:
                f.write("PKBACK# %03d\n" % number)
        assert len(folders) >= least
        return reference, folders

    def swapper(self, folders, wrong_first=False):
        """Answers each volume prompt by putting the disk asked for into A:
        (once, with wrong_first, another disk of the set first) and pressing
        OK; the disks asked for, in order."""
        asked = []

        def answer(text):
            disk = prompted_disk(text)
            if disk is None:
                return "Return"
            asked.append(disk)
            if wrong_first and len(asked) == 1:
                disk = len(folders) if disk != len(folders) else 1
            helper("drive", "a", folders[disk - 1])
            return "Return"

        return asked, answer

    def test_zip_volumes_with_a_wrong_disk_first(self):
        reference, folders = self.make_set(["zip -q -r {zip} plain more"])
        helper("drive", "a", folders[0])
        asked, answer = self.swapper(folders, wrong_first=True)
        out = self.path("out")
        run = wh.run("A:\\SETUP.EXE", ["-auto", wh.windows_path(out)], answers=[answer] * 20)
        assert run.code == 0, (run.boxes, run.stderr[-3000:])
        count = len(folders)
        # Disk 2 is asked for twice: the wrong disk went in first.
        assert asked == [2] + list(range(2, count + 1)), run.boxes
        assert run.boxes == ["Please insert disk %d in drive A:." % d for d in asked]
        assert tree(out) == tree(reference)

    def test_exe_volumes_from_7zip_stored(self):
        reference, folders = self.make_set(["7z a -tzip -bd -mx=0 {zip} plain more"], "--span-exe")
        assert sorted(os.listdir(folders[1])) == [".windows-label", "SETUP.EXE"]
        helper("drive", "a", folders[0])
        asked, answer = self.swapper(folders)
        out = self.path("out")
        run = wh.run("A:\\SETUP.EXE", ["-auto", wh.windows_path(out)], answers=[answer] * 20)
        assert run.code == 0, (run.boxes, run.stderr[-3000:])
        assert asked == list(range(2, len(folders) + 1)), run.stderr[-3000:]
        assert tree(out) == tree(reference)

    def test_encrypted_zip_volumes_with_the_password_typed(self):
        reference, folders = self.make_set(["zip -q -r -P 'S3cret pass' {zip} plain more"], password="S3cret pass")
        helper("drive", "a", folders[0])
        asked, answer = self.swapper(folders)
        typed = []

        def user():
            typed.append(wh.drive("wait", PASSWORD_DIALOG, 180, "settext-hex", wh.ID_PASSWORD, wh.ansi_hex("S3cret pass"),
                                  "press", wh.ID_PASSWORD_OK))

        user = wh.Finished(user)
        out = self.path("out")
        run = wh.run("A:\\SETUP.EXE", ["-auto", wh.windows_path(out)], answers=[answer] * 20, during=user)
        user.wait()
        assert typed and typed[0].ok, ([t.lines for t in typed], run.boxes, run.stderr[-3000:])
        assert run.code == 0, (run.boxes, run.stderr[-3000:])
        assert asked == list(range(2, len(folders) + 1)), run.boxes
        assert tree(out) == tree(reference)

    def test_damaged_second_disk_ends_with_invalid_header(self):
        reference, folders = self.make_set(["zip -q -r {zip} plain more"], least=2)
        # The first local header on disk 2 loses its signature: the files
        # before it are whole, the walk stops there instead of passing over
        # the rest.
        volume = os.path.join(folders[1], "SETUP.ZIP")
        with open(volume, "rb") as f:
            data = f.read()
        at = data.find(b"PK\x03\x04")
        assert at >= 0
        with open(volume, "wb") as f:
            f.write(data[:at] + b"XXXX" + data[at + 4:])
        helper("drive", "a", folders[0])
        asked, answer = self.swapper(folders)
        out = self.path("out")
        run = wh.run("A:\\SETUP.EXE", ["-auto", wh.windows_path(out)], answers=[answer] * 20)
        assert run.code == 2, (run.boxes, run.stderr[-3000:])
        assert run.boxes[-1] == "Invalid ZIP header.  Possible cause: file transfer error."
        theirs = tree(reference)
        ours = tree(out)
        assert len([k for k, v in ours.items() if v != "folder"]) < len([k for k, v in theirs.items() if v != "folder"])
        # Every file made is whole, with its date.
        for name, found in ours.items():
            assert found == theirs.get(name), name

    def test_abort_at_a_disk_without_label_exits_with_2(self):
        reference, folders = self.make_set(["zip -q -r {zip} plain"], least=2)
        os.makedirs(self.path("blank"))
        helper("drive", "a", folders[0])

        def blank_disk(text):
            helper("drive", "a", self.path("blank"))
            return "Return"

        # OK at "insert disk 2" with a blank disk in the drive; then Abort,
        # the default button, at the missing-label prompt.
        run = wh.run("A:\\SETUP.EXE", ["-auto", wh.windows_path(self.path("out"))], answers=[blank_disk, "Return"])
        assert run.boxes[:2] == ["Please insert disk 2 in drive A:.", MISSING % 2], run.stderr[-3000:]
        assert run.code == 2
