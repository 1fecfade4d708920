"""What Windows reads of the stub and of the packages kestra-pack makes,
checked with a reader of our own (pe_reader.py, no Wine needed): every
manifest parsed as strict XML, the elevation level, the version resource,
the icon's images byte for byte, the header and section flags, the layout,
and both CRC modes through inspect and the stub's own start-up check (run
on the host by kestra-host-run)."""
import os
import subprocess
import xml.etree.ElementTree as ET

import pytest

import icon_files
import pe_reader
import wine_harness as wh

ASM = "{urn:schemas-microsoft-com:asm.v1}"
ASM3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  # Vista
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10 and 11
}
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
TERMINAL_SERVER_AWARE, NO_SEH, DYNAMIC_BASE, NX_COMPAT = 0x8000, 0x400, 0x40, 0x100
RUN_FROM_SWAP = 0x0C00
LEVELS = ["asInvoker", "highestAvailable", "requireAdministrator"]
OPTIONS = ["--product-name", "Kestra Démo ✓", "--product-version", "2.10.0.65535", "--company", "Äcme 株式会社",
           "--description", "Installs the Démo"]


def manifest_of(image):
    """The manifest parsed by expat, which refuses anything not well-formed."""
    data = image.resource(RT_MANIFEST, 1)
    return data, ET.fromstring(data)


def level_of(root):
    element = root.find("%strustInfo/%ssecurity/%srequestedPrivileges/%srequestedExecutionLevel" % ((ASM3,) * 4))
    return element.get("level"), element.get("uiAccess")


pytestmark = pytest.mark.usefixtures("stub")


