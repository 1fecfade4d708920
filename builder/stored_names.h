// Entry names made plain for the stub, which reads only general-purpose
// bit 11: every other way of naming an entry in a language other than
// English becomes a UTF-8 name with that bit, in the local and the central
// header alike.
#pragma once

#include "builder/zip_archive.h"

namespace kpack::detail {

// Takes the entry's name as the stub will make it, sets bit 11 where the
// name is now UTF-8 and records in the central header's extra field how the
// name was taken. `nameCodePage` 0 keeps unmarked names as stored. Throws,
// naming the entry, for a name that cannot be taken or is too long as UTF-8.
NameSource normaliseName(ZipEntry& e, unsigned nameCodePage);

// How a packaged entry's name was taken, from its central extra field.
void readNaming(const Bytes& centralExtra, NameSource* source, unsigned* codePage);

// Refuses a name of more bytes than the stub takes (SFX_NAME_MAX), in the
// one message for it.
void checkNameLength(const std::string& name);

// Refuses names the stub could not hold or would refuse (the rule is
// format/entry_names.h's), naming the entry and the reason. `utf8`: the
// name is UTF-8 (bit 11), else ANSI, looked at one character a byte.
void checkEntryName(const std::string& name, bool utf8);

// What inspect says of a way of taking a name.
std::string describeNaming(NameSource source, unsigned codePage);

// A stored name as printable text: bytes that are not ASCII as \xNN.
std::string escapedBytes(const std::string& name);

}  // namespace kpack::detail
