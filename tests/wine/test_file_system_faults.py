"""A package unzipping onto a full file system under Wine: a small tmpfs is
mounted for the test (root only; skipped otherwise). The run ends with the
disk-full message and exit code 2, the file finished before is whole and
the file being written holds only a prefix of its bytes."""
import os
import random
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import wine_harness as wh


@wh.require_wine
class FileSystemFaultsTest(wh.WineTestCase):
    def test_a_full_file_system_ends_the_run_with_the_disk_full_message(self):
        disk = self.path("disk")
        os.makedirs(disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", disk], capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a tmpfs here: " + mounted.stderr.decode(errors="replace").strip())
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
            self.assertEqual(run.boxes, ["Error writing to %s.  Possible cause: disk full."
                                         % wh.windows_path(os.path.join(target, "big.bin"))])
            self.assertEqual(run.code, 2)
            self.assertEqual(wh.read_bytes(os.path.join(target, "a.txt")), first)
            partial = wh.read_bytes(os.path.join(target, "big.bin"))
            self.assertLess(len(partial), len(big))
            self.assertEqual(bytes(partial), big[:len(partial)])
            self.assertEqual(sorted(os.listdir(target)), ["a.txt", "big.bin"])
        finally:
            subprocess.run(["umount", disk], capture_output=True)


if __name__ == "__main__":
    wh.main()
