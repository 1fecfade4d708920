"""cmake --install of both builds into one prefix: the installed kestra-pack
finds the installed stub without --stub, says which stub it took, and the
package it makes unzips the sample folder; without any stub it names the
places it looked. The CMake package installed with it: a small project
built against the prefix, natively and cross-built with the mingw toolchain
file, makes a package with kestra_add_package() and one with
`cpack -G External`."""
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

HOST_BUILD = os.environ["KESTRA_HOST_BUILD"]
WIN32_BUILD = os.environ["KESTRA_WIN32_BUILD"]
SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SAMPLE = os.path.join(SOURCE, "samples", "hello")
CONSUMER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "consumer")
MINGW_TOOLCHAIN = os.path.join(SOURCE, "cmake", "mingw-i686.cmake")


def same_tree(a, b):
    compared = filecmp.dircmp(a, b)
    if compared.left_only or compared.right_only or compared.diff_files or compared.funny_files:
        return False
    return all(same_tree(os.path.join(a, d), os.path.join(b, d)) for d in compared.common_dirs)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


PREFIX = None


def setUpModule():
    global PREFIX
    PREFIX = tempfile.mkdtemp(prefix="kestra-install-")
    for build in (HOST_BUILD, WIN32_BUILD):
        subprocess.run(["cmake", "--install", build, "--prefix", PREFIX], check=True, capture_output=True)


def tearDownModule():
    shutil.rmtree(PREFIX, ignore_errors=True)


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = PREFIX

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
        self.assertEqual(installed, ["bin/kestra-pack",
                                     "lib/cmake/Kestra/KestraCPack.cmake", "lib/cmake/Kestra/KestraCPackExternal.cmake",
                                     "lib/cmake/Kestra/KestraConfig.cmake", "lib/cmake/Kestra/KestraConfigVersion.cmake",
                                     "lib/cmake/Kestra/KestraFunctions.cmake",
                                     "share/kestra/kestra-pack.exe", "share/kestra/kestra-sfx.exe"])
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


def run(command, **options):
    ran = subprocess.run(command, capture_output=True, text=True, **options)
    if ran.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (" ".join(command), ran.returncode, ran.stdout, ran.stderr))
    return ran


def zip_tree(package):
    """Each file's name and bytes in the package's archive (folders left out)."""
    with zipfile.ZipFile(package) as archive:
        return {info.filename: archive.read(info) for info in archive.infolist() if not info.is_dir()}


def write(path, text, mode="w"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, mode) as f:
        f.write(text)


def folder_tree(folder):
    files = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder).replace(os.sep, "/")] = f.read()
    return files


