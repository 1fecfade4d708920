"""A package unzipping onto a file system that will not take its files,
under Wine: a full one (a small tmpfs mounted for the test; root only,
skipped otherwise) and a target folder that cannot be made. (A read-only
file in the way is left to the host tests: Wine running as root writes
over it.) Each run ends with its message and exit code 2; the files
finished before are whole and at most the file being written holds only a
prefix of its bytes."""
import os
import random
import subprocess

import pytest

import wine_harness as wh


pytestmark = pytest.mark.usefixtures("wine")


class TestFileSystemFaults(wh.WineTest):
    def test_a_full_file_system_ends_the_run_with_the_disk_full_message(self):
        disk = self.path("disk")
        os.makedirs(disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", disk], capture_output=True)
        if mounted.returncode != 0:
            pytest.skip("cannot mount a tmpfs here: " + mounted.stderr.decode(errors="replace").strip())
        try:
            src = self.path("src")
            os.makedirs(src)
            first = b"first file\n" * 100
            big = random.Random(5).randbytes(600 * 1024)  # does not shrink: stored, larger than the disk
            with open(os.path.join(src, "a.txt"), "wb") as f:
                f.write(first)
            with open(os.path.join(src, "big.bin"), "wb") as f:
                f.write(big)
            exe = wh.pack(self.path("full.exe"), "--from", src)
            target = os.path.join(disk, "out")
            run = wh.run(exe, ["/AUTO", wh.windows_path(target)])
            assert run.boxes == ["Error writing to %s.  Possible cause: disk full."
                                 % wh.windows_path(os.path.join(target, "big.bin"))]
            assert run.code == 2
            assert wh.read_bytes(os.path.join(target, "a.txt")) == first
            partial = wh.read_bytes(os.path.join(target, "big.bin"))
            assert len(partial) < len(big)
            assert bytes(partial) == big[:len(partial)]
            assert sorted(os.listdir(target)) == ["a.txt", "big.bin"]
        finally:
            subprocess.run(["umount", disk], capture_output=True)

    def test_a_target_folder_that_cannot_be_made_ends_before_anything_is_made(self):
        src = self.path("src")
        os.makedirs(os.path.join(src, "b"))
        for name in ("a.txt", "b/c.txt"):
            with open(os.path.join(src, name), "wb") as f:
                f.write(b"data\n")
        exe = wh.pack(self.path("faults.exe"), "--from", src)
        # A file where a folder on the way to the target should be.
        blocker = self.path("blocker")
        with open(blocker, "wb") as f:
            f.write(b"a file")
        target = os.path.join(blocker, "out")
        run = wh.run(exe, ["/AUTO", wh.windows_path(target)])
        assert run.boxes == ['Could not create "%s" - unzip operation cancelled.' % wh.windows_path(target)]
        assert run.code == 2
        assert wh.read_bytes(blocker) == b"a file"
        assert sorted(os.listdir(self.work)) == sorted(["blocker", "faults.exe", "src"])
