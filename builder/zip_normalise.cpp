#include "builder/zip_normalise.h"

#include "builder/extended_timestamp.h"

#include <algorithm>
#include <numeric>
#include <optional>

#include "builder/binary.h"
#include "builder/zip_archive.h"

namespace kpack::detail {
namespace {

constexpr uint64_t MARK_32 = ZIP_MARK_32;  // "the value is in the ZIP64 field"
constexpr uint64_t MARK_16 = ZIP_MARK_16;
constexpr uint64_t MAX_ENTRIES = ZIP_MAX_ENTRIES;
constexpr uint64_t END_SIZE = ZIP_END_RECORD_SIZE;
constexpr uint64_t LOCATOR_SIZE = ZIP64_LOCATOR_SIZE;
constexpr uint64_t CENTRAL_SIZE = ZIP_CENTRAL_HEADER_SIZE;
constexpr uint64_t LOCAL_SIZE = ZIP_LOCAL_HEADER_SIZE;
constexpr uint16_t VERSION_ZIP64 = 45;
constexpr uint16_t VERSION_PLAIN = 20;

uint64_t get64(const Bytes& b, uint64_t at) { return get32(b, at) | (uint64_t)get32(b, at + 4) << 32; }
using detail::get64;

std::string inQuotes(const std::string& name) { return "\"" + name + "\""; }

// What the end records say, and where the central directory really lies.
struct End {
    uint64_t at = 0;            // the plain end record
    uint64_t after = 0;         // the end of its comment
    bool zip64 = false;         // a ZIP64 end record and its locator come before it
    uint64_t recordsStart = 0;  // the first end record: the central directory ends here
    uint64_t disk = 0, centralDisk = 0, onDisk = 0, count = 0;
    uint64_t centralSize = 0, centralOffset = 0;
    uint64_t centralStart = 0;  // in the file; above centralOffset by the bytes in front
};

// The end record at `at` with the ZIP64 end record it refers to; none when
// the records do not lead to a central directory.
std::optional<End> readEnd(const Source& zip, uint64_t at) {
    if (!fits(zip, at, END_SIZE) || get32(zip, at) != SIG_WORD_END) return {};
    End e;
    ZipEndRecord record = endRecordAt(zip, at);
    e.at = at;
    e.after = at + END_SIZE + record.commentLength;
    if (e.after > zip.size()) return {};
    e.disk = record.disk;
    e.centralDisk = record.centralDisk;
    e.onDisk = record.entriesOnDisk;
    e.count = record.entries;
    e.centralSize = record.centralSize;
    e.centralOffset = record.centralOffset;
    e.recordsStart = at;
    if (at >= LOCATOR_SIZE && get32(zip, at - LOCATOR_SIZE) == SIG_WORD_ZIP64_LOCATOR) {
        uint64_t locator = at - LOCATOR_SIZE;
        // Right before the locator, or where the locator says when the
        // record carries extensible data and its offsets are the file's.
        uint64_t stored = get64(zip, locator + ZIP64_LOCATOR_OFF_END_RECORD);
        uint64_t z = locator >= ZIP64_END_SIZE ? locator - ZIP64_END_SIZE : 0;
        if (locator < ZIP64_END_SIZE || get32(zip, z) != SIG_WORD_ZIP64_END) {
            if (stored > locator || locator - stored < ZIP64_END_SIZE || get32(zip, stored) != SIG_WORD_ZIP64_END)
                return {};
            z = stored;
        }
        if (get64(zip, z + ZIP64_END_OFF_RECORD_SIZE) != locator - z - ZIP64_END_SIZE_UNCOUNTED) return {};
        e.zip64 = true;
        e.recordsStart = z;
        e.disk = get32(zip, z + ZIP64_END_OFF_DISK);
        e.centralDisk = get32(zip, z + ZIP64_END_OFF_CENTRAL_DISK);
        e.onDisk = get64(zip, z + ZIP64_END_OFF_ENTRIES_ON_DISK);
        e.count = get64(zip, z + ZIP64_END_OFF_ENTRIES);
        e.centralSize = get64(zip, z + ZIP64_END_OFF_CENTRAL_SIZE);
        e.centralOffset = get64(zip, z + ZIP64_END_OFF_CENTRAL_OFFSET);
    }
    if (e.centralSize > e.recordsStart) return {};
    e.centralStart = e.recordsStart - e.centralSize;
    if (e.centralStart < e.centralOffset) return {};
    if (e.count == 0 ? e.centralSize != 0
                     : !fits(zip, e.centralStart, 4) || get32(zip, e.centralStart) != SIG_WORD_CENTRAL)
        return {};
    return e;
}

// The end record as the reader takes it (the last one whose comment reaches
// the end of the file), else the last one that leads to a central directory
// with bytes after it.
std::optional<End> findEnd(const Source& zip) {
    if (zip.size() < END_SIZE) return {};
    uint64_t lowest = zip.size() >= END_SIZE + ZIP_MAX_COMMENT ? zip.size() - END_SIZE - ZIP_MAX_COMMENT : 0;
    for (uint64_t p = zip.size() - END_SIZE + 1; p-- > lowest;)
        if (get32(zip, p) == SIG_WORD_END && p + END_SIZE + endRecordAt(zip, p).commentLength == zip.size())
            return readEnd(zip, p);
    for (uint64_t p = zip.size() - END_SIZE + 1; (p = lastWord(zip, p, SIG_WORD_END)) != NO_WORD;)
        if (std::optional<End> e = readEnd(zip, p)) return e;
    return {};
}

// An extra field split into its ZIP64 field's data and everything else.
struct SplitExtra {
    Bytes others;
    Bytes zip64;
    bool found = false;
};

SplitExtra splitExtra(const Source& source, uint64_t at, uint64_t length) {
    need(source, at, length, "an extra field");
    Bytes zip = bytesAt(source, at, length);
    at = 0;
    SplitExtra s;
    uint64_t p = at, end = at + length;
    const uint64_t head = EXTRA_FIELD_HEADER_SIZE;
    while (p + head <= end) {
        uint16_t id = get16(zip, p + EXTRA_OFF_ID);
        uint64_t size = get16(zip, p + EXTRA_OFF_SIZE);
        if (p + head + size > end) break;
        if (id == EXTRA_ZIP64 && !s.found) {
            s.found = true;
            s.zip64.assign(zip.begin() + p + head, zip.begin() + p + head + size);
        } else {
            s.others.insert(s.others.end(), zip.begin() + p, zip.begin() + p + head + size);
        }
        p += head + size;
    }
    s.others.insert(s.others.end(), zip.begin() + p, zip.begin() + end);
    return s;
}

// Reads a ZIP64 field's values in order, one for each header field that
// holds its mark.
struct Zip64Values {
    const Bytes& data;
    uint64_t used = 0;
    bool complete = true;

