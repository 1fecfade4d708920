// Interim password step until the password dialog is built: never asks, so
// an encrypted entry ends its run with "No password specified".
#include "ui/main_dialog.h"

bool askPassword(HWND owner) {
    return true;
}
