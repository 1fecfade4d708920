"""cmake --install of both builds into one prefix: the installed kestra-pack
finds the installed stub without --stub, says which stub it took, and the
package it makes unzips the sample folder; without any stub it names the
places it looked."""
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HOST_BUILD = os.environ["KESTRA_HOST_BUILD"]
WIN32_BUILD = os.environ["KESTRA_WIN32_BUILD"]
SAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "samples", "hello")


def same_tree(a, b):
    compared = filecmp.dircmp(a, b)
    if compared.left_only or compared.right_only or compared.diff_files or compared.funny_files:
        return False
    return all(same_tree(os.path.join(a, d), os.path.join(b, d)) for d in compared.common_dirs)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="kestra-install-")
        for build in (HOST_BUILD, WIN32_BUILD):
            subprocess.run(["cmake", "--install", build, "--prefix", cls.prefix], check=True, capture_output=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kestra-install-run-")
        self.env = {k: v for k, v in os.environ.items() if k != "KESTRA_STUB"}

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def pack(self, tool, output, env=None):
        return subprocess.run([tool, "build", "--from", SAMPLE, "-o", output], env=env or self.env,
                              capture_output=True, text=True)

    def test_installs_the_tool_and_the_stubs_where_they_find_each_other(self):
        installed = sorted(os.path.relpath(os.path.join(folder, name), self.prefix)
                           for folder, _, names in os.walk(self.prefix) for name in names)
        self.assertEqual(installed, ["bin/kestra-pack", "share/kestra/kestra-pack.exe", "share/kestra/kestra-sfx.exe"])
        self.assertTrue(filecmp.cmp(os.path.join(self.prefix, "share/kestra/kestra-sfx.exe"),
                                    os.path.join(WIN32_BUILD, "kestra-sfx.exe"), shallow=False))

    def test_installed_tool_makes_a_working_package_without_stub_option(self):
        package = os.path.join(self.work, "setup.exe")
        made = self.pack(os.path.join(self.prefix, "bin", "kestra-pack"), package)
        self.assertEqual(made.returncode, 0, made.stderr)
        stub = os.path.join(self.prefix, "share", "kestra", "kestra-sfx.exe")
        self.assertIn("stub: %s (installed with kestra-pack)" % stub, made.stdout)
        with open(stub, "rb") as f, open(package, "rb") as p:
            self.assertEqual(p.read(os.path.getsize(stub))[:64], f.read(64))
        inspected = subprocess.run([os.path.join(self.prefix, "bin", "kestra-pack"), "inspect", package],
                                   capture_output=True, text=True)
        self.assertEqual(inspected.returncode, 0, inspected.stdout)
        # The package unzips the sample, run by the host build of the same system code.
        out = os.path.join(self.work, "out")
        ran = subprocess.run([os.path.join(HOST_BUILD, "kestra-host-run"), package, "-auto", windows_path(out)],
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
        self.assertTrue(same_tree(SAMPLE, out))

    def test_stub_named_by_kestra_stub_comes_first(self):
        other = os.path.join(self.work, "other-sfx.exe")
        shutil.copy(os.path.join(WIN32_BUILD, "kestra-sfx.exe"), other)
        made = self.pack(os.path.join(self.prefix, "bin", "kestra-pack"), os.path.join(self.work, "a.exe"),
                         dict(self.env, KESTRA_STUB=other))
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertIn("stub: %s (from KESTRA_STUB)" % other, made.stdout)

        missing = os.path.join(self.work, "missing.exe")
        made = self.pack(os.path.join(self.prefix, "bin", "kestra-pack"), os.path.join(self.work, "b.exe"),
                         dict(self.env, KESTRA_STUB=missing))
        self.assertEqual(made.returncode, 1)
        self.assertIn("KESTRA_STUB names %s, which is not a file" % missing, made.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.work, "b.exe")))

    def test_without_any_stub_names_the_places_it_looked(self):
        alone = os.path.join(self.work, "tool", "bin")
        os.makedirs(alone)
        shutil.copy(os.path.join(self.prefix, "bin", "kestra-pack"), alone)
        made = self.pack(os.path.join(alone, "kestra-pack"), os.path.join(self.work, "c.exe"))
        self.assertEqual(made.returncode, 1)
        self.assertIn("no stub found; give --stub FILE or set KESTRA_STUB", made.stderr)
        self.assertIn("KESTRA_STUB: not set", made.stderr)
        self.assertIn(os.path.join(alone, "kestra-sfx.exe") + ": no such file", made.stderr)
        self.assertIn(os.path.join(self.work, "tool", "share", "kestra", "kestra-sfx.exe") + ": no such file",
                      made.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.work, "c.exe")))

        # A stub beside the tool is taken before the installed one.
        shutil.copy(os.path.join(WIN32_BUILD, "kestra-sfx.exe"), alone)
        made = self.pack(os.path.join(alone, "kestra-pack"), os.path.join(self.work, "d.exe"))
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertIn("stub: %s (beside kestra-pack)" % os.path.join(alone, "kestra-sfx.exe"), made.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
