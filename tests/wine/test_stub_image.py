"""The built stub itself: a PE32 i386 GUI program that imports only system
DLLs, of their ANSI calls only those that take the stub's own constants and
none that older Windows lack, holds no complete ZIP record signature and its
header marker once."""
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
# Calls of the system DLLs that Windows NT 4.0 does not have, with the first
# Windows that does: imported, any of them would keep the stub from loading
# there. The stub finds those it uses with GetProcAddress.
NEWER_CALLS = {
    # 64-bit file positions: SetFilePointer with its high dword is in every
    # Win32 kernel32.
    "SetFilePointerEx": "2000", "GetFileSizeEx": "2000", "GetFileInformationByHandleEx": "Vista",
    "SetFileInformationByHandle": "Vista", "GetFinalPathNameByHandleW": "Vista", "GetLongPathNameW": "2000",
    "CreateSymbolicLinkW": "Vista", "ReplaceFileW": "2000", "MoveFileWithProgressW": "2000",
    "GlobalMemoryStatusEx": "2000", "GetTickCount64": "Vista", "GetModuleHandleExW": "XP",
    "GetNativeSystemInfo": "XP", "IsWow64Process": "XP", "GetSystemWow64DirectoryW": "XP",
    "VerifyVersionInfoW": "2000", "SetDllDirectoryW": "XP", "SetDefaultDllDirectories": "8",
    "AddDllDirectory": "8", "GetTempPath2W": "11",
    "CreateJobObjectW": "2000", "AssignProcessToJobObject": "2000", "QueryInformationJobObject": "2000",
    "SetInformationJobObject": "2000",
    "TzSpecificLocalTimeToSystemTime": "XP", "TzSpecificLocalTimeToSystemTimeEx": "7",
    "GetDynamicTimeZoneInformation": "Vista", "CompareStringEx": "Vista", "LocaleNameToLCID": "Vista",
    "ConvertSidToStringSidW": "2000", "ConvertStringSecurityDescriptorToSecurityDescriptorW": "2000",
    "SystemFunction036": "XP", "CheckTokenMembership": "2000",
    "SetLayeredWindowAttributes": "2000", "AllowSetForegroundWindow": "2000", "SetProcessDPIAware": "Vista",
    "SetProcessDpiAwarenessContext": "10", "GetDpiForWindow": "10", "ChangeWindowMessageFilterEx": "7",
    "SHGetKnownFolderPath": "Vista", "SHGetFolderPathW": "2000", "SHCreateDirectoryExW": "2000",
}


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

    def test_imports_no_call_that_older_windows_lack(self):
        functions = set(imported_functions(self.image))
        newer = sorted("%s (Windows %s)" % (f, NEWER_CALLS[f]) for f in functions & set(NEWER_CALLS))
        assert not newer, newer
        # Every seek is the one that takes a high dword: a 32-bit seek left
        # anywhere would fail past 4 GiB.
        assert "SetFilePointer" in functions
        assert "_llseek" not in functions

    def test_holds_no_record_signature_and_the_marker_once(self):
        for signature in SIGNATURES:
            assert signature not in self.image
        assert self.image.count(b"QRB\x01sfx\x02") == 1
