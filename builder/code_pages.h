// Text in Windows code pages and UTF-8: entry names taken from the code
// page an archiver wrote them in, configuration texts stored in UTF-8 or in
// the ANSI code page of the machines that will run the package. On Linux
// through iconv, in kestra-pack.exe through the system's own conversions;
// UTF-8 itself (code page 65001) needs neither.
#pragma once

#include <optional>
#include <string>

namespace kpack::detail {

// Windows' number for UTF-8 as a code page (CP_UTF8).
constexpr unsigned UTF8_CODE_PAGE = 65001;

bool isValidUtf8(const std::string& text);
// A stored name as the characters the stub decodes it to: a valid UTF-8
// name (the entry says so) from UTF-8, any other one character a byte.
std::u32string nameCharacters(const std::string& name, bool utf8);
bool isAscii(const std::string& text);

// Whether this system can convert the code page at all.
bool codePageKnown(unsigned codePage);
// Bytes in `codePage` as UTF-8; nothing when a byte has no meaning there.
std::optional<std::string> codePageToUtf8(const std::string& bytes, unsigned codePage);
// UTF-8 text in `codePage`, never by a look-alike; nothing when a character
// has no place there, with that character (in UTF-8) in `missing`.
std::optional<std::string> utf8ToCodePage(const std::string& text, unsigned codePage, std::string* missing);
// "U+03A9" for the first character of a UTF-8 text.
std::string codePointOf(const std::string& character);
// How messages name a code page: "1252", or "65001 (UTF-8)".
std::string codePageName(unsigned codePage);

}  // namespace kpack::detail
