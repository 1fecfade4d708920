"""Packages made by kestra-pack from archives that real tools wrote start
under Wine and answer "-info"; damaged packages are refused with the
message of the first failing check."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import wine_harness as wh

HEADER_CORRUPT = "Kestra Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error"
DAMAGED = ("Zip file is damaged, truncated, or has been changed since it was created.   "
           "If you downloaded this file, try downloading again.")


def make_tree(root):
    os.makedirs(os.path.join(root, "docs"), exist_ok=True)
    with open(os.path.join(root, "readme.txt"), "w") as f:
        f.write("Kestra sample\n" * 200)
    with open(os.path.join(root, "docs", "notes.txt"), "w") as f:
        f.write("notes\n")


ARCHIVERS = {
    "infozip": "cd {src} && zip -qr {zip} .",
    "infozip-encrypted": "cd {src} && zip -qr -P secret {zip} .",
    "infozip-pipe": "cd {src} && zip -q -r - . > {zip}",
    "7z": "cd {src} && 7z a -tzip -bd {zip} . > /dev/null",
    "python": "python3 -c \"import zipfile,os;z=zipfile.ZipFile('{zip}','w',zipfile.ZIP_DEFLATED);"
              "[z.write(os.path.join(d,f),os.path.relpath(os.path.join(d,f),'{src}')) for d,_,fs in os.walk('{src}') for f in fs];"
              "w=z.open('streamed.txt','w');w.write(b'streamed'*100);w.close();z.close()\"",
}


@wh.require_wine
class PackagesTest(wh.WineTestCase):
    def test_packages_from_every_archiver_answer_info(self):
        src = self.path("src")
        make_tree(src)
        for name, command in ARCHIVERS.items():
            with self.subTest(archiver=name):
                archive = self.path(name + ".zip")
                subprocess.run(command.format(src=src, zip=archive), shell=True, check=True)
                exe = wh.pack(self.path(name + ".exe"), "--zip", archive, "--info", "made from " + name)
                run = wh.run(exe, ["-info"])
                self.assertEqual(run.boxes, ["made from " + name])
                self.assertEqual(run.code, 0)

    def test_damaged_packages_show_the_first_failing_check(self):
        src = self.path("src")
        make_tree(src)
        cases = [
            ("stub byte", "whole", lambda d: d.__setitem__(0x400, d[0x400] ^ 1), HEADER_CORRUPT),
            ("pe checksum, whole stub", "whole", self.flip_checksum, HEADER_CORRUPT),
            ("pe checksum, headers skipped", "skip-pe-headers", self.flip_checksum, None),
            ("entry point", "skip-pe-headers", self.flip_entry_point, DAMAGED),
            ("configuration text", "skip-pe-headers", self.flip_config, HEADER_CORRUPT),
            ("end record moved", "none", self.move_end_record, DAMAGED),
        ]
        for name, mode, damage, message in cases:
            with self.subTest(case=name):
                exe = wh.pack(self.path("p.exe"), "--from", src, "--stub-crc", mode, "--info", "intact")
                data = wh.read_bytes(exe)
                damage(data)
                wh.write_bytes(exe, data)
                run = wh.run(exe, ["-info"])
                self.assertEqual(run.boxes, [message or "intact"])
                self.assertEqual(run.code, 2 if message else 0)

    @staticmethod
    def header(data):
        return data.index(b"QRB\x01sfx\x02")

    @classmethod
    def flip_config(cls, data):
        config = int.from_bytes(data[cls.header(data) + 16:cls.header(data) + 20], "little")
        data[config + 1] ^= 1

    @classmethod
    def move_end_record(cls, data):
        at = cls.header(data) + 20
        data[at:at + 4] = (int.from_bytes(data[at:at + 4], "little") + 1).to_bytes(4, "little")

    @staticmethod
    def flip_checksum(data):
        lfanew = int.from_bytes(data[60:64], "little")
        data[lfanew + 24 + 64] ^= 1

    @staticmethod
    def flip_entry_point(data):
        lfanew = int.from_bytes(data[60:64], "little")
        data[lfanew + 40] ^= 1


if __name__ == "__main__":
    wh.main()
