"""Packages of more than a gigabyte under Wine. Their archive follows the
stub's image in the file and is read through file calls, never mapped: a
1.5 GiB package unzips whole, signed it still runs and a flipped byte fails
its signature's check, and a file that lies 16 GiB into a package arrives
with the entry before it passed over by a seek. The same archive laid out
inside the image, as packages were before, is the control: the loader
cannot map it. (The packager keeps that layout only up to 960 MiB, so the
control is the package with its last section stretched over the archive.)

The big entries are zeros left as holes, so the packages take little disk;
each is made once for the file's tests."""
import os
import re
import shutil
import struct
import subprocess
import time

import pytest

import large_zip
import wine_harness as wh

GIB = 1 << 30
README = b"Kestra large package\r\n" * 40
AFTER = b"The file after the big one.\r\n" * 3
NO = "n"  # the overwrite question's No
# What Wine says when it cannot map a program's image.
LOAD_FAILURE = "wine: failed to start"


def overwrite_question(out, name):
    return "File %s already exists.  Overwrite file?" % (wh.windows_path(out) + "\\" + name)


def make_sparse(path):
    """Zero blocks the packager wrote become holes again."""
    subprocess.run(["fallocate", "--dig-holes", path], check=True)
    return path


def sparse_copy(source, target):
    subprocess.run(["cp", "--sparse=always", source, target], check=True)
    return target