    uint64_t take(uint64_t value, uint64_t mark, uint64_t width) {
        if (value != mark) return value;
        if (used + width > data.size()) {
            complete = false;
            return value;
        }
        uint64_t v = width == 8 ? get64(data, used) : get32(data, used);
        used += width;
        return v;
    }
};

struct Item {
    uint64_t central = 0;  // its central record
    uint64_t local = 0;    // its local header, in the file
    uint64_t compressed = 0;
    uint64_t uncompressed = 0;
    std::string name;
    bool zip64 = false;  // a ZIP64 field in either header
};

// The central directory, each record with its local header; none when the
// records do not hold together (the reader says what is wrong).
std::optional<std::vector<Item>> walk(const Source& zip, const End& e, uint64_t shift) {
    std::vector<Item> items;
    items.reserve((size_t)std::min<uint64_t>(e.count, e.centralSize / CENTRAL_SIZE));
    uint64_t p = e.centralStart;
    for (uint64_t i = 0; i < e.count; ++i) {
        if (p + CENTRAL_SIZE > e.recordsStart || get32(zip, p) != SIG_WORD_CENTRAL) return {};
        Item item;
        item.central = p;
        ZipCentralHeader c = centralHeaderAt(zip, p);
        uint64_t nameLength = c.nameLength, extraLength = c.extraLength;
        uint64_t next = p + CENTRAL_SIZE + nameLength + extraLength + c.commentLength;
        if (next > e.recordsStart) return {};
        item.name = textAt(zip, p + CENTRAL_SIZE, nameLength);
        SplitExtra extra = splitExtra(zip, p + CENTRAL_SIZE + nameLength, extraLength);
        Zip64Values values{extra.zip64};
        item.zip64 = extra.found;
        item.uncompressed = values.take(c.uncompressedSize, MARK_32, 8);
        item.compressed = values.take(c.compressedSize, MARK_32, 8);
        uint64_t offset = values.take(c.localOffset, MARK_32, 8);
        uint64_t disk = values.take(c.diskStart, MARK_16, 4);
        if (!values.complete || disk != 0) return {};
        item.local = offset + shift;
        p = next;
        items.push_back(item);
    }
    if (p != e.recordsStart) return {};
    return items;
}

// The bytes after an entry's data when its local header announces a
// descriptor, in the form with 64-bit sizes or the plain one, with or
// without its signature; 0 when neither matches (the reader refuses it).
uint64_t descriptorLength(const Source& zip, uint64_t at, uint32_t crc, const Item& item) {
    // `p` is where the signature is or would be.
    auto matches = [&](uint64_t p, bool wide) {
        uint64_t size = wide ? (uint64_t)DESCRIPTOR64_SIZE : (uint64_t)ZIP_DESCRIPTOR_SIZE;
        if (!fits(zip, p + ZIP_SIGNATURE_SIZE, size - ZIP_SIGNATURE_SIZE)) return false;
        if (get32(zip, p + DESCRIPTOR_OFF_CRC) != crc) return false;
        if (wide)
            return get64(zip, p + DESCRIPTOR_OFF_COMPRESSED) == item.compressed &&
                   get64(zip, p + DESCRIPTOR64_OFF_UNCOMPRESSED) == item.uncompressed;
        ZipDescriptor d = descriptorAt(zip, p);
        return d.compressedSize == item.compressed && d.uncompressedSize == item.uncompressed;
    };
    bool signature = fits(zip, at, ZIP_SIGNATURE_SIZE) && get32(zip, at) == SIG_WORD_DESCRIPTOR;
    for (bool w : {true, false}) {
        if (w && !item.zip64) continue;
        uint64_t size = w ? (uint64_t)DESCRIPTOR64_SIZE : (uint64_t)ZIP_DESCRIPTOR_SIZE;
        if (signature && matches(at, w)) return size;
        if (matches(at - ZIP_SIGNATURE_SIZE, w)) return size - ZIP_SIGNATURE_SIZE;
    }
    return 0;
}

// The archive written anew by the one writer, ZIP64 records only where a
// value needs them: the local records in file order from offset 0, then the
// central directory and the end records. Each entry keeps what the reader
// would take from each header. None when a local header does not hold
// together with its central record well enough to tell; throws the
// reader's refusal when it disagrees.
std::optional<ZipArchive> rebuild(const Source& zip, const End& e, std::vector<Item>& items) {
    std::vector<size_t> order(items.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return items[a].local < items[b].local; });
    ZipArchive archive;
    archive.comment = textAt(zip, e.at + END_SIZE, e.after - e.at - END_SIZE);
    archive.entries.reserve(items.size());
    uint64_t previousEnd = 0;
    for (size_t i : order) {
        Item& item = items[i];
        uint64_t l = item.local;
        if (l < previousEnd)
            throw Error("the central directory disagrees with the local headers: entry " + inQuotes(item.name) +
                        " overlaps the record before it");
        if (!fits(zip, l, LOCAL_SIZE) || get32(zip, l) != SIG_WORD_LOCAL) return {};
        ZipLocalHeader local = localHeaderAt(zip, l);
        if (!fits(zip, l + LOCAL_SIZE, (uint64_t)local.nameLength + local.extraLength)) return {};
        SplitExtra extra = splitExtra(zip, l + LOCAL_SIZE + local.nameLength, local.extraLength);
        item.zip64 = item.zip64 || extra.found;
        // A local ZIP64 field holds both sizes; a short one only the marked.
        uint64_t uncompressed = local.uncompressedSize, compressed = local.compressedSize;
        if (extra.found && extra.zip64.size() >= ZIP64_EXTRA_BOTH_SIZES) {
            if (uncompressed == MARK_32) uncompressed = get64(extra.zip64, ZIP64_EXTRA_OFF_UNCOMPRESSED);
            if (compressed == MARK_32) compressed = get64(extra.zip64, ZIP64_EXTRA_OFF_COMPRESSED);
        } else {
            Zip64Values values{extra.zip64};
            uncompressed = values.take(uncompressed, MARK_32, 8);
            compressed = values.take(compressed, MARK_32, 8);
        }
        // A mark with no value for it: the reader refuses the archive as it is.
        if (!extra.found && (uncompressed == MARK_32 || compressed == MARK_32)) return {};

        ZipCentralHeader c = centralHeaderAt(zip, item.central);
        uint64_t centralName = item.central + CENTRAL_SIZE;
        ZipEntry entry;
        entry.name = std::move(item.name);  // the items are not read again
        entry.versionMadeBy = c.versionMadeBy;
        // The writer raises it again where it writes a ZIP64 field.
        entry.versionNeeded = local.versionNeeded == VERSION_ZIP64 ? VERSION_PLAIN : local.versionNeeded;
        entry.flags = c.generalFlags;
        entry.method = c.method;
        entry.time = local.modTime;
        entry.date = local.modDate;
        entry.crc = c.crc32;
        entry.compressedSize = item.compressed;
        entry.uncompressedSize = item.uncompressed;
        entry.internalAttributes = c.internalAttributes;
        entry.externalAttributes = c.externalAttributes;
        entry.localExtra = extra.others;
        entry.centralExtra = splitExtra(zip, centralName + c.nameLength, c.extraLength).others;
        entry.comment = textAt(zip, centralName + c.nameLength + c.extraLength, c.commentLength);
        if (const char* what =
                localDisagreement(local, uncompressed, compressed, textAt(zip, l + LOCAL_SIZE, local.nameLength), entry))
            throw localHeaderDisagrees(entry.name, what);
        // From here on the entry is as the reader takes it: the local flags.
        entry.flags = local.generalFlags;

        uint64_t data = l + LOCAL_SIZE + local.nameLength + local.extraLength;
        if (!fits(zip, data, item.compressed)) return {};
        entry.dataOffset = data;
        previousEnd = data + item.compressed;
        if (entry.flags & FLAG_DESCRIPTOR) {
            uint64_t length = descriptorLength(zip, previousEnd, c.crc32, item);
            if (length == 0) throw descriptorDisagrees(entry.name);
            previousEnd += length;
        }
        archive.entries.push_back(std::move(entry));
    }
    return archive;
}

}  // namespace

