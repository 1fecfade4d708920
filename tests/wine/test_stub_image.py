"""The built stub itself: a PE32 i386 GUI program that imports only system
DLLs, and of their ANSI calls only those that take the stub's own constants,
holds no complete ZIP record signature and its header marker once."""
import os
import struct

import pytest

import wine_harness as wh

SIGNATURES = [b"PK\x03\x04", b"PK\x01\x02", b"PK\x05\x06", b"PK\x07\x08", b"PK00"]
ALLOWED_DLLS = {"KERNEL32.DLL", "USER32.DLL", "GDI32.DLL", "SHELL32.DLL", "ADVAPI32.DLL", "MSVCRT.DLL"}
# ANSI calls given only texts of the stub's own (a font's face name, the
# meter's class name, a cursor's number): nothing from outside passes
# through the ANSI code page.
CONSTANT_ANSI_CALLS = {"CreateFontIndirectA", "DefWindowProcA", "LoadCursorA", "RegisterClassA"}


def _sections(image):
    """The file offset of an RVA, and the import table's RVA."""
    lfanew = struct.unpack_from("<I", image, 60)[0]
    sections = struct.unpack_from("<H", image, lfanew + 6)[0]
    table = lfanew + 248

    def offset(rva):
        for i in range(sections):
            vsize, va, rawsize, raw = struct.unpack_from("<IIII", image, table + 40 * i + 8)
            if va <= rva < va + max(vsize, rawsize):
                return rva - va + raw
        raise ValueError("rva %x outside the sections" % rva)

    return offset, struct.unpack_from("<I", image, lfanew + 24 + 104)[0]


def _text_at(image, at):
    return image[at:image.index(b"\0", at)].decode()


def imported_functions(image):
    """The names of the functions the image imports by name."""
    offset, import_rva = _sections(image)
    names, at = [], offset(import_rva)
    while struct.unpack_from("<I", image, at + 12)[0]:
        lookup = struct.unpack_from("<I", image, at)[0] or struct.unpack_from("<I", image, at + 16)[0]
        entry = offset(lookup)
        while True:
            thunk = struct.unpack_from("<I", image, entry)[0]
            if thunk == 0:
                break
            if not thunk & 0x80000000:
                names.append(_text_at(image, offset(thunk) + 2))
            entry += 4
        at += 20
    return names


def imported_dlls(image):
    offset, import_rva = _sections(image)
    names, at = [], offset(import_rva)
    while True:
        name_rva = struct.unpack_from("<I", image, at + 12)[0]
        if name_rva == 0:
            return names
        names.append(_text_at(image, offset(name_rva)).upper())
        at += 20


pytestmark = pytest.mark.usefixtures("stub")


class TestStubImage(wh.WineTest):
    def setup_method(self):
        super().setup_method()
        self.image = bytes(wh.read_bytes(wh.STUB))

    def test_is_a_pe32_i386_gui_program(self):
        lfanew = struct.unpack_from("<I", self.image, 60)[0]
        assert self.image[lfanew:lfanew + 4] == b"PE\0\0"
        assert struct.unpack_from("<H", self.image, lfanew + 4)[0] == 0x14C  # i386
        assert struct.unpack_from("<H", self.image, lfanew + 20)[0] == 224  # optional header size
        assert struct.unpack_from("<H", self.image, lfanew + 24)[0] == 0x10B  # PE32
        assert struct.unpack_from("<H", self.image, lfanew + 24 + 68)[0] == 2  # Windows GUI

    def test_imports_only_system_dlls(self):
        assert set(imported_dlls(self.image)) <= ALLOWED_DLLS

    def test_takes_every_text_from_outside_through_the_wide_calls(self):
        functions = imported_functions(self.image)
        assert "GetCommandLineW" in functions and "MessageBoxW" in functions
        ansi = {f for f in functions if len(f) > 1 and f.endswith("A") and f[-2].islower()}
        assert ansi <= CONSTANT_ANSI_CALLS, sorted(ansi - CONSTANT_ANSI_CALLS)

    def test_holds_no_record_signature_and_the_marker_once(self):
        for signature in SIGNATURES:
            assert signature not in self.image
        assert self.image.count(b"QRB\x01sfx\x02") == 1
