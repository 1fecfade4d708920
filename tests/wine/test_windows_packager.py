"""kestra-pack.exe, the Windows console build, under Wine: it makes the same
package as the Linux build from the same folder, names and texts in any
language included (read through the wide calls), and inspects it."""
import filecmp
import os
import shutil
import subprocess

import pytest

import wine_harness as wh

# Wine takes the encoding of Unix file names and arguments from the locale.
os.environ["LC_ALL"] = "C.UTF-8"

WINDOWS_PACK = os.path.join(os.path.dirname(wh.STUB), "builder", "kestra-pack.exe")


pytestmark = pytest.mark.usefixtures("wine")


class TestWindowsPackager(wh.WineTest):
    def test_makes_the_same_package_as_the_linux_build(self):
        src = self.path("src")
        shutil.copytree(os.path.join(os.path.dirname(__file__), "..", "..", "samples", "hello"), src)
        for name in ("café.txt", "Übergröße/ölfarbe.txt", "世界.txt"):
            os.makedirs(os.path.dirname(os.path.join(src, name)), exist_ok=True)
            with open(os.path.join(src, name), "w") as f:
                f.write(name)
        options = ["--from", src, "--info", "same bytes", "--folder", "C:\\Übergröße", "--caption", "Café"]
        on_windows = self.path("windows.exe")
        wh.ensure_prefix()
        made = subprocess.run(["wine", WINDOWS_PACK, "build", "--stub", wh.STUB, "-o", on_windows] + options,
                              env=wh.environment(), capture_output=True, text=True, timeout=300)
        assert made.returncode == 0, made.stdout + made.stderr
        on_linux = wh.pack(self.path("linux.exe"), *options)
        assert filecmp.cmp(on_windows, on_linux, shallow=False)

        inspected = subprocess.run(["wine", WINDOWS_PACK, "inspect", on_windows], env=wh.environment(),
                                   capture_output=True, text=True, timeout=300)
        assert inspected.returncode == 0
        assert "result: pass" in inspected.stdout

    def test_installed_windows_tool_finds_the_stub_beside_it(self):
        prefix = self.path("installed")
        subprocess.run(["cmake", "--install", os.path.dirname(wh.STUB), "--prefix", prefix], check=True,
                       capture_output=True)
        tool = os.path.join(prefix, "share", "kestra", "kestra-pack.exe")
        src = os.path.join(os.path.dirname(__file__), "..", "..", "samples", "hello")
        made_here = self.path("windows.exe")
        env = {k: v for k, v in wh.environment().items() if k != "KESTRA_STUB"}
        made = subprocess.run(["wine", tool, "build", "--from", src, "-o", made_here], env=env, capture_output=True,
                              text=True, timeout=300)
        assert made.returncode == 0, made.stdout + made.stderr
        assert "kestra-sfx.exe (beside kestra-pack)" in made.stdout
        assert filecmp.cmp(made_here, wh.pack(self.path("linux.exe"), "--from", src), shallow=False)
