"""AES packages on the real stub under Wine, with Windows' own cryptography
(Wine's bcrypt): the password is typed into the real password dialog, and
the tree the stub unzips is compared, names, bytes and dates, with the
packed folder or with what 7-Zip extracts from its own archive. Packages from kestra-pack (AES-256,
AE-2), from a 7-Zip AES-256 archive, and from an AE-1 archive made here
apart from both (aes_zip.py); a wrong password; a damaged byte of
encrypted data."""
import os
import subprocess
import time

import pytest

import aes_zip
import wine_harness as wh
from test_password import tree, type_password

# Typed as the user types it; AES takes it as UTF-8, so the archivers are
# given its UTF-8 bytes. Its characters are in the prefix's ANSI code page,
# which the dialog driver types in.
PASSWORD = "Gr\u00fc\u00dfe AES"
STAMP = (int(time.time()) - 365 * 86400) & ~1

pytestmark = pytest.mark.usefixtures("wine")


def make_tree(root):
    files = {
        os.path.join("docs", "readme.txt"): b"Kestra AES sample\n" * 4000,
        os.path.join("docs", "empty.txt"): b"",
        "random.bin": os.urandom(70000),  # more than two blocks, stored
        "small.txt": b"tiny",
    }
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (STAMP, STAMP))
    return files


class TestAes(wh.WineTest):
    def unzip_typed(self, exe, out, password=PASSWORD):
        user, steps = type_password(password.encode("cp1252"))
        run = wh.run(exe, ["-auto", wh.windows_path(out)], during=user)
        user.wait()
        assert steps and all(step.ok for step in steps), \
            ([step.lines for step in steps], run.code, run.boxes, run.stderr[-1500:])
        return run

    def check(self, package, expected, password=PASSWORD, times=True):
        out = self.path("out-" + os.path.basename(package))
        run = self.unzip_typed(package, out, password)
        assert (run.code, run.boxes) == (0, [])
        unzipped = tree(out)
        if not times:
            unzipped = {name: data for name, (data, _) in unzipped.items()}
            expected = {name: data for name, (data, _) in expected.items()}
        assert sorted(unzipped) == sorted(expected)
        assert unzipped == expected

    def test_packager_7zip_and_an_independent_ae1_archive(self):
        src = self.path("src")
        make_tree(src)
        package = wh.pack(self.path("packed.exe"), "--from", src, "--password", PASSWORD)
        inspected = subprocess.run([wh.PACK, "inspect", package], capture_output=True, text=True).stdout
        assert "encryption: strongest AES-256 AE-2, weakest AES-256 AE-2" in inspected
        self.check(package, tree(src))

        # 7-Zip takes only ASCII passwords for ZIP archives; its own
        # extraction is the reference.
        seven = self.path("7z.zip")
        subprocess.run(["7z", "a", "-tzip", "-mem=AES256", "-pseven zip", "-bd", seven, "."], cwd=src, check=True,
                       capture_output=True)
        reference = self.path("reference")
        subprocess.run(["7z", "x", "-tzip", "-y", "-pseven zip", "-o" + reference, seven], check=True,
                       capture_output=True)
        self.check(wh.pack(self.path("seven.exe"), "--zip", seven), tree(reference), password="seven zip")

        # AE-1 (the CRC checked as well), AES-128, one entry not encrypted.
        # Its DOS times are local times, so only names and bytes count.
        independent = self.path("ae1.zip")
        entries = [("docs/readme.txt", b"AE-1 text\n" * 3000, True), ("plain.txt", b"not encrypted", False),
                   ("small.bin", bytes(range(7)), True)]
        aes_zip.write_zip(independent, entries, PASSWORD.encode("utf-8"), strength=1, vendor=1)
        expected = {os.path.join(*name.split("/")): (data, 0) for name, data, _ in entries}
        self.check(wh.pack(self.path("ae1.exe"), "--zip", independent), expected, times=False)

    def test_wrong_password_and_damaged_data_leave_no_file_of_the_entry(self):
        src = self.path("src")
        make_tree(src)
        archive = self.path("one.zip")
        aes_zip.write_zip(archive, [("first.txt", b"first entry\n" * 100, True),
                                    ("second.txt", b"second entry\n" * 100, True)],
                          PASSWORD.encode("utf-8"), strength=3, vendor=2)
        package = wh.pack(self.path("one.exe"), "--zip", archive)

        user, steps = type_password(b"Gruesse AES")
        out = self.path("wrong")
        run = wh.run(package, ["-auto", wh.windows_path(out)], during=user)
        user.wait()
        assert steps and all(step.ok for step in steps)
        assert (run.code, run.boxes) == (2, ["Incorrect password specified"])
        assert (tree(out) if os.path.isdir(out) else {}) == {}

        # A byte of the second entry's encrypted data, after its salt and
        # verifier: the first entry is whole, the second is not kept.
        data = wh.read_bytes(package)
        second = data.rfind(b"second.txt", 0, data.rfind(b"PK\x01\x02"))
        at = second + len("second.txt") + 11 + 16 + 2 + 5
        data[at] ^= 0x40
        damaged = self.path("damaged.exe")
        wh.write_bytes(damaged, data)
        out = self.path("out")
        run = self.unzip_typed(damaged, out)
        assert run.code == 2
        assert run.boxes == ["ZIP damaged: file " + wh.windows_path(os.path.join(out, "second.txt")) +
                             ": authentication failed.  Possible cause: file transfer error."]
        assert sorted(tree(out)) == ["first.txt"]