def map_archive_in_image(path):
    """Makes the package's last section run to the end of the file, in the
    file and in memory, as the layout before the archive followed the
    image had it."""
    with open(path, "r+b") as f:
        image = f.read(4096)
        lfanew = struct.unpack_from("<I", image, 60)[0]
        sections = struct.unpack_from("<H", image, lfanew + 6)[0]
        optional = lfanew + 24
        section_alignment, file_alignment = struct.unpack_from("<II", image, optional + 32)
        last = optional + struct.unpack_from("<H", image, lfanew + 20)[0] + 40 * (sections - 1)
        address, _, raw_at = struct.unpack_from("<III", image, last + 12)
        f.seek(0, os.SEEK_END)
        raw = -(-(f.tell() - raw_at) // file_alignment) * file_alignment
        f.truncate(raw_at + raw)
        f.seek(last + 8)
        f.write(struct.pack("<III", raw, address, raw))
        f.seek(optional + 56)
        f.write(struct.pack("<I", -(-(address + raw) // section_alignment) * section_alignment))
    return path


def stub_file_calls(trace):
    """From Wine's file trace, for the stub's thread (the one that showed
    the message box): the moves of a file pointer between the box and the
    next read, where the entry that was not overwritten is passed over, and
    all the bytes the thread read."""
    thread = re.search(r"^([0-9a-f]+):trace:msgbox:MSGBOX_OnInit", trace, re.M).group(1)
    lines = [line for line in trace.splitlines() if line.startswith(thread + ":")]
    box = next(i for i, line in enumerate(lines) if ":trace:msgbox:MSGBOX_OnInit" in line)
    seeks = 0
    for line in lines[box:]:
        if ":trace:file:NtReadFile = SUCCESS" in line:
            break
        if line.startswith(thread + ":trace:file:NtSetInformationFile (") and line.endswith(",0x0000000e)"):
            seeks += 1
    read = sum(int(n) for n in re.findall(r"^%s:trace:file:NtReadFile = SUCCESS \((\d+)\)" % thread, trace, re.M))
    return seeks, read


def zeros_through(path, size):
    """True when the file holds exactly `size` zero bytes."""
    if os.path.getsize(path) != size:
        return False
    return subprocess.run(["cmp", "-s", "-n", str(size), path, "/dev/zero"]).returncode == 0


ENTRIES = {
    "1.5g": [("readme.txt", len(README), README), ("big.bin", 3 * GIB // 2, None), ("after.txt", len(AFTER), AFTER)],
    "16g": [("big.bin", 16 * GIB, None), ("after.txt", len(AFTER), AFTER)],
    "16g-twin": [("big.bin", 1 << 20, None), ("after.txt", len(AFTER), AFTER)],
}


@pytest.fixture(scope="module")
def packages(wine, tmp_path_factory):
    """The packages of this file, each made once, when first asked for: 1.5
    GiB (a small file, 1.5 GiB of zeros, a small file), 16 GiB (16 GiB of
    zeros, then a small file) and its twin with 1 MiB of zeros."""
    root = str(tmp_path_factory.mktemp("large"))
    made = {}

    def package(name):
        if name not in made:
            started = time.monotonic()
            archive = os.path.join(root, name + ".zip")
            large_zip.write_zip(archive, ENTRIES[name])
            made[name] = make_sparse(wh.pack(os.path.join(root, name + ".exe"), "--zip", archive))
            os.remove(archive)
            print("%s made in %.0f s" % (name, time.monotonic() - started))
        return made[name]

    yield package
    shutil.rmtree(root, ignore_errors=True)


pytestmark = pytest.mark.usefixtures("wine")


class TestLargePackages(wh.WineTest):
    def test_a_package_of_1_5_gib_unzips_whole(self, packages):
        out = self.path("out")
        run = wh.run(packages("1.5g"), ["-auto", wh.windows_path(out)], timeout=600)
        assert (run.code, run.boxes) == (0, []), run.stderr[-2000:]
        assert sorted(os.listdir(out)) == ["after.txt", "big.bin", "readme.txt"]
        assert wh.read_bytes(os.path.join(out, "readme.txt")) == README
        assert wh.read_bytes(os.path.join(out, "after.txt")) == AFTER
        assert zeros_through(os.path.join(out, "big.bin"), 3 * GIB // 2)

    def test_the_same_archive_mapped_in_the_image_does_not_load(self, packages):
        # The control: laid out as packages were before, the last section
        # holding the archive, so that the image maps all of it.
        control = sparse_copy(packages("1.5g"), self.path("mapped.exe"))
        map_archive_in_image(control)
        out = self.path("out")
        with pytest.raises(wh.NeverRan):
            wh.run(control, ["-auto", wh.windows_path(out)], timeout=120)
        with open(os.path.join(wh.ARTEFACTS, "last-run.log")) as log:
            assert LOAD_FAILURE in log.read()
        assert not os.path.exists(out)

    def test_a_signed_package_over_1_gib_runs_and_a_flipped_byte_fails_its_check(self, packages):
        key, cert, signed = self.path("key.pem"), self.path("cert.pem"), self.path("signed.exe")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "2", "-subj", "/CN=Kestra test signer"], check=True, capture_output=True)
        subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-in", packages("1.5g"), "-out", signed],
                       check=True, capture_output=True)
        make_sparse(signed)
        assert os.path.getsize(signed) > os.path.getsize(packages("1.5g"))
        verify = ["osslsigncode", "verify", "-CAfile", cert, "-in"]
        assert subprocess.run(verify + [signed], capture_output=True).returncode == 0

        # Runs: the big file, already there, is kept, so its gigabyte is
        # passed over, and the files on either side of it arrive.
        out = self.path("out")
        os.makedirs(out)
        wh.write_bytes(os.path.join(out, "big.bin"), b"mine")
        run = wh.run(signed, ["-auto", wh.windows_path(out)], answers=[NO])
        assert (run.code, run.boxes) == (0, [overwrite_question(out, "big.bin")]), run.stderr[-2000:]
        assert wh.files_below(out) == {"readme.txt": README, "big.bin": b"mine", "after.txt": AFTER}

        # One byte of the archive changed, 1 GiB into the file.
        flipped = sparse_copy(signed, self.path("flipped.exe"))
        with open(flipped, "r+b") as f:
            f.seek(GIB)
            byte = f.read(1)[0]
            f.seek(GIB)
            f.write(bytes([byte ^ 1]))
        checked = subprocess.run(verify + [flipped], capture_output=True, text=True)
        assert checked.returncode != 0 and "MISMATCH" in checked.stdout, checked.stdout[-2000:]

    def test_a_file_16_gib_into_a_package_is_reached_by_one_seek(self, packages):
        calls = {}
        for name in ("16g", "16g-twin"):
            out = self.path(name)
            os.makedirs(out)
            wh.write_bytes(os.path.join(out, "big.bin"), b"mine")
            run = wh.run(packages(name), ["-auto", wh.windows_path(out)], answers=[NO], channels=",trace+file")
            assert (run.code, run.boxes) == (0, [overwrite_question(out, "big.bin")]), run.stderr[-2000:]
            assert wh.files_below(out) == {"big.bin": b"mine", "after.txt": AFTER}
            calls[name] = stub_file_calls(run.stderr)
        # 16 GiB are passed over with no more moves of the file pointer than
        # 1 MiB, and without being read.
        (seeks, read), (twin_seeks, _) = calls["16g"], calls["16g-twin"]
        assert 0 < seeks == twin_seeks, calls
        assert read < 1 << 20, calls