class CMakePackageTest(unittest.TestCase):
    """tests/install/consumer, configured as the README says: with
    CMAKE_PREFIX_PATH naming the prefix."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kestra-consumer-")
        self.source = os.path.join(self.work, "src")
        shutil.copytree(CONSUMER, self.source)
        self.env = {k: v for k, v in os.environ.items() if k != "KESTRA_STUB"}

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def configure(self, build, *arguments):
        return run(["cmake", "-S", self.source, "-B", build, "-DCMAKE_PREFIX_PATH=" + PREFIX] + list(arguments),
                   env=self.env)

    def build(self, build):
        """Builds and says whether the package was made."""
        return "Making the package" in run(["cmake", "--build", build], env=self.env).stdout

    def unzipped_by_the_stub(self, package, name):
        inspected = run([os.path.join(PREFIX, "bin", "kestra-pack"), "inspect", package])
        out = os.path.join(self.work, name)
        ran = subprocess.run([os.path.join(HOST_BUILD, "kestra-host-run"), package, "-auto", windows_path(out)],
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
        return inspected.stdout, ran.stdout, out

    def consumer(self, generator, *toolchain):
        build = os.path.join(self.work, "build")
        self.configure(build, "-G", generator, *toolchain)
        self.assertTrue(self.build(build))
        app = os.path.join(build, "app")
        package = os.path.join(build, "hello-setup.exe")
        program = "bin/hello.exe" if toolchain else "bin/hello"
        self.assertIn(program, folder_tree(app))

        inspected, shown, out = self.unzipped_by_the_stub(package, "unzipped")
        self.assertIn('text (default folder): "C:\\Hello World"', inspected)
        self.assertIn("Unzip Hello; it takes a second.", shown)  # the ';' kept inside the one text
        self.assertIn('text (info text): "Hello, packaged by kestra_add_package()."', inspected)
        self.assertTrue(same_tree(app, out))

        # Remade when a file under FROM is changed, added or removed, and
        # only then.
        made = os.path.getmtime(package)
        self.assertFalse(self.build(build))
        self.assertEqual(os.path.getmtime(package), made)
        changes = [
            ("changed", lambda: write(os.path.join(app, "readme.txt"), "One more line.\n", "a")),
            ("added", lambda: write(os.path.join(app, "bin", "added.txt"), "new\n")),
            ("added deeper", lambda: write(os.path.join(app, "docs", "more", "deep.txt"), "deep\n")),
            ("removed", lambda: os.remove(os.path.join(app, "bin", "added.txt"))),
        ]
        for what, change in changes:
            change()
            self.assertTrue(self.build(build), what)
            self.assertEqual(zip_tree(package), folder_tree(app), what)
            self.assertFalse(self.build(build), what + ", then built again")
        # A rebuilt dependency remakes it too.
        os.utime(os.path.join(self.source, "hello.c"))
        self.assertTrue(self.build(build))

        # cpack -G External: the staged install tree, the product's folder.
        run(["cpack", "-G", "External"], cwd=build, env=self.env)
        system = "win32" if toolchain else "Linux"
        setup = os.path.join(build, "Hello-1.2.3-rc1-%s.exe" % system)
        installed = os.path.join(self.work, "installed")
        run(["cmake", "--install", build, "--prefix", installed])
        inspected, _, out = self.unzipped_by_the_stub(setup, "unzipped-cpack")
        self.assertIn('text (default folder): "C:\\Program Files\\Hello"', inspected)
        self.assertIn("SFX_AUTO", inspected)
        self.assertTrue(same_tree(installed, out))
        self.assertEqual(sorted(folder_tree(out)), sorted([program, "readme.txt", "share/hello/docs/notes.txt",
                                                            "share/hello/docs/guide/intro.txt"]))

    def test_native_consumer_with_makefiles(self):
        self.consumer("Unix Makefiles")

    def test_cross_built_consumer_with_ninja(self):
        self.consumer("Ninja", "-DCMAKE_TOOLCHAIN_FILE=" + MINGW_TOOLCHAIN)


KEYWORDS_PROJECT = """cmake_minimum_required(VERSION 3.25)
project(keywords LANGUAGES NONE)
find_package(Kestra ${WANTED} REQUIRED)
kestra_add_package(secret OUTPUT secret.exe FROM payload PASSWORD_FILE password.txt CAPTION "A; B" ${EXTRA})
include(KestraCPack)
"""


class KeywordsTest(unittest.TestCase):
    """kestra_add_package() and KestraCPack refuse at configure time what
    kestra-pack would not take, and no password reaches the build files."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kestra-keywords-")
        write(os.path.join(self.work, "CMakeLists.txt"), KEYWORDS_PROJECT)
        write(os.path.join(self.work, "payload", "a.txt"), "A file.\n")
        write(os.path.join(self.work, "password.txt"), "Open sesame\n")
        self.env = {k: v for k, v in os.environ.items() if k != "KESTRA_STUB"}
        self.count = 0

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def configure(self, *arguments, env=None):
        self.count += 1
        build = os.path.join(self.work, "build%d" % self.count)
        ran = subprocess.run(["cmake", "-S", self.work, "-B", build, "-DCMAKE_PREFIX_PATH=" + PREFIX] + list(arguments),
                             capture_output=True, text=True, env=env or self.env)
        return ran, build

    def test_password_file_and_no_password_in_the_build_files(self):
        ran, build = self.configure()
        self.assertEqual(ran.returncode, 0, ran.stderr)
        run(["cmake", "--build", build], env=self.env)
        package = os.path.join(build, "secret.exe")
        # AES entries: 7-Zip checks them (Info-ZIP unzip reads none).
        self.assertEqual(subprocess.run(["7z", "t", "-tzip", "-pOpen sesame", package], capture_output=True).returncode,
                         0)
        for root, _, names in os.walk(build):
            for name in names:
                with open(os.path.join(root, name), "rb") as f:
                    self.assertNotIn(b"sesame", f.read(), os.path.join(root, name))

    def test_refusals_at_configure_time(self):
        cases = [
            (["-DEXTRA=PASSWORD;Open sesame"], "there is no PASSWORD keyword"),
            (["-DEXTRA=COLOUR;red"], 'unknown keyword or stray value "COLOUR"'),
            (["-DEXTRA=FOLDER"], "no value after FOLDER"),
            (["-DEXTRA=ZIP;in.zip"], "give either FROM DIR or ZIP FILE"),
            (["-DEXTRA=DEPFILE;x.d"], "DEPFILE is set by the function itself"),
            (["-DKESTRA_CPACK_COLOUR=red"], "KESTRA_CPACK_COLOUR names no option of kestra-pack"),
            (["-DKESTRA_CPACK_PASSWORD=x"], "set KESTRA_CPACK_PASSWORD_FILE"),
            (["-DKESTRA_CPACK_SPAN=1440000"], "CPack makes one file"),
            (["-DWANTED=2.0"], "KestraConfig.cmake, version: 1.0.0"),
        ]
        for arguments, message in cases:
            ran, _ = self.configure(*arguments)
            self.assertNotEqual(ran.returncode, 0, arguments)
            self.assertIn(message, " ".join(ran.stderr.split()), arguments)

        # The stub as kestra-pack finds it: KESTRA_STUB first.
        missing = os.path.join(self.work, "missing-sfx.exe")
        ran, _ = self.configure(env=dict(self.env, KESTRA_STUB=missing))
        self.assertNotEqual(ran.returncode, 0)
        self.assertIn("no stub (kestra-sfx.exe) found", ran.stderr)
        self.assertIn("KESTRA_STUB: " + missing, ran.stderr)


