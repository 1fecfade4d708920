"""The package as Windows users see it, under Wine (which has no UAC, so
one elevation level is enough): a requireAdministrator package with the
maker's version and icon unzips unattended; and the main dialog, the
password dialog and the meter at 96 and at 144 DPI, and at 96 DPI under a
Japanese code page (the stub's Asian font), saved as screenshots, with
every control inside its dialog and its text fitting its width."""
import filecmp
import os
import re
import subprocess
import time

import pytest

import icon_files
import wine_harness as wh

MAIN = "Kestra Self-Extractor - setup.exe"
PASSWORD_DIALOG = "Kestra Self-Extractor - Password"
PASSWORD = "look"
DPI_KEYS = [r"HKEY_CURRENT_USER\Control Panel\Desktop",
            r"HKEY_LOCAL_MACHINE\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts"]


def make_tree(root, big_mib=0):
    os.makedirs(os.path.join(root, "docs"), exist_ok=True)
    with open(os.path.join(root, "docs", "readme.txt"), "w") as f:
        f.write("look\n" * 2000)
    if big_mib:
        with open(os.path.join(root, "big.bin"), "wb") as f:
            f.write(os.urandom(big_mib << 20))


def same_tree(a, b):
    compared = filecmp.dircmp(a, b)
    if compared.left_only or compared.right_only or compared.diff_files or compared.funny_files:
        return False
    return all(same_tree(os.path.join(a, d), os.path.join(b, d)) for d in compared.common_dirs)


def set_dpi(work, dpi):
    """Wine's system DPI, read by every program started afterwards."""
    reg = os.path.join(work, "dpi.reg")
    with open(reg, "w") as f:
        f.write("REGEDIT4\n\n" + "".join('[%s]\n"LogPixels"=dword:%08x\n\n' % (key, dpi) for key in DPI_KEYS))
    subprocess.run(["wine", "regedit", "/S", wh.windows_path(reg)], env=wh.environment(), capture_output=True,
                   timeout=600)


def layout(lines):
    """(client width, client height), {id: (class, x, y, w, h, visible, inside, fits, need w, need h,
    room)} from the driver's "layout" output."""
    client, controls = None, {}
    for line in lines:
        m = re.match(r"client (\d+) (\d+)$", line)
        if m:
            client = (int(m.group(1)), int(m.group(2)))
        m = re.match(r"layout (-?\d+) (\S+) (-?\d+) (-?\d+) (\d+) (\d+) visible=(\d) inside=(\d) fits=(\d) "
                     r"need=(\d+)x(\d+) room=(-?\d+)$", line)
        if m:
            controls[int(m.group(1))] = (m.group(2),) + tuple(int(g) for g in m.groups()[2:])
    return client, controls


pytestmark = pytest.mark.usefixtures("wine")


class TestWindowsLook(wh.WineTest):
    def test_require_administrator_package_with_version_and_icon_unzips_unattended(self):
        src = self.path("src")
        make_tree(src)
        with open(self.path("maker.ico"), "wb") as f:
            f.write(icon_files.icon(icon_files.sample_images()))
        exe = wh.pack(self.path("setup.exe"), "--from", src, "--elevation", "requireAdministrator",
                      "--product-name", "Kestra Démo", "--product-version", "3.1.4.1", "--company", "Acme",
                      "--description", "Démo installer", "--icon", self.path("maker.ico"))
        out = self.path("out")
        run = wh.run(exe, ["-auto", wh.windows_path(out)])
        assert run.code == 0, run.stderr[-3000:]
        assert run.boxes == []
        assert same_tree(src, out)

    def test_dialogs_at_96_and_144_dpi(self):
        src = self.path("src")
        make_tree(src, big_mib=8)
        exe = wh.pack(self.path("setup.exe"), "--from", src, "--password", PASSWORD)
        sizes = {}
        try:
            for dpi in (96, 144):
                sizes[dpi] = self.check_dialogs(exe, dpi)
        finally:
            set_dpi(self.work, 96)
        if self.japanese_locale():
            # The Asian font, with the Japanese texts the stub picks there.
            self.check_dialogs(exe, 96, locale=self.japanese_locale())
        if 96 in sizes and 144 in sizes:
            # The dialogs grew with the DPI: the setting took effect.
            ratio = sizes[144][0] / sizes[96][0]
            assert ratio > 1.3, sizes
            assert ratio < 1.7, sizes

    @staticmethod
    def japanese_locale():
        """A Japanese locale, under which Wine programs get code page 932;
        None where the machine has none (scripts/setup.sh makes one)."""
        found = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
        return next((name for name in found if name.lower() in ("ja_jp.utf8", "ja_jp.utf-8")), None)

    def check_dialogs(self, exe, dpi, locale=None):
        set_dpi(self.work, dpi)
        name = "%d%s" % (dpi, "-asian" if locale else "")
        out = self.path("out" + name)
        password_dialog = wh.lang_texts("ja")["PASSWORD_DIALOG.TITLE"] if locale else PASSWORD_DIALOG
        steps = []
        saved = os.environ.get("LC_ALL")
        if locale:
            os.environ["LC_ALL"] = locale

        def user():
            # Auto mode presses Unzip at once; the password dialog comes up
            # over the main dialog, and both are measured and saved.
            steps.append(wh.drive("wait", password_dialog, 240, "acp", "layout", "wait", MAIN, 10, "layout"))
            wh.screenshot(wh.find_window("^" + MAIN + "$", timeout=5), "main-dialog-%s.png" % name)
            wh.screenshot(wh.find_window("^" + password_dialog + "$", timeout=5), "password-dialog-%s.png" % name)
            steps.append(wh.drive("wait", password_dialog, 10, "settext", wh.ID_PASSWORD, PASSWORD,
                                  "press", wh.ID_PASSWORD_OK))
            end = time.time() + 120
            while not os.path.exists(os.path.join(out, "big.bin")) and time.time() < end:
                time.sleep(0.1)
            time.sleep(0.5)
            wh.screenshot(wh.find_window("^" + MAIN + "$", timeout=5), "meter-%s.png" % name)

        user = wh.Finished(user)
        try:
            run = wh.run(exe, ["-auto", wh.windows_path(out)], during=user)
            user.wait()
        finally:
            if saved is None:
                os.environ.pop("LC_ALL", None)
            else:
                os.environ["LC_ALL"] = saved
        assert [s.code for s in steps] == [0, 0], [s.lines for s in steps]
        if locale:
            assert "acp 932" in steps[0].lines
        assert run.code == 0, run.stderr[-3000:]
        assert same_tree(os.path.join(self.work, "src"), out)

        lines = steps[0].lines
        split = lines.index('wait "%s": ok' % MAIN)
        password_client, password_controls = layout(lines[:split])
        main_client, main_controls = layout(lines[split:])
        assert 402 in password_controls
        for wanted in (1, 2, 101, 102, 106, 109, 201):
            assert wanted in main_controls
        for dialog, controls in (("main", main_controls), ("password", password_controls)):
            for control, (kind, x, y, w, h, visible, inside, fits, need_w, need_h, room) in controls.items():
                where = "%d DPI%s, %s dialog: " % (dpi, ", " + locale if locale else "", dialog)
                assert inside == 1, where + "%s %d at %d,%d %dx%d outside its dialog" % (kind, control, x, y, w, h)
                # The width: Wine's stand-in for MS Sans Serif has taller
                # lines than the font the template was laid out for.
                assert fits == 1, where + ("the text of %s %d needs %dx%d, has %dx%d" %
                                           (kind, control, need_w, need_h, room, h))
        return main_client
