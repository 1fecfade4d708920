// The user's language, from the package's languages block.
#include "startup/languages.h"

#include "base/catalog.h"
#include "base/system_calls.h"
#include "base/text.h"
#include "engine/inflate_adapter.h"
#include "format/languages.h"
#include "resources/resources.h"
#include "ui/message_boxes.h"

// Reached through a register: these functions touch many of the record's
// fields (see sfxAddress).
// #define sfx (*sfxAddress())

namespace {

const unsigned kLangChinese = 0x04;
const unsigned kSimplifiedChinese = 0x0804;
const unsigned kTraditionalChinese = 0x0404;

typedef unsigned short(WINAPI* UiLanguageFn)();

unsigned userLanguage() {
    UiLanguageFn uiLanguage = (UiLanguageFn)(void*)systemFunction(kKernelLibrary, "GetUserDefaultUILanguage");
    return uiLanguage ? normalisedLanguage(uiLanguage()) : 0;
}

WCHAR upperAscii(WCHAR c) {
    return c >= 'a' && c <= 'z' ? (WCHAR)(c - 32) : c;
}

// The letter of the next conversion from `*text` on, as the formatter
// reads it (after %, a zero, a width and "l"), and the position after it;
// 0 at the end.
WCHAR nextConversion(const WCHAR** text) {
    const WCHAR* p = *text;
    while (*p && *p != '%') ++p;
    if (*p) do ++p; while ((*p >= '0' && *p <= '9') || *p == 'l');
    *text = *p ? p + 1 : p;
    return *p;
}

}  // namespace

bool sameConversions(const WCHAR* a, const WCHAR* b) {
    for (;;) {
        WCHAR letter = nextConversion(&a);
        if (letter != nextConversion(&b)) return false;
        if (!letter) return true;
    }
}

namespace {

// The maker's text for configuration text `index` into `buffer`, cut to
// its size.
void takeMakerText(unsigned index, WCHAR* buffer, unsigned size) {
    const WCHAR* text = languageText((unsigned)SFX_LANG_KEY_MAKER + index);
    if (text) textCopy(buffer, size, text);
}

// A template's string or ordinal field: the position after it.
WORD* skipField(WORD* p) {
    if (*p == 0xFFFF) return p + 2;
    while (*p++) continue;
    return p;
}

}  // namespace

unsigned normalisedLanguage(unsigned langId) {
    if ((langId & 0x3FF) != kLangChinese) return langId;
    unsigned region = langId >> 10;
    // SUBLANG_CHINESE_SIMPLIFIED, SUBLANG_CHINESE_SINGAPORE, and 0 for zh-Hans.
    return region == 2 || region == 4 || region == 0 ? kSimplifiedChinese : kTraditionalChinese;
}

unsigned languageRank(const WCHAR* code, unsigned langId, unsigned user, const WCHAR* forced) {
    if (*forced) {
        while (*code && upperAscii(*code) == upperAscii(*forced)) ++code, ++forced;
        return *code || *forced ? 0 : 3;
    }
    if (langId == user) return 2;
    unsigned primary = user & 0x3FF;
    return (langId & 0x3FF) == primary && primary != kLangChinese;
}

