"""The user's language on the real stub under Wine, which takes the UI
language from the locale (LC_ALL) and the DPI from LogPixels: under a
German, Japanese and Simplified-Chinese locale the main dialog's labels and
buttons, the password dialog and the overwrite question come in that
language, as resources/lang/ has them, read back as UTF-16 from the windows
by the dialog driver and from the message box trace; no control's
text is clipped (the dialog driver's layout check, at 96 and 144 DPI).
Under a locale the stub has no translation for, the texts are English and
equal to the built-in ones; -lang forces a language; a maker's --texts file
gives the start message in the user's language."""
import os
import subprocess

import pytest

import wine_harness as wh
from test_windows_look import layout, set_dpi

MAIN = "Kestra Self-Extractor - setup.exe"
PASSWORD = "secret"


def have_locale(name):
    found = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    return any(f.lower() == name.lower().replace("utf-8", "utf8") for f in found)


# A run under the emulator on a loaded machine: the stub may take minutes
# to show its first dialog.
RUN_LIMIT = 600


pytestmark = pytest.mark.usefixtures("wine")

CASES = [
    # name, locale, -lang, the language shown, DPI
    ("german-96", "de_DE.UTF-8", None, "de", 96),
    ("japanese-144", "ja_JP.UTF-8", None, "ja", 144),
    ("simplified-chinese-96", "zh_CN.UTF-8", None, "zh-CN", 96),
    ("dutch-is-english-96", "nl_NL.UTF-8", None, "en", 96),
    ("lang-ja-on-german-144", "de_DE.UTF-8", "ja", "ja", 144),
]


class TestLanguages(wh.WineTest):
    def in_locale(self, locale, action):
        saved = os.environ.get("LC_ALL")
        os.environ["LC_ALL"] = locale
        try:
            return action()
        finally:
            if saved is None:
                os.environ.pop("LC_ALL", None)
            else:
                os.environ["LC_ALL"] = saved

    @pytest.mark.parametrize("name,locale,forced,code,dpi", CASES, ids=[c[0] for c in CASES])
    def test_dialogs_and_questions_speak_the_users_language(self, name, locale, forced, code, dpi):
        if not have_locale(locale):
            pytest.skip("no %s locale on this machine (scripts/setup.sh makes it)" % locale)
        want = wh.lang_texts(code)
        english = wh.lang_texts("en")
        for key in english:
            want.setdefault(key, english[key])
        src = self.path("src")
        os.makedirs(src)
        with open(os.path.join(src, "a.txt"), "w") as f:
            f.write("new\n")
        exe = wh.pack(self.path("setup.exe"), "--from", src, "--password", PASSWORD)
        out = self.path("out")
        os.makedirs(out)
        with open(os.path.join(out, "a.txt"), "w") as f:
            f.write("old\n")
        password_title = want["PASSWORD_DIALOG.TITLE"]
        steps = []

        def user():
            # One driver reads both dialogs while the password dialog holds
            # the run: it waits for the window itself, and reads the texts
            # through the wide calls.
            steps.append(wh.drive("wait", password_title, 300, "texts", "layout", "wait", MAIN, 10, "texts",
                                  "layout", timeout=RUN_LIMIT))
            wh.screenshot(wh.find_window("^" + MAIN + "$", timeout=5), "language-%s.png" % name)
            steps.append(wh.drive("wait", password_title, 10, "settext", wh.ID_PASSWORD, PASSWORD,
                                  "press", wh.ID_PASSWORD_OK))

        args = ["-auto", wh.windows_path(out)] + (["-lang", forced] if forced else [])
        user = wh.Finished(user)
        set_dpi(self.work, dpi)
        try:
            run = self.in_locale(locale, lambda: wh.run(exe, args, during=user, timeout=RUN_LIMIT))
            user.wait()
        finally:
            set_dpi(self.work, 96)

        assert [s.code for s in steps] == [0, 0], [s.lines for s in steps]
        lines = steps[0].lines
        split = lines.index('wait "%s": ok' % MAIN)
        password, main = wh.texts(lines[:split]), wh.texts(lines[split:])
        assert password.get("caption") == password_title, password
        assert password.get(str(wh.ID_PASSWORD_PROMPT)) == want["PASSWORD_DIALOG.ID_PASSWORD_PROMPT"]
        assert password.get(str(wh.ID_PASSWORD_OK)) == want["PASSWORD_DIALOG.ID_PASSWORD_OK"]
        assert password.get(str(wh.ID_PASSWORD_CANCEL)) == want["PASSWORD_DIALOG.ID_PASSWORD_CANCEL"]
        for control in ("ID_UNZIP", "ID_CLOSE", "ID_FOLDER_LABEL", "ID_OVERWRITE", "ID_ABOUT", "ID_HELP",
                        "ID_HAND_OFF"):
            assert main.get(str(getattr(wh, control))) == want["MAIN_DIALOG." + control], (control, main)
        # The overwrite question, with the file's path for %s.
        before, _, after = want["TEXT_OVERWRITE"].partition("%s")
        assert len(run.boxes) == 1 and run.boxes[0].startswith(before) and run.boxes[0].endswith(after), run.boxes
        assert "a.txt" in run.boxes[0]
        with open(os.path.join(out, "a.txt")) as f:
            assert f.read() == "new\n"
        # Nothing clipped: every control's text fits its room at this DPI.
        for dialog, part in (("password", lines[:split]), ("main", lines[split:])):
            _, controls = layout(part)
            assert controls, part
            for control, (kind, x, y, w, h, visible, inside, fits, need_w, need_h, room) in controls.items():
                where = "%s, %d DPI, %s dialog, %s %d: " % (code, dpi, dialog, kind, control)
                assert inside == 1, where + "outside its dialog"
                assert fits == 1, where + "the text needs %dx%d, has %dx%d" % (need_w, need_h, room, h)

    def test_start_message_of_a_texts_file_in_the_users_language(self):
        if not have_locale("de_DE.UTF-8"):
            pytest.skip("no de_DE locale on this machine (scripts/setup.sh makes it)")
        src = self.path("src")
        os.makedirs(src)
        with open(os.path.join(src, "a.txt"), "w") as f:
            f.write("a\n")
        with open(self.path("texts.txt"), "w", encoding="utf-8") as f:
            f.write("[de]\nSTART_MESSAGE = Grüße aus Köln: willkommen!\n[ja]\nSTART_MESSAGE = ようこそ\n")
        exe = wh.pack(self.path("setup.exe"), "--from", src, "--start-message", "Welcome!", "--texts",
                      self.path("texts.txt"))
        out = self.path("out")
        run = self.in_locale("de_DE.UTF-8", lambda: wh.run(exe, ["-auto", wh.windows_path(out)]))
        assert run.boxes == ["Grüße aus Köln: willkommen!"]
        assert run.code == 0
        run = self.in_locale("nl_NL.UTF-8", lambda: wh.run(exe, ["-auto", wh.windows_path(self.path("out2"))]))
        assert run.boxes == ["Welcome!"]
