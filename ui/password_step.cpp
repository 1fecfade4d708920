// The password dialog: asked for before a run while the archive is known to
// hold encrypted entries. The typed password is kept until the process ends,
// so a later run without the dialog decrypts with it, and it is wiped before
// its memory is given back.
#include <string.h>

#include "base/catalog.h"
#include "base/text.h"
#include "ui/main_dialog.h"
#include "format/languages.h"
#include "startup/languages.h"

namespace {

enum {
    // GetDlgItemTextW takes at most one character less than this.
    PASSWORD_READ = SFX_PASSWORD_MAX + 1,
    // The same in the ANSI code page: up to three bytes a character (where
    // that page is UTF-8).
    PASSWORD_BYTES = 3 * SFX_PASSWORD_MAX + 1,
    PASSWORD_UTF8_BYTES = PASSWORD_BYTES,
};

// Wipes and frees the password block and makes the password absent.
void dropPassword() {
    char* password = sfx.password;
    if (!password) return;
    sfx.password = NULL;
    size_t length = 0;
    while (password[length]) ++length;
    // The UTF-8 form follows the ANSI one.
    while (password[length + 1]) ++length;
    wipeBytes(password, length + 1);
    HGLOBAL block = GlobalHandle(password);
    if (!block) return;
    GlobalUnlock(block);
    GlobalFree(block);
}

// OK: an empty field keeps the dialog open; otherwise the typed text
// replaces the password. When no block can be had for it, the password is
// absent and the dialog stays open for another try.
void acceptPassword(HWND dialog) {
    WCHAR typed[PASSWORD_READ];
    typed[0] = 0;
    GetDlgItemTextW(dialog, ID_PASSWORD, typed, PASSWORD_READ);
    typed[PASSWORD_READ - 1] = 0;
    // Traditional keys were made from the archiver's bytes in the ANSI code
    // page; AES keys from UTF-8. Both forms are kept, one after the other.
    char bytes[PASSWORD_BYTES];
    int converted = WideCharToMultiByte(CP_ACP, 0, typed, -1, bytes, PASSWORD_BYTES, NULL, NULL);
    size_t length = converted > 1 ? (size_t)converted - 1 : 0;
    char utf8[PASSWORD_UTF8_BYTES];
    int encoded = length ? WideCharToMultiByte(CP_UTF8, 0, typed, -1, utf8, PASSWORD_UTF8_BYTES, NULL, NULL) : 0;
    wipeBytes(typed, sizeof typed);
    if (encoded <= 1) {
        wipeBytes(bytes, sizeof bytes);
        wipeBytes(utf8, sizeof utf8);
        return;
    }

    dropPassword();
    HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, length + 1 + (size_t)encoded);
    char* password = block ? (char*)GlobalLock(block) : NULL;
    if (password) {
        memcpy(password, bytes, length);
        memcpy(password + length + 1, utf8, (size_t)encoded);
    } else if (block) {
        GlobalFree(block);
    }
    wipeBytes(bytes, sizeof bytes);
    wipeBytes(utf8, sizeof utf8);
    if (!password) return;
    sfx.password = password;
    sfx.passwordUtf8 = password + length + 1;
    EndDialog(dialog, 1);
}

INT_PTR CALLBACK passwordDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        if (sfx.asianFont) SendMessageW(dialog, WM_SETFONT, (WPARAM)sfx.asianFont, TRUE);
        applyLanguage(dialog, SFX_LANG_KEY_PASSWORD);
        centreOnScreen(dialog);
        // The focus goes to the first tab stop, the password field.
        return TRUE;
    case WM_SETFONT:
        // Only the field takes the font for the system's script; the label
        // and the buttons keep the template's.
        if (sfx.asianFont) {
            HWND field = GetDlgItem(dialog, ID_PASSWORD);
            if (field) SendMessageW(field, WM_SETFONT, (WPARAM)sfx.asianFont, TRUE);
        }
        return FALSE;
    case WM_COMMAND:
        if (wParam == ID_PASSWORD_OK) {
            acceptPassword(dialog);
            return TRUE;
        }
        if (wParam == ID_PASSWORD_CANCEL) {
            EndDialog(dialog, 0);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

}  // namespace

bool askPassword(HWND owner) {
    if (!sfx.encrypted) return true;
    // The template is inflated anew for every showing and exists only
    // while the dialog runs.
    unsigned char* dialogTemplate = inflatePasswordTemplate();
    fitTemplate(dialogTemplate, 1);
    INT_PTR result = 0;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, PASSWORD_TEMPLATE_BUFFER);
    void* locked = block ? GlobalLock(block) : NULL;
    if (locked) {
        memcpy(locked, dialogTemplate, PASSWORD_TEMPLATE_BUFFER);
        result = DialogBoxIndirectParamW(sfx.moduleInstance, (LPCDLGTEMPLATEW)locked, owner, passwordDialogProc, 0);
        GlobalUnlock(block);
    }
    if (block) GlobalFree(block);
    LocalFree(dialogTemplate);
    // Cancel, or a template that could not be locked, gives 0. A dialog
    // that could not be made at all gives -1, and the run goes on with the
    // password there is.
    return (BYTE)result != 0;
}

void forgetPassword() {
    dropPassword();
}
