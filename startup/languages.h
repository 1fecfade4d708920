// The user's language: the translation a package's languages block gives
// for it, chosen once at start-up, and its texts for the catalogue, the
// dialogs and the maker's configuration texts.
#pragma once

#include "base/sfx_state.h"
#include "format/languages.h"

// The user's UI language with Chinese reduced to its two written forms:
// zh-CN for Simplified (China, Singapore, zh-Hans), zh-TW for Traditional
// (Taiwan, Hong Kong, Macao, zh-Hant).
unsigned normalisedLanguage(unsigned langId);
// How well a language of the block serves: 3 for the code -lang forced
// (compared without regard to case; `forced` empty when none was), else 2
// for the same language and region, 1 for the same primary language (not
// for Chinese, whose forms stay apart), 0 for none.
unsigned languageRank(const WCHAR* code, unsigned langId, unsigned user, const WCHAR* forced);

// Reads the block when the header says there is one, chooses a language
// and keeps its texts; the maker's texts for it replace the start message,
// caption and info text. A block out of its bounds is a damaged package.
void readLanguages();
// Two texts take the same arguments: the same conversions in the same
// order, as the formatter reads them.
bool sameConversions(const WCHAR* a, const WCHAR* b);
// The chosen language's text for `key` (format/languages.h); null when
// there is none.
const WCHAR* languageText(unsigned key);
// Gives the dialog the chosen language's texts for its controls and title
// (keys from `base`).
void applyLanguage(HWND dialog, unsigned base);
// Widens a dialog template across, every control and the dialog by one
// factor: the one the packager found the chosen language's texts to need
// for that dialog (`which`: 0 the main dialog, 1 the password dialog).
// Nothing that stood apart comes to overlap. Nothing changes without a
// chosen language.
void fitTemplate(void* dialogTemplate, unsigned which);