COMPONENTS_PROJECT = """cmake_minimum_required(VERSION 3.25)
project(components VERSION 2.0 LANGUAGES NONE)
find_package(Kestra REQUIRED)
file(WRITE ${CMAKE_BINARY_DIR}/a.txt "a")
file(WRITE ${CMAKE_BINARY_DIR}/b.txt "b")
install(FILES ${CMAKE_BINARY_DIR}/a.txt DESTINATION share COMPONENT one)
install(FILES ${CMAKE_BINARY_DIR}/b.txt DESTINATION bin COMPONENT two)
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/components)
include(KestraCPack)
"""


class CPackComponentsTest(unittest.TestCase):
    def test_every_component_in_one_package_below_the_prefix(self):
        work = tempfile.mkdtemp(prefix="kestra-components-")
        try:
            write(os.path.join(work, "CMakeLists.txt"), COMPONENTS_PROJECT)
            build = os.path.join(work, "build")
            run(["cmake", "-S", work, "-B", build, "-DCMAKE_PREFIX_PATH=" + PREFIX])
            run(["cpack"], cwd=build)  # External unless the project names another generator
            self.assertEqual(zip_tree(os.path.join(build, "components-2.0-Linux.exe")),
                             {"share/a.txt": b"a", "bin/b.txt": b"b"})
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
