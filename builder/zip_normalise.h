// Archives that other unzippers accept although their records are not laid
// out as the stub reads them: bytes in front of the archive, bytes after its
// end record, and ZIP64 records whose values all fit in 32 bits.
#pragma once

#include <string>
#include <vector>

#include "builder/package_builder.h"

namespace kpack::detail {

// Rewrites `zip` in place as a plain archive and returns one line for each
// thing it did; returns nothing and leaves `zip` alone when there was
// nothing to do, or when the records are too damaged to tell (the reader
// then says what is wrong). Throws when the archive truly needs ZIP64: an
// entry of 4 GiB or more, a record 4 GiB or more into the file, or more
// entries than a plain end record counts.
std::vector<std::string> normaliseZip(Bytes& zip);

}  // namespace kpack::detail
