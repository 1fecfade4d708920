"""Start-up of the real stub under Wine: refusal of an unfinished package,
"-info", and a declined start message."""
import os
import struct

import pytest

import wine_harness as wh

INCOMPLETE = "This is an incomplete self-extractor;\nplease re-create the file and try again."
MAGIC = b"QRB\x01sfx\x02"


pytestmark = pytest.mark.usefixtures("wine")


class TestStartup(wh.WineTest):
    def test_unfinished_stub_is_refused(self):
        # A bare copy of the stub with the right entry point but "complete" 0.
        data = wh.read_bytes(wh.STUB)
        header = data.index(MAGIC)
        lfanew = struct.unpack_from("<I", data, 60)[0]
        struct.pack_into("<I", data, header + 54, struct.unpack_from("<I", data, lfanew + 40)[0])
        exe = self.path("bare.exe")
        wh.write_bytes(exe, data)
        run = wh.run(exe)
        assert run.boxes == [INCOMPLETE]
        assert run.code == 2

    def test_info_shows_the_info_text(self):
        exe = wh.pack(self.path("info.exe"), "--from", os.path.join(os.path.dirname(__file__), "..", "..", "samples"),
                      "--info", "Kestra sample package")
        run = wh.run(exe, ["-info"])
        assert run.boxes == ["Kestra sample package"]
        assert run.code == 0

    def test_auto_folder_named_like_info_is_unzipped_into(self):
        src = os.path.join(os.path.dirname(__file__), "..", "..", "samples", "hello")
        exe = wh.pack(self.path("info.exe"), "--from", src, "--info", "Kestra sample package")
        out = self.path("out-infozip")
        run = wh.run(exe, ["-auto", wh.windows_path(out)])
        assert run.boxes == []
        assert run.code == 0
        assert sorted(os.listdir(out)) == ["docs", "hello.txt", "readme.txt"]
        # After other options, -info is still the info option.
        run = wh.run(exe, ["-auto", wh.windows_path(out), "-info"])
        assert run.boxes == ["Kestra sample package"]

    def test_start_message_answered_no_ends_before_the_dialog(self):
        exe = wh.pack(self.path("ask.exe"), "--from", os.path.join(os.path.dirname(__file__), "..", "..", "samples"),
                      "--start-message", "Install the sample?", "--start-asks", "yes-no")
        run = wh.run(exe, answers=["n"])
        assert run.boxes == ["Install the sample?"]
        assert run.code == 1
        assert wh.find_window("^Kestra Self-Extractor - ", timeout=1) is None
