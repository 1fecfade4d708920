"""Names in any language under the real stub: archives whose names real
tools wrote in each of their conventions (the UTF-8 flag, a Unicode Path
field, UTF-8 from Unix, code page 437 from DOS) unzip with exactly those
names once kestra-pack has made them plain; a name of fullwidth look-alikes
of dots and separators stays one name inside the target; the overwrite
question shows a name in the ANSI code page.

Wine runs in a UTF-8 locale here, so that its Unix file names are UTF-8
and the names on disk can be compared as written."""
import os
import struct
import subprocess
import zlib

import pytest

import wine_harness as wh

# Wine takes the encoding of Unix file names from the locale of each process.
os.environ["LC_ALL"] = "C.UTF-8"

NAMES = ["café.txt", "Übergröße/ölfarbe.txt", "Ωmega.txt", "世界.txt"]
# What code page 437 can hold.
DOS_NAMES = NAMES[:3]
LOOK_ALIKES = "．．＼．．＼x.txt"


def content(name):
    return ("contents of %s\n" % name).encode("utf-8")


def make_tree(root, names):
    for name in names:
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content(name))


def raw_zip(path, entries):
    """A stored ZIP written by hand: (stored name bytes, flags, version made
    by, central extra field, data) for each entry."""
    local, central = b"", b""
    for name, flags, made_by, extra, data in entries:
        crc = zlib.crc32(data)
        header = struct.pack("<HHHHHIIIHH", 20, flags, 0, 0, 0x21, crc, len(data), len(data), len(name), 0)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, made_by, 20, flags, 0, 0, 0x21, crc, len(data),
                               len(data), len(name), len(extra), 0, 0, 0, 0, len(local)) + name + extra
        local += struct.pack("<I", 0x04034B50) + header + name + data
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), len(local), 0)
    with open(path, "wb") as f:
        f.write(local + central + end)


def unicode_path_field(name, stored):
    utf8 = name.encode("utf-8")
    return struct.pack("<HHBI", 0x7075, 5 + len(utf8), 1, zlib.crc32(stored)) + utf8


def tree_of(root):
    found = []
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            found.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
    return sorted(found)


def expected_tree(names):
    found = set()
    for name in names:
        parts = name.split("/")
        for i in range(1, len(parts) + 1):
            found.add("/".join(parts[:i]))
    return sorted(found)


pytestmark = pytest.mark.usefixtures("wine")


class TestNames(wh.WineTest):
    def archives(self):
        """The source archives, each with the names it can hold."""
        src = self.path("src")
        make_tree(src, NAMES)
        made = {}

        def tool(name, command):
            archive = self.path(name + ".zip")
            subprocess.run(command.format(src=src, zip=archive), shell=True, check=True, capture_output=True)
            made[name] = (["--zip", archive], NAMES)

        tool("7z-mcu", "cd {src} && 7z a -tzip -mcu=on -bd {zip} .")
        tool("infozip", "cd {src} && zip -qr {zip} .")
        tool("python", "python3 -c \"import zipfile,os;z=zipfile.ZipFile('{zip}','w',zipfile.ZIP_DEFLATED);"
                       "[z.write(os.path.join(d,f),os.path.relpath(os.path.join(d,f),'{src}')) "
                       "for d,_,fs in os.walk('{src}') for f in fs];z.close()\"")
        # A name in an old code page beside a Unicode Path field that gives
        # the real one, as Info-ZIP's Windows build writes them.
        unicode_path = self.path("unicode-path.zip")
        entries = []
        for name in NAMES:
            stored = name.encode("cp1252", "replace")
            entries.append((stored, 0, 20, unicode_path_field(name, stored), content(name)))
        raw_zip(unicode_path, entries)
        made["unicode-path"] = (["--zip", unicode_path], NAMES)
        # Names in code page 437, unflagged, as made on DOS.
        dos = self.path("dos.zip")
        raw_zip(dos, [(name.encode("cp437"), 0, 0, b"", content(name)) for name in DOS_NAMES])
        made["dos-437"] = (["--zip", dos], DOS_NAMES)
        made["kestra-pack-from"] = (["--from", src], NAMES)
        return made

    @pytest.mark.parametrize("archive", ["7z-mcu", "infozip", "python", "unicode-path", "dos-437",
                                         "kestra-pack-from"])
    def test_every_convention_unzips_with_exactly_its_names(self, archive):
        source, names = self.archives()[archive]
        exe = wh.pack(self.path(archive + ".exe"), *source)
        target = self.path("out-" + archive)
        run = wh.run(exe, ["-auto", wh.windows_path(target)])
        assert run.boxes == []
        assert run.code == 0
        assert tree_of(target) == expected_tree(names)
        for entry in names:
            with open(os.path.join(target, entry), "rb") as f:
                assert f.read() == content(entry)

    def test_fullwidth_look_alikes_stay_one_name_inside_the_target(self):
        archive = self.path("look-alikes.zip")
        raw_zip(archive, [(LOOK_ALIKES.encode("utf-8"), 0x800, 0x31E, b"", b"inside")])
        exe = wh.pack(self.path("look-alikes.exe"), "--zip", archive)
        base = self.path("base")
        target = os.path.join(base, "a", "b")
        run = wh.run(exe, ["-auto", wh.windows_path(target)])
        assert run.code == 0
        assert run.boxes == []
        assert tree_of(base) == ["a", "a/b", "a/b/" + LOOK_ALIKES]

    def test_the_overwrite_question_names_the_file_in_the_ansi_code_page(self):
        src = self.path("src")
        make_tree(src, ["café.txt"])
        exe = wh.pack(self.path("cafe.exe"), "--from", src)
        target = self.path("out")
        make_tree(target, ["café.txt"])
        with open(os.path.join(target, "café.txt"), "wb") as f:
            f.write(b"old")
        run = wh.run(exe, ["-auto", wh.windows_path(target)], answers=["n"])
        assert run.boxes == ["File %s already exists.  Overwrite file?"
                             % wh.windows_path(os.path.join(target, "café.txt"))]
        assert run.code == 0
        with open(os.path.join(target, "café.txt"), "rb") as f:
            assert f.read() == b"old"
