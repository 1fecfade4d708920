"""Encrypted packages on the real stub under Wine: the password is typed into
the real password dialog with the dialog driver, and the tree the stub
unzips is compared, bytes and dates, with what Info-ZIP unzip extracts with
the same password. Archives from Info-ZIP zip (to a file, and to a pipe,
where entries carry data descriptors), 7-Zip and kestra-pack; a wrong
password; a password with spaces and a non-ASCII character of the ANSI code
page."""
import os
import subprocess
import time
import zipfile

import pytest

import wine_harness as wh

PASSWORD_DIALOG = "Kestra Self-Extractor - Password"
# The stub takes the password's bytes as the edit control gives them, in
# the system's ANSI code page (1252 in the test prefix); the archivers are
# given the same bytes.
NON_ASCII = "S3cret pass \u00e9"
NON_ASCII_BYTES = NON_ASCII.encode("cp1252")
# Dates a year back on an even second, so that the DOS time and the
# extended timestamps that some archivers add name the same instant.
STAMP = (int(time.time()) - 365 * 86400) & ~1


def make_tree(root):
    files = {
        os.path.join("enc", "readme.txt"): b"Kestra encrypted sample\n" * 400,
        os.path.join("enc", "deep", "empty.txt"): b"",
        os.path.join("enc", "deep", "data.bin"): bytes(range(256)) * 37,
        "plain.txt": b"not encrypted\n",
    }
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (STAMP, STAMP))


def tree(root):
    """Every file below root: relative path -> (bytes, modification time)."""
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = (f.read(), int(os.stat(path).st_mtime))
    return found


def _crc_table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    return table


CRC_TABLE = _crc_table()