std::vector<std::string> normaliseZip(const std::shared_ptr<const Source>& source, Normalised& out) {
    const Source& zip = *source;
    out = {};
    std::optional<End> found = findEnd(zip);
    if (!found) return {};
    const End& e = *found;
    if (e.disk != 0 || e.centralDisk != 0 || e.onDisk != e.count) return {};  // the reader refuses a split archive
    uint64_t shift = e.centralStart - e.centralOffset;
    std::optional<std::vector<Item>> items = walk(zip, e, shift);
    if (!items) return {};

    uint64_t front = e.centralStart;  // the bytes before the first local header
    bool zip64 = e.zip64;
    for (const Item& item : *items) {
        front = std::min(front, item.local);
        zip64 = zip64 || item.zip64;
    }
    // A local header may hold a ZIP64 field where its central record has none.
    for (const Item& item : *items) {
        uint64_t l = item.local;
        if (!fits(zip, l, LOCAL_SIZE) || get32(zip, l) != SIG_WORD_LOCAL) return {};
        ZipLocalHeader local = localHeaderAt(zip, l);
        if (!fits(zip, l + LOCAL_SIZE, (uint64_t)local.nameLength + local.extraLength)) return {};
        zip64 = zip64 || splitExtra(zip, l + LOCAL_SIZE + local.nameLength, local.extraLength).found;
    }

    std::vector<std::string> notes;
    std::string n = std::to_string(front);
    if (shift != 0)
        notes.push_back("its offsets did not count the " + std::to_string(shift) +
                        " bytes in front of it: offsets shifted (as zip -A does), and the " + n +
                        " bytes before the archive left out");
    else if (front != 0)
        notes.push_back("the " + n + " bytes in front of the archive left out (its offsets already counted them)");
    if (e.after != zip.size())
        notes.push_back("the " + std::to_string(zip.size() - e.after) + " bytes after its end record dropped");

    if (zip64 || shift != 0) {
        std::optional<ZipArchive> plain = rebuild(zip, e, *items);
        if (!plain) return {};
        plain->source = source;
        // Whether the writer still needs ZIP64 anywhere.
        if (zip64) {
            // The central directory starts after the local records.
            uint64_t local = 0;
            bool kept = plain->entries.size() > MAX_ENTRIES;
            for (const ZipEntry& entry : plain->entries) {
                kept = kept || needsZip64(entry);
                local += LOCAL_SIZE + entry.name.size() + entry.localExtra.size() + entry.compressedSize +
                         ((entry.flags & FLAG_DESCRIPTOR) ? ZIP_DESCRIPTOR_SIZE : 0u);
            }
            kept = kept || local >= MARK_32;
            notes.push_back(kept ? "ZIP64 records kept only where a value needs them"
                                 : "ZIP64 records written as plain ones: every size and offset fits in 32 bits");
        }
        out.rebuilt = std::move(*plain);
    } else if (e.after != zip.size()) {
        out.end = e.after;
    }
    return notes;
}

std::vector<std::string> normaliseZip(Bytes& zip) {
    Normalised out;
    std::vector<std::string> notes = normaliseZip(std::make_shared<const Source>(zip), out);
    if (out.rebuilt) zip = writeZip(*out.rebuilt, 0).bytes;
    else if (out.end) zip.resize(out.end);
    return notes;
}

}  // namespace kpack::detail

namespace kpack {

std::vector<std::string> normaliseArchive(Bytes& zip) { return detail::normaliseZip(zip); }

size_t entriesWithOldUnixTimes(const Bytes& zip) {
    size_t count = 0;
    for (detail::ZipEntry e : detail::readZip(zip).entries) count += detail::timeFromOldUnixField(e);
    return count;
}

}  // namespace kpack
