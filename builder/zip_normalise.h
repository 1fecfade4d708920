// Archives that other unzippers accept although their records are not laid
// out as the stub reads them: bytes in front of the archive, bytes after its
// end record, and ZIP64 records whose values all fit in 32 bits.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "builder/zip_archive.h"

namespace kpack::detail {

// What the archive in a source becomes.
struct Normalised {
    std::optional<ZipArchive> rebuilt;  // written anew (its data in the source), ZIP64 only where needed
    uint64_t end = 0;                   // else, non-zero: the archive ends here, bytes after it dropped
};

// Returns one line for each thing done to the archive in `zip`, and in
// `out` what it becomes; nothing, and `out` empty, when there was nothing
// to do or when the records are too damaged to tell (the reader then says
// what is wrong).
std::vector<std::string> normaliseZip(const std::shared_ptr<const Source>& zip, Normalised& out);
// Rewrites `zip` in place as normaliseZip says.
std::vector<std::string> normaliseZip(Bytes& zip);

}  // namespace kpack::detail
