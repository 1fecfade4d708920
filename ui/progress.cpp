#include "ui/progress.h"

#include "engine/folders.h"
#include "base/catalog.h"
#include "base/text.h"
#include "ui/meter.h"

void unzippingText(WCHAR* buffer, unsigned size) {
    textFormat(buffer, size, CatalogText(TEXT_UNZIPPING), fileNamePart(sfx.outputPath));
}

// The meter paints the same text itself. The text is made before that test:
// once per file, and the smaller code. A quiet run has no window to show
// anything in.
void showUnzipping() {
    WCHAR status[UNZIPPING_TEXT_BUFFER];
    unzippingText(status, UNZIPPING_TEXT_BUFFER);
    if (sfx.meterShown || !sfx.mainWindow) return;
    SetDlgItemTextW(sfx.mainWindow, ID_STATUS, status);
    InvalidateRect(GetDlgItem(sfx.mainWindow, ID_STATUS), nullptr, FALSE);
}

void showProgress(uint16_t percent) {
    if (!sfx.mainWindow) return;
    if (sfx.meterShown) SendDlgItemMessageW(sfx.mainWindow, ID_METER, METER_SETPOS, percent, 0);
    InvalidateRect(GetDlgItem(sfx.mainWindow, ID_METER), nullptr, FALSE);
    UpdateWindow(sfx.mainWindow);
}