def check_byte_accepts(package, password_bytes):
    """Whether password_bytes passes the check byte of the first encrypted
    entry, as about one wrong password in 256 does."""
    with zipfile.ZipFile(package) as z:
        entry = next(info for info in z.infolist() if info.flag_bits & 1)
    data = wh.read_bytes(package)
    local = entry.header_offset
    start = local + 30 + int.from_bytes(data[local + 26:local + 28], "little") + \
        int.from_bytes(data[local + 28:local + 30], "little")
    keys = [0x12345678, 0x23456789, 0x34567890]

    def update(c):
        keys[0] = CRC_TABLE[(keys[0] ^ c) & 0xFF] ^ (keys[0] >> 8)
        keys[1] = ((keys[1] + (keys[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        keys[2] = CRC_TABLE[(keys[2] ^ (keys[1] >> 24)) & 0xFF] ^ (keys[2] >> 8)

    for c in password_bytes:
        update(c)
    plain = 0
    for c in data[start:start + 12]:
        t = (keys[2] | 2) & 0xFFFF
        plain = c ^ ((t * (t ^ 1) >> 8) & 0xFF)
        update(plain)
    # With a data descriptor the check byte is the high byte of the time.
    expected = data[local + 11] if entry.flag_bits & 8 else entry.CRC >> 24
    return plain == expected


def type_password(password_bytes, screenshot=None):
    """The user's part: waits for the password dialog, types the password
    into field 402 and presses OK. Returns the driver runs."""
    steps = []

    def user():
        if screenshot:
            steps.append(wh.drive("wait", PASSWORD_DIALOG, 180, "settext-hex", wh.ID_PASSWORD, password_bytes.hex(),
                                  "sleep", 1000))
            wh.screenshot(wh.find_window("^" + PASSWORD_DIALOG + "$", timeout=5), screenshot)
            steps.append(wh.drive("wait", PASSWORD_DIALOG, 10, "press", wh.ID_PASSWORD_OK))
        else:
            steps.append(wh.drive("wait", PASSWORD_DIALOG, 180, "settext-hex", wh.ID_PASSWORD, password_bytes.hex(),
                                  "press", wh.ID_PASSWORD_OK))

    return wh.Finished(user), steps


pytestmark = pytest.mark.usefixtures("wine")


class TestPassword(wh.WineTest):
    def archive(self, name, command, cwd):
        path = self.path(name)
        subprocess.run(command(path), cwd=cwd, check=True, capture_output=True)
        return path

    def expected(self, archive, password_bytes):
        reference = self.path("reference")
        # unzip exits 1 after a warning, as for the stub in front of a package.
        done = subprocess.run([b"unzip", b"-q", b"-o", b"-P", password_bytes, os.fsencode(archive), b"-d",
                               os.fsencode(reference)], capture_output=True)
        assert done.returncode in (0, 1), done.stderr
        return tree(reference)

    def unzip_typed(self, exe, password_bytes, screenshot=None):
        out = self.path("out")
        user, steps = type_password(password_bytes, screenshot)
        run = wh.run(exe, ["-auto", wh.windows_path(out)], during=user)
        user.wait()
        assert steps and all(step.ok for step in steps), \
            ([step.lines for step in steps], run.code, run.boxes, run.stderr[-1500:])
        return run, tree(out)

    def check_package(self, archive, password_bytes, screenshot=None):
        exe = wh.pack(self.path("setup.exe"), "--zip", archive)
        run, unzipped = self.unzip_typed(exe, password_bytes, screenshot)
        assert run.boxes == []
        assert run.code == 0
        expected = self.expected(archive, password_bytes)
        assert sorted(unzipped) == sorted(expected)
        assert unzipped == expected

    def test_infozip_mixed_archive_with_a_non_ascii_password(self):
        src = self.path("src")
        make_tree(src)
        # The enc folder under the password, then plain.txt added without one.
        archive = self.path("mixed.zip")
        subprocess.run([b"zip", b"-q", b"-r", b"-P", NON_ASCII_BYTES, os.fsencode(archive), b"enc"], cwd=src, check=True)
        subprocess.run(["zip", "-q", archive, "plain.txt"], cwd=src, check=True)
        with zipfile.ZipFile(archive) as z:
            flags = {info.filename: info.flag_bits & 1 for info in z.infolist() if not info.is_dir()}
        assert flags["plain.txt"] == 0
        assert flags["enc/readme.txt"] == 1
        self.check_package(archive, NON_ASCII_BYTES, screenshot="password-dialog.png")

    def test_infozip_to_a_pipe_uses_descriptors_and_decrypts(self):
        src = self.path("src")
        make_tree(src)
        archive = self.path("piped.zip")
        # A pipe, not the file itself: zip could seek in a file.
        with open(archive, "wb") as out, subprocess.Popen(["zip", "-q", "-r", "-P", "pipe word", "-", "."], cwd=src,
                                                          stdout=subprocess.PIPE) as zipper:
            out.write(zipper.stdout.read())
        assert zipper.returncode == 0
        with zipfile.ZipFile(archive) as z:
            files = [info for info in z.infolist() if not info.is_dir()]
        # Written to a pipe, zip cannot go back to the headers: every entry
        # has a data descriptor, and its check byte comes from the time.
        assert all(info.flag_bits & 0x9 == 0x9 for info in files), [hex(i.flag_bits) for i in files]
        self.check_package(archive, b"pipe word")

    def test_7zip_zipcrypto(self):
        src = self.path("src")
        make_tree(src)
        archive = self.path("7z.zip")
        subprocess.run(["7z", "a", "-tzip", "-mem=ZipCrypto", "-pseven zip", "-bd", archive, "."], cwd=src, check=True,
                       capture_output=True)
        self.check_package(archive, b"seven zip")

    def test_kestra_pack_password_and_a_wrong_one(self):
        src = self.path("src")
        make_tree(src)
        exe = self.path("setup.exe")
        wrong = b"S3cret pass e"
        while True:
            subprocess.run([os.fsencode(wh.PACK), b"build", b"--stub", os.fsencode(wh.STUB), b"-o", os.fsencode(exe),
                            b"--from", os.fsencode(src), b"--password", NON_ASCII_BYTES, b"--encryption",
                            b"zipcrypto"], check=True,
                           capture_output=True)
            assert check_byte_accepts(exe, NON_ASCII_BYTES)
            # The encryption headers are random: pack again in the rare
            # case that the wrong password would pass the check byte.
            if not check_byte_accepts(exe, wrong):
                break

        user, steps = type_password(wrong)
        out = self.path("wrong")
        run = wh.run(exe, ["-auto", wh.windows_path(out)], during=user)
        user.wait()
        assert steps and all(step.ok for step in steps), \
            ([step.lines for step in steps], run.code, run.boxes, run.stderr[-1500:])
        assert run.boxes == ["Incorrect password specified"]
        assert run.code == 2
        # The first entry is encrypted: nothing was written.
        assert (tree(out) if os.path.isdir(out) else {}) == {}

        run, unzipped = self.unzip_typed(exe, NON_ASCII_BYTES)
        assert run.boxes == []
        assert run.code == 0
        assert unzipped == self.expected(exe, NON_ASCII_BYTES)
        assert unzipped == tree(src)