void readLanguages() {
    const SfxHeader& h = sfx.header;
    // The record follows the texts, where readConfigBlock's read has left
    // the file; it has checked that they end at or before archiveOffset.
    // Without a configuration block there is no record to read.
    if (!(h.flags & SFX_LANGUAGES) || !h.configOffset) return;
    uint32_t at = h.configOffset + h.configLength;
    unsigned char head[SFX_LANG_RECORD_SIZE];
    SfxLanguagesRecord record;
    if (_lread(sfx.archiveFile, head, SFX_LANG_RECORD_SIZE) != SFX_LANG_RECORD_SIZE ||
        !decodeLanguagesRecord(head, h.archiveOffset - at, &record))
        headerCorrupt();
    // One block: the packed data read behind the room for the unpacked,
    // which the decoder fills from the start. A stream that runs on writes
    // at most one byte more, over input it has read.
    unsigned char* data = (unsigned char*)LocalAlloc(LPTR, record.unpackedSize + record.packedSize + 2);
    sfx.languageBlock = data;
    if (!data) headerCorrupt();
    unsigned char* packed = data + record.unpackedSize + 1;
    if (_lread(sfx.archiveFile, packed, record.packedSize) != record.packedSize ||
        !inflateMemory(packed, record.packedSize, data, record.unpackedSize + 1) ||
        sfx.outputCursor != data + record.unpackedSize)
        headerCorrupt();

    // Every language must end inside the data; the first of the best rank
    // is taken, and its texts are used where they lie.
    unsigned user = userLanguage();
    uint32_t units = record.unpackedSize / 2, next = 0;
    WCHAR* chosen = NULL;
    unsigned best = 0;
    for (unsigned i = 0; i < record.count; ++i) {
        SfxLanguage l;
        if (!sfxReadLanguage(data, units, next, &l)) headerCorrupt();
        WCHAR* language = (WCHAR*)data;
        unsigned rank = languageRank(language + l.code, l.langId, user, sfx.languageOption);
        if (rank > best) {
            best = rank;
            chosen = language + l.texts;
            sfx.dialogWidening[0] = language[l.widening];
            sfx.dialogWidening[1] = language[l.widening + 1];
        }
        next = l.end;
    }
    if (!chosen) return;
    sfx.languageTexts = chosen;
    takeMakerText(SFX_TEXT_INFO, sfx.infoText, INFO_BUFFER);
    // The packager sets SFX_CUSTOM_CAPTION when a language gives a caption.
    takeMakerText(SFX_TEXT_CAPTION, sfx.captionText, CAPTION_BUFFER);
    if (languageText((unsigned)SFX_LANG_KEY_MAKER + SFX_TEXT_START_MESSAGE)) {
        if (!sfx.startMessage) sfx.startMessage = (WCHAR*)LocalAlloc(LPTR, START_MESSAGE_BUFFER * sizeof(WCHAR));
        if (!sfx.startMessage) headerCorrupt();
        takeMakerText(SFX_TEXT_START_MESSAGE, sfx.startMessage, START_MESSAGE_BUFFER);
    }
}

const WCHAR* languageText(unsigned key) {
    const WCHAR* p = sfx.languageTexts;
    if (!p) return NULL;
    for (; *p != SFX_LANG_END; p += textLength(p + 1) + 2)
        if ((*p & SFX_LANG_KEY_MASK) == key) return p + 1;
    return NULL;
}

void applyLanguage(HWND dialog, unsigned base) {
    const WCHAR* p = sfx.languageTexts;
    if (!p) return;
    for (; *p != SFX_LANG_END; p += textLength(p + 1) + 2) {
        unsigned id = (*p & SFX_LANG_KEY_MASK) - base;
        if (id >= SFX_LANG_KEY_MAIN) continue;
        SetWindowTextW(id ? GetDlgItem(dialog, (int)id) : dialog, p + 1);
    }
}

void fitTemplate(void* dialogTemplate, unsigned which) {
    if (!sfx.languageTexts) return;
    unsigned scale = sfx.dialogWidening[which];
    WORD* t = (WORD*)dialogTemplate;
    t[7] = (WORD)(t[7] * scale / SFX_LANG_SCALE_ONE);
    // Past the fixed part, the menu, the class, the title, the point size
    // and the face.
    WORD* item = skipField(skipField(skipField(skipField(t + 9)) + 1));
    for (unsigned i = 0; i < t[4]; ++i) {
        item = (WORD*)(((uintptr_t)item + 3) & ~(uintptr_t)3);
        item[4] = (WORD)(item[4] * scale / SFX_LANG_SCALE_ONE);
        item[6] = (WORD)(item[6] * scale / SFX_LANG_SCALE_ONE);
        // The class, the title and the creation data's length (our
        // templates carry none).
        item = skipField(skipField(item + 9)) + 1;
    }
}
