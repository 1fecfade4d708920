// Interim versions until program starting is built: nothing is started and
// the user is told so with the same texts the finished code shows on failure.
#include "ui/commands.h"

#include "startup/catalog.h"
#include "startup/text.h"

namespace {
}

int launchCommand(const char* command, const char* arguments, bool openMode) {
    textFormat(sfx.messageBuffer, MESSAGE_BUFFER, CatalogText(TEXT_COMMAND_FAILED), 0, command);
    MessageBoxA(sfx.mainWindow, sfx.messageBuffer, kTitle, MB_OK);
    return 0;
}

bool handOff() {
    MessageBoxA(sfx.mainWindow, CatalogText(TEXT_ARCHIVER_MISSING), kTitle, MB_OK);
    return false;
}
