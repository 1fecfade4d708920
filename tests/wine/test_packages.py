"""Packages made by kestra-pack from archives that real tools wrote start
under Wine and answer "-info"; damaged packages are refused with the
message of the first failing check."""
import os
import subprocess

import pytest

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


def header(data):
    return data.index(b"QRB\x01sfx\x02")


def flip_config(data):
    config = int.from_bytes(data[header(data) + 16:header(data) + 20], "little")
    data[config + 1] ^= 1


def move_end_record(data):
    at = header(data) + 20
    data[at:at + 4] = (int.from_bytes(data[at:at + 4], "little") + 1).to_bytes(4, "little")


def flip_checksum(data):
    lfanew = int.from_bytes(data[60:64], "little")
    data[lfanew + 24 + 64] ^= 1


def flip_entry_point(data):
    lfanew = int.from_bytes(data[60:64], "little")
    data[lfanew + 40] ^= 1


# What is damaged, the stub check's mode, the damage and the message it
# brings (None: the package still starts).
DAMAGES = [
    ("stub byte", "whole", lambda d: d.__setitem__(0x400, d[0x400] ^ 1), HEADER_CORRUPT),
    ("pe checksum, whole stub", "whole", flip_checksum, HEADER_CORRUPT),
    ("pe checksum, headers skipped", "skip-pe-headers", flip_checksum, None),
    ("entry point", "skip-pe-headers", flip_entry_point, DAMAGED),
    ("configuration text", "skip-pe-headers", flip_config, HEADER_CORRUPT),
    ("end record moved", "none", move_end_record, DAMAGED),
]


pytestmark = pytest.mark.usefixtures("wine")


class TestPackages(wh.WineTest):
    @pytest.mark.parametrize("name", ARCHIVERS)
    def test_packages_from_every_archiver_answer_info(self, name):
        src = self.path("src")
        make_tree(src)
        archive = self.path(name + ".zip")
        subprocess.run(ARCHIVERS[name].format(src=src, zip=archive), shell=True, check=True)
        exe = wh.pack(self.path(name + ".exe"), "--zip", archive, "--info", "made from " + name)
        run = wh.run(exe, ["-info"])
        assert run.boxes == ["made from " + name]
        assert run.code == 0

    @pytest.mark.parametrize("name, mode, damage, message", DAMAGES, ids=[case[0] for case in DAMAGES])
    def test_damaged_packages_show_the_first_failing_check(self, name, mode, damage, message):
        src = self.path("src")
        make_tree(src)
        exe = wh.pack(self.path("p.exe"), "--from", src, "--stub-crc", mode, "--info", "intact")
        data = wh.read_bytes(exe)
        damage(data)
        wh.write_bytes(exe, data)
        run = wh.run(exe, ["-info"])
        assert run.boxes == [message or "intact"]
        assert run.code == (2 if message else 0)
