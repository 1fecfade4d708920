"""Libraries planted beside a package are never loaded by the stub: the one
it loads by name (the shell's, for the folder browser) comes from the system
folder only, and the libraries it imports are system libraries that Windows
always takes from its own list of known libraries."""
import os
import shutil
import struct

import pytest

import wine_harness as wh

PLANTED = os.path.join(os.path.dirname(wh.STUB), "kestra-planted.dll")
SAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "samples")
# Loaded by name at start-up, for the folder browser and COM around it.
BY_NAME = ["Shell32.dll", "ole32.dll"]
# Libraries Windows loads from the system folder whatever lies beside a
# program (its KnownDLLs); a static import of any other would be looked for
# beside the package first.
KNOWN = {"kernel32.dll", "user32.dll", "gdi32.dll", "msvcrt.dll", "shell32.dll", "advapi32.dll", "ole32.dll",
         "oleaut32.dll", "comdlg32.dll", "shlwapi.dll", "imm32.dll", "rpcrt4.dll", "ws2_32.dll"}


def imported_libraries(path):
    """The names in a PE32 file's import directory."""
    data = wh.read_bytes(path)
    pe = struct.unpack_from("<I", data, 60)[0]
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    optional = struct.unpack_from("<H", data, pe + 20)[0]
    import_rva = struct.unpack_from("<I", data, pe + 24 + 104)[0]
    table = pe + 24 + optional

    def offset(rva):
        for i in range(sections):
            s = table + 40 * i
            size, address, _, raw = struct.unpack_from("<IIII", data, s + 8)
            if address <= rva < address + size:
                return rva - address + raw
        raise ValueError("RVA %x lies in no section" % rva)

    names, at = [], offset(import_rva)
    while True:
        name_rva = struct.unpack_from("<I", data, at + 12)[0]
        if name_rva == 0:
            return names
        start = offset(name_rva)
        names.append(bytes(data[start:data.index(0, start)]).decode("ascii"))
        at += 20


pytestmark = pytest.mark.usefixtures("wine")


class TestDllSearch(wh.WineTest):
    def run_beside(self, names, overrides=""):
        exe = wh.pack(self.path("setup.exe"), "--from", SAMPLES, "--info", "planted")
        for name in names:
            shutil.copyfile(PLANTED, self.path(name))
        run = wh.run(exe, ["-info"], overrides=overrides)
        loaded = [name for name in names if os.path.exists(self.path(name + ".loaded"))]
        return run, loaded

    def test_the_library_loaded_by_name_comes_from_the_system_folder(self):
        # Native first, as Windows searches for a library it does not know:
        # a bare name would find the planted copy beside the package.
        run, loaded = self.run_beside(BY_NAME, overrides="shell32,ole32=n,b")
        assert loaded == []
        assert run.boxes == ["planted"], run.stderr[-3000:]
        assert run.code == 0

    def test_imported_libraries_are_known_system_libraries(self):
        imported = imported_libraries(wh.STUB)
        assert "KERNEL32.dll" in imported
        assert [name for name in imported if name.lower() not in KNOWN] == []
        # Wine's own load order takes its builtin copies of them.
        run, loaded = self.run_beside([name for name in imported if name.lower() != "kernel32.dll"])
        assert loaded == []
        assert run.boxes == ["planted"], run.stderr[-3000:]
        assert run.code == 0
