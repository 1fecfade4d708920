// The languages a package carries: the translations built into kestra-pack
// (resources/lang/, embedded at build time), chosen with --languages, and
// the maker's own texts per language from --texts files. Written as the
// block that format/languages.h describes; read back for inspect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "builder/package_builder.h"

namespace kpack {

// A language file as embedded: its code (the file's name) and its bytes.
struct EmbeddedLanguage {
    const char* code;
    const char* text;
    size_t size;
};
extern const EmbeddedLanguage EMBEDDED_LANGUAGES[];
extern const size_t EMBEDDED_LANGUAGE_COUNT;
// The dialog templates' sources ("main", "password"), in the form of
// resources/main_dialog.dlg.
extern const EmbeddedLanguage EMBEDDED_DIALOGS[];

// A catalogue text's name and index, as resources/catalog.txt numbers them.
struct CatalogKey {
    const char* name;
    unsigned index;
};
extern const CatalogKey CATALOG_KEYS[];
extern const size_t CATALOG_KEY_COUNT;

// The codes of the built-in translations, English left out: "de", "es", ...
std::vector<std::string> builtInLanguages();

// The block's key of a text name (TEXT_OVERWRITE, MAIN_DIALOG.ID_UNZIP,
// PASSWORD_DIALOG.TITLE, START_MESSAGE, CAPTION, INFO); -1 for none.
int languageKey(const std::string& name);
std::string languageKeyName(unsigned key);

// The Windows language identifier the stub matches a code against: the
// primary language alone for "de", language and region for "pt-BR".
// Throws for a code it does not know.
uint16_t languageId(const std::string& code);

// A text's widest line in dialog units, estimated on the safe side: the
// dialog font's average letter is 4 units wide; an ASCII character is
// taken as 4.5, any other below U+1100 as 5, a character of the CJK
// scripts (from U+1100) as 10. The & of an access key takes no room.
unsigned textWidthEstimate(const std::string& utf8);
// How much a dialog ("main" or "password") must widen, in 1/1024, for
// texts by key (its controls' numbers): the factor that gives every
// control its text's estimated width plus room for a check box's box and
// gap (14 units) or a button's edges (8). 1024 when all fit.
unsigned dialogWidening(const std::string& dialog, const std::map<unsigned, std::string>& texts);

struct LanguagesBlock {
    Bytes bytes;           // empty: English alone, no block
    bool caption = false;  // a language gives its own caption
};

// The block for `options.languages` and `options.textsFiles`. Throws for
// an unknown language, and for a maker's text with an unknown key, a
// placeholder that differs from the English text's, or over its limit.
LanguagesBlock languagesBlock(const Options& options);

// Reads the block at `data` (room: the bytes up to archiveOffset); throws
// Error when it is damaged, as the stub would find it.
std::vector<InspectedLanguage> readLanguagesBlock(const uint8_t* data, uint64_t room, uint32_t* packedSize = nullptr);

}  // namespace kpack