class TestPackageResources(wh.WineTest):
    def setup_method(self):
        super().setup_method()
        self.src = self.path("src")
        os.makedirs(os.path.join(self.src, "docs"))
        with open(os.path.join(self.src, "docs", "readme.txt"), "w") as f:
            f.write("resources\n" * 100)

    def build(self, name, *options):
        return pe_reader.Image(wh.read_bytes(wh.pack(self.path(name), "--from", self.src, *options)))

    def inspect(self, path):
        return subprocess.run([wh.PACK, "inspect", path], capture_output=True, text=True)

    def test_the_stubs_manifest_is_strict_xml_with_what_windows_needs(self):
        stub = pe_reader.Image(wh.read_bytes(wh.STUB))
        _, root = manifest_of(stub)
        assert root.tag == ASM + "assembly"
        assert level_of(root) == ("asInvoker", "false")
        ids = {e.get("Id") for e in root.iter(COMPAT + "supportedOS")}
        assert ids == SUPPORTED_OS
        assert root.find("%sapplication/%swindowsSettings/%sdpiAware" % (ASM3, ASM3, SETTINGS)).text == "true"
        identity = root.find("%sdependency/%sdependentAssembly/%sassemblyIdentity" % ((ASM,) * 3))
        assert (identity.get("name"), identity.get("version")) == ("Microsoft.Windows.Common-Controls", "6.0.0.0")

    def test_each_elevation_level_is_written_into_a_strict_manifest(self):
        stub_text, _ = manifest_of(pe_reader.Image(wh.read_bytes(wh.STUB)))
        for level in LEVELS:
            package = self.build(level + ".exe", "--elevation", level)
            text, root = manifest_of(package)
            assert level_of(root) == (level, "false")
            # Nothing else of the manifest changes.
            assert text.replace(level.encode(), b"asInvoker") == stub_text
            assert "elevation: " + level in self.inspect(self.path(level + ".exe")).stdout
        assert manifest_of(self.build("plain.exe"))[0] == stub_text
        refused = subprocess.run([wh.PACK, "build", "--stub", wh.STUB, "--from", self.src, "-o", self.path("x.exe"),
                                  "--elevation", "administrator"], capture_output=True, text=True)
        assert refused.returncode == 1
        assert "--elevation takes asInvoker, highestAvailable or requireAdministrator" in refused.stderr

    def test_version_options_set_texts_and_fixed_versions(self):
        stub_file, stub_product, stub_strings = pe_reader.version_info(
            pe_reader.Image(wh.read_bytes(wh.STUB)).resource(RT_VERSION, 1))
        assert stub_strings["FileDescription"] == "Kestra Self-Extractor"
        assert stub_strings["FileVersion"] == "%d.%d.%d.%d" % stub_file
        assert stub_strings["ProductVersion"] == "%d.%d.%d.%d" % stub_product

        file_version, product_version, strings = pe_reader.version_info(
            self.build("named.exe", *OPTIONS).resource(RT_VERSION, 1))
        assert file_version == (2, 10, 0, 65535)
        assert product_version == (2, 10, 0, 65535)
        assert strings["ProductName"] == "Kestra Démo ✓"
        assert strings["CompanyName"] == "Äcme 株式会社"
        assert strings["FileDescription"] == "Installs the Démo"
        assert strings["ProductVersion"] == "2.10.0.65535"
        assert strings["FileVersion"] == "2.10.0.65535"
        report = self.inspect(self.path("named.exe")).stdout
        assert 'version CompanyName: "Äcme 株式会社"' in report
        assert "fixed versions: file 2.10.0.65535, product 2.10.0.65535" in report

        # A version with a suffix keeps its whole text; its numbers make the fixed version.
        report = self.inspect(wh.pack(self.path("rc.exe"), "--from", self.src, "--product-version", "1.2.3-rc1")).stdout
        assert "fixed versions: file 1.2.3.0, product 1.2.3.0" in report
        assert 'version ProductVersion: "1.2.3-rc1"' in report

        # One option alone changes its text only; the rest stays the stub's.
        _, _, only = pe_reader.version_info(self.build("company.exe", "--company", "Acme").resource(RT_VERSION, 1))
        assert only == dict(stub_strings, CompanyName="Acme")

        for bad, message in [(["--product-version", "rc1"], "--product-version takes four numbers"),
                             (["--product-version", "1.2.3.65536"], "--product-version takes four numbers"),
                             (["--company", "x" * 257], "--company is 257 characters long; at most 256 fit"),
                             (["--description", b"\xff".decode("latin-1")], None)]:
            args = [wh.PACK, "build", "--stub", wh.STUB, "--from", self.src, "-o", self.path("bad.exe")]
            if message is None:
                refused = subprocess.run([os.fsencode(a) for a in args] + [b"--description", b"\xff"],
                                         capture_output=True)
                assert b"--description is not valid UTF-8" in refused.stderr
            else:
                refused = subprocess.run(args + bad, capture_output=True, text=True)
                assert message in refused.stderr
            assert refused.returncode == 1
            assert not os.path.exists(self.path("bad.exe"))

    def test_the_icons_images_replace_the_stubs_byte_for_byte(self):
        images = icon_files.sample_images()
        with open(self.path("maker.ico"), "wb") as f:
            f.write(icon_files.icon(images))
        package = self.build("iconic.exe", "--icon", self.path("maker.ico"))
        resources = package.resources()
        group = [data for (t, _, _), data in resources.items() if t == RT_GROUP_ICON]
        assert len(group) == 1
        count = int.from_bytes(group[0][4:6], "little")
        assert count == len(images)
        icons = {n: data for (t, n, _), data in resources.items() if t == RT_ICON}
        assert len(icons) == len(images)  # none of the stub's is left
        for i, (size, bits, data) in enumerate(images):
            entry = group[0][6 + 14 * i:20 + 14 * i]
            assert entry[0] == size % 256
            assert int.from_bytes(entry[6:8], "little") == bits
            assert icons[int.from_bytes(entry[12:14], "little")] == data
        assert ("icon: 16x16 4-bit, 32x32 8-bit, 48x48 32-bit, 256x256 PNG"
                in self.inspect(self.path("iconic.exe")).stdout)
        # The large icon moved the sections after the resources.
        assert package.layout_problems() == []
        assert package.directories[5][0] > pe_reader.Image(wh.read_bytes(wh.STUB)).directories[5][0]

    def test_files_that_are_not_valid_icons_are_refused_naming_the_fault(self):
        good = icon_files.bitmap(32, 4)
        cut = icon_files.icon([(32, 4, good)])
        cases = [
            ("text", b"not an icon at all", "is not an icon"),
            ("cursor", b"\0\0\2\0\1\0" + cut[6:], "is a cursor, not an icon"),
            ("empty", b"\0\0\1\0\0\0", "holds no images"),
            ("directory", b"\0\0\1\0\3\0" + cut[6:22], "its directory of 3 images runs past its end"),
            ("truncated", cut[:-10], "image 1 (32x32) runs past its end"),
            ("bitmap", icon_files.icon([(32, 4, good[:200])]), "image 1 (32x32) is cut short"),
            ("size", icon_files.icon([(48, 4, good)]), "image 1 (48x48) holds a bitmap of 32x32 pixels"),
            ("png", icon_files.icon([(64, 32, icon_files.png(32))]), "is a PNG image of 32x32 pixels"),
        ]
        for name, data, message in cases:
            with open(self.path(name + ".ico"), "wb") as f:
                f.write(data)
            refused = subprocess.run([wh.PACK, "build", "--stub", wh.STUB, "--from", self.src, "-o",
                                      self.path("bad.exe"), "--icon", self.path(name + ".ico")],
                                     capture_output=True, text=True)
            assert refused.returncode == 1, refused.stderr
            assert ("the icon file " if name != "text" else "is not an icon") in refused.stderr
            assert message in refused.stderr
            assert not os.path.exists(self.path("bad.exe"))

    def test_header_and_section_flags(self):
        stub = pe_reader.Image(wh.read_bytes(wh.STUB))
        for flag in (TERMINAL_SERVER_AWARE, NO_SEH, DYNAMIC_BASE, NX_COMPAT):
            assert stub.dll_characteristics & flag, hex(flag)
        package = self.build("flags.exe")
        assert package.sections[-1]["name"] == "_kestra_"
        assert package.sections[-1]["flags"] == 0x40000040
        assert package.dll_characteristics == stub.dll_characteristics
        assert package.file_characteristics & RUN_FROM_SWAP == 0
        for extra in ([], ["--span-exe"]):
            wh.pack(self.path("set/SETUP.EXE"), "--from", self.src, "--span", "120000", *extra)
            first = pe_reader.Image(wh.read_bytes(self.path("set/disk1/SETUP.EXE")))
            assert first.file_characteristics & RUN_FROM_SWAP == RUN_FROM_SWAP
            assert first.sections[-1]["flags"] == 0x40000040

    def test_both_crc_modes_pass_inspect_and_the_stubs_own_check_with_every_option(self):
        with open(self.path("maker.ico"), "wb") as f:
            f.write(icon_files.icon(icon_files.sample_images()))
        runner = os.path.join(wh.BUILD, "kestra-host-run")
        for mode in ("skip-pe-headers", "whole"):
            name = mode + ".exe"
            package = self.build(name, "--stub-crc", mode, "--elevation", "requireAdministrator",
                                 "--icon", self.path("maker.ico"), "--info", "resources", *OPTIONS)
            assert package.layout_problems() == []
            report = self.inspect(self.path(name))
            assert report.returncode == 0, report.stdout
            assert "check resources: pass" in report.stdout
            started = subprocess.run([runner, self.path(name), "-info"], capture_output=True, text=True)
            assert started.returncode == 0, started.stdout + started.stderr
            assert "resources" in started.stdout
            # The stub's check covers the resources: one changed byte is found.
            data = wh.read_bytes(self.path(name))
            manifest_at = data.index(b"requireAdministrator")
            data[manifest_at] ^= 0x20
            wh.write_bytes(self.path("changed.exe"), data)
            changed = subprocess.run([runner, self.path("changed.exe"), "-info"], capture_output=True, text=True)
            assert changed.returncode == 2, changed.stdout
            assert "header corrupt" in changed.stdout
