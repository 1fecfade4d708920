// Entry names that Windows takes as one file or folder: its file systems
// keep the case of a name but do not tell it apart, and the file calls drop
// trailing dots and blanks from every part of a path. An archive that holds
// two such names would unzip one entry over the other, or fail to make a
// folder where a file already is.
#pragma once

#include <vector>

#include "builder/zip_archive.h"

namespace kpack::detail {

// The uppercase form Windows compares a name's character by; characters
// without one are their own.
char32_t windowsUppercase(char32_t c);

// Refuses the first two entries, in archive order, whose names Windows
// takes as one: the same name, a file and a folder of the same name, or a
// file in the place of a folder that another entry lies in. The message
// names both entries as they are stored. Names are final: UTF-8 where bit
// 11 is set, else bytes of which only ASCII letters are compared without
// case (the unzipping machine's code page is not known).
void refuseCollidingNames(const std::vector<ZipEntry>& entries);

}  // namespace kpack::detail
