#include "builder/zip_archive.h"

#include <zlib.h>

#include <algorithm>

#include "builder/aes_encryption.h"
#include "builder/binary.h"
#include "builder/code_pages.h"
#include "builder/stored_names.h"

namespace kpack::detail {
namespace {

constexpr uint64_t LIMIT_32 = ZIP_MARK_32;

std::string inQuotes(const std::string& name) { return "\"" + name + "\""; }

bool hasZip64Extra(const Bytes& extra) {
    size_t p = 0;
    while (p + 4 <= extra.size()) {
        uint16_t id = get16(extra, p + EXTRA_OFF_ID);
        uint16_t length = get16(extra, p + EXTRA_OFF_SIZE);
        if (id == EXTRA_ZIP64) return true;
        p += EXTRA_FIELD_HEADER_SIZE + (size_t)length;
    }
    return false;
}

Bytes slice(const Bytes& bytes, uint64_t offset, uint64_t length) {
    need(bytes, offset, length, "a record");
    return Bytes(bytes.begin() + offset, bytes.begin() + offset + length);
}

// The end record: the last signature whose comment reaches exactly to the
// end of the file.
uint64_t findEndRecord(const Bytes& zip) {
    constexpr uint64_t END = ZIP_END_RECORD_SIZE;
    if (zip.size() >= END) {
        uint64_t lowest = zip.size() >= END + ZIP_MAX_COMMENT ? zip.size() - END - ZIP_MAX_COMMENT : 0;
        for (uint64_t p = zip.size() - END + 1; p-- > lowest;) {
            if (get32(zip, p) == SIG_WORD_END && p + END + endRecordAt(zip, p).commentLength == zip.size()) return p;
        }
    }
    throw Error("not a ZIP archive: no end of central directory record");
}

struct Located {
    ZipEntry entry;
    uint64_t localOffset = 0;
    uint64_t end = 0;  // after the data and any descriptor
};

// The bytes after an entry's data, when its local header announces a
// descriptor: 16 bytes with the signature, or the 12 after it alone.
uint64_t descriptorLength(const Bytes& zip, uint64_t at, const ZipEntry& e) {
    constexpr uint64_t SHORT_DESCRIPTOR = ZIP_DESCRIPTOR_SIZE - ZIP_SIGNATURE_SIZE;
    // `p` is where the signature is or would be.
    auto matches = [&](uint64_t p) {
        if (!fits(zip, p + ZIP_SIGNATURE_SIZE, SHORT_DESCRIPTOR)) return false;
        ZipDescriptor d = descriptorAt(zip, p);
        return d.crc32 == e.crc && d.compressedSize == e.compressedSize && d.uncompressedSize == e.uncompressedSize;
    };
    if (fits(zip, at, ZIP_DESCRIPTOR_SIZE) && get32(zip, at) == SIG_WORD_DESCRIPTOR && matches(at))
        return ZIP_DESCRIPTOR_SIZE;
    if (matches(at - ZIP_SIGNATURE_SIZE)) return SHORT_DESCRIPTOR;
    throw descriptorDisagrees(e.name);
}

Located readEntry(const Bytes& zip, uint64_t& p, uint64_t centralEnd) {
    constexpr uint64_t CENTRAL = ZIP_CENTRAL_HEADER_SIZE, LOCAL = ZIP_LOCAL_HEADER_SIZE;
    if (!fits(zip, p, CENTRAL) || p + CENTRAL > centralEnd || get32(zip, p) != SIG_WORD_CENTRAL)
        throw Error("the central directory is damaged");
    Located at;
    ZipEntry& e = at.entry;
    ZipCentralHeader c = centralHeaderAt(zip, p);
    e.versionMadeBy = c.versionMadeBy;
    e.versionNeeded = c.versionNeeded;
    e.flags = c.generalFlags;
    e.method = c.method;
    e.time = c.modTime;
    e.date = c.modDate;
    e.crc = c.crc32;
    e.compressedSize = c.compressedSize;
    e.uncompressedSize = c.uncompressedSize;
    uint16_t nameLength = c.nameLength;
    uint16_t extraLength = c.extraLength;
    uint16_t commentLength = c.commentLength;
    uint16_t diskStart = c.diskStart;
    e.internalAttributes = c.internalAttributes;
    e.externalAttributes = c.externalAttributes;
    at.localOffset = c.localOffset;
    uint64_t next = p + CENTRAL + nameLength + extraLength + commentLength;
    if (next > centralEnd) throw Error("the central directory is damaged");
    e.name = textAt(zip, p + CENTRAL, nameLength);
    e.centralExtra = slice(zip, p + CENTRAL + nameLength, extraLength);
    e.comment = textAt(zip, p + CENTRAL + nameLength + extraLength, commentLength);
    p = next;

    if (e.compressedSize == LIMIT_32 || e.uncompressedSize == LIMIT_32 || at.localOffset == LIMIT_32 ||
        diskStart == ZIP_MARK_16 || hasZip64Extra(e.centralExtra))
        throw Error("entry " + inQuotes(e.name) + " uses ZIP64 extensions, which the stub cannot read");
    if (diskStart != 0) throw Error("archives spread over several disks are not supported");
    if (e.method == METHOD_AES) {
        std::optional<AesField> aes = readAesField(e.centralExtra);
        if (!aes || !(e.flags & FLAG_ENCRYPTED))
            throw Error("entry " + inQuotes(e.name) +
                        " uses compression method 99 without an AES field the stub can read (AE-1 or AE-2, "
                        "AES-128, -192 or -256, stored or deflated inside)");
        if (e.compressedSize < aesSaltSize(aes->strength) + AES_VERIFIER_SIZE + AES_CODE_SIZE)
            throw Error("entry " + inQuotes(e.name) + " is too short for its AES encryption");
    } else if (e.method != 0 && e.method != 8) {
        throw Error("entry " + inQuotes(e.name) + " uses compression method " + std::to_string(e.method) +
                    "; only stored (0) and deflated (8) can be extracted");
    }
    // A name in some code page is checked once it is known which one.
    if ((e.flags & FLAG_UTF8_NAME) || isAscii(e.name)) checkEntryName(e.name, (e.flags & FLAG_UTF8_NAME) != 0);
    else checkNameLength(e.name);

    uint64_t l = at.localOffset;
    if (!fits(zip, l, LOCAL) || get32(zip, l) != SIG_WORD_LOCAL)
        throw Error("the central directory disagrees with the local headers: no local header for entry " +
                    inQuotes(e.name));
    ZipLocalHeader local = localHeaderAt(zip, l);
    uint16_t localFlags = local.generalFlags;
    uint16_t localNameLength = local.nameLength;
    uint16_t localExtraLength = local.extraLength;
    if (!fits(zip, l + LOCAL, (uint64_t)localNameLength + localExtraLength))
        throw Error("entry " + inQuotes(e.name) + ": its local header runs past the end of the archive");
    e.localExtra = slice(zip, l + LOCAL + localNameLength, localExtraLength);
    if (local.compressedSize == LIMIT_32 || local.uncompressedSize == LIMIT_32 || hasZip64Extra(e.localExtra))
        throw Error("entry " + inQuotes(e.name) + " uses ZIP64 extensions, which the stub cannot read");
    if (const char* what = localDisagreement(local, textAt(zip, l + LOCAL, localNameLength), e))
        throw localHeaderDisagrees(e.name, what);
    e.versionNeeded = local.versionNeeded;
    e.flags = localFlags;
    e.time = local.modTime;
    e.date = local.modDate;
    uint64_t dataStart = l + LOCAL + localNameLength + localExtraLength;
    if (!fits(zip, dataStart, e.compressedSize))
        throw Error("entry " + inQuotes(e.name) + ": its data runs past the end of the archive");
    e.data = std::span<const uint8_t>(zip.data() + dataStart, e.compressedSize);
    at.end = dataStart + e.compressedSize;
    if (e.flags & FLAG_DESCRIPTOR) at.end += descriptorLength(zip, at.end, e);
    return at;
}

}  // namespace

const char* localDisagreement(const ZipLocalHeader& local, const std::string& localName, const ZipEntry& central) {
    if (localName != central.name) return "name";
    if (local.method != central.method) return "method";
    const uint16_t bits = FLAG_ENCRYPTED | FLAG_DESCRIPTOR;
    if ((local.generalFlags & bits) != (central.flags & bits)) return "flags";
    // A streaming writer leaves the local CRC and sizes unknown behind bit 3;
    // the central directory then holds the real values.
    if (!(local.generalFlags & FLAG_DESCRIPTOR)) {
        if (local.crc32 != central.crc) return "CRC-32";
        if (local.compressedSize != central.compressedSize || local.uncompressedSize != central.uncompressedSize)
            return "sizes";
    }
    return nullptr;
}

Error localHeaderDisagrees(const std::string& name, const char* what) {
    return Error("the central directory disagrees with the local header of entry " + inQuotes(name) + " (" + what +
                 ")");
}

Error descriptorDisagrees(const std::string& name) {
    return Error("entry " + inQuotes(name) + ": its data descriptor disagrees with the central directory");
}

ZipLocalHeader localHeaderAt(const Bytes& b, uint64_t at) {
    need(b, at, ZIP_LOCAL_HEADER_SIZE, "a local header");
    ZipLocalHeader h;
    decodeLocalHeader(b.data() + at, &h);
    return h;
}

ZipCentralHeader centralHeaderAt(const Bytes& b, uint64_t at) {
    need(b, at, ZIP_CENTRAL_HEADER_SIZE, "a central directory record");
    ZipCentralHeader h;
    decodeCentralHeader(b.data() + at, &h);
    return h;
}

ZipEndRecord endRecordAt(const Bytes& b, uint64_t at) {
    need(b, at, ZIP_END_RECORD_SIZE, "the end record");
    ZipEndRecord e;
    decodeEndRecord(b.data() + at, &e);
    return e;
}

ZipDescriptor descriptorAt(const Bytes& b, uint64_t at) {
    need(b, at + ZIP_SIGNATURE_SIZE, ZIP_DESCRIPTOR_SIZE - ZIP_SIGNATURE_SIZE, "a data descriptor");
    ZipDescriptor d;
    decodeDescriptor(b.data() + at, &d);
    return d;
}

bool entryUnpacks(uint16_t method, uint32_t crc, uint32_t uncompressedSize, std::span<const uint8_t> data,
                  std::string& problem) {
    uint32_t actualCrc = 0;
    uint64_t size = 0;
    if (method == 0) {
        actualCrc = crc32Of(data.data(), data.size());
        size = data.size();
    } else {
        z_stream stream{};
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
            problem = "cannot start the decompressor";
            return false;
        }
        stream.next_in = const_cast<uint8_t*>(data.data());
        stream.avail_in = (uInt)data.size();
        uint8_t chunk[32768];
        int result = Z_OK;
        // Unpacking stops once past the declared size: the stub would stop there too.
        while (result == Z_OK && size <= uncompressedSize) {
            stream.next_out = chunk;
            stream.avail_out = sizeof chunk;
            result = inflate(&stream, Z_NO_FLUSH);
            size_t produced = sizeof chunk - stream.avail_out;
            actualCrc = crc32Of(chunk, produced, actualCrc);
            size += produced;
            if (result == Z_BUF_ERROR && stream.avail_in == 0) break;
        }
        inflateEnd(&stream);
        if (size > uncompressedSize) {
            problem = "it unpacks to more than the " + std::to_string(uncompressedSize) + " bytes its header says";
            return false;
        }
        if (result != Z_STREAM_END) {
            problem = "its deflated data is damaged";
            return false;
        }
    }
    if (size != uncompressedSize) {
        problem = "it unpacks to " + std::to_string(size) + " bytes, its header says " + std::to_string(uncompressedSize);
        return false;
    }
    if (actualCrc != crc) {
        problem = "its CRC-32 is " + hex32(actualCrc) + ", its header says " + hex32(crc);
        return false;
    }
    return true;
}

ZipArchive readZip(const Bytes& zip) {
    if (zip.size() > LIMIT_32) throw Error("the archive is larger than 4 GiB");
    uint64_t end = findEndRecord(zip);
    if (end >= ZIP64_LOCATOR_SIZE && get32(zip, end - ZIP64_LOCATOR_SIZE) == SIG_WORD_ZIP64_LOCATOR)
        throw Error("ZIP64 archives are not supported: the stub reads 32-bit records only");
    ZipEndRecord record = endRecordAt(zip, end);
    uint16_t disk = record.disk;
    uint16_t centralDisk = record.centralDisk;
    uint16_t onDisk = record.entriesOnDisk;
    uint16_t count = record.entries;
    uint32_t centralSize = record.centralSize;
    uint32_t centralOffset = record.centralOffset;
    if (count == ZIP_MARK_16 || centralSize == LIMIT_32 || centralOffset == LIMIT_32)
        throw Error("ZIP64 archives are not supported: the stub reads 32-bit records only");
    if (disk != 0 || centralDisk != 0 || onDisk != count)
        throw Error("archives spread over several disks are not supported");
    if ((uint64_t)centralOffset + centralSize != end)
        throw Error("the end record does not point at the central directory");

    ZipArchive archive;
    archive.comment = textAt(zip, end + ZIP_END_RECORD_SIZE, record.commentLength);
    std::vector<Located> located;
    uint64_t p = centralOffset;
    for (unsigned i = 0; i < count; ++i) located.push_back(readEntry(zip, p, end));
    if (p != end) throw Error("the central directory holds more records than the end record counts");
    if (located.empty()) throw Error("the archive holds no entries");

    std::stable_sort(located.begin(), located.end(),
                     [](const Located& a, const Located& b) { return a.localOffset < b.localOffset; });
    for (size_t i = 0; i < located.size(); ++i) {
        uint64_t limit = i + 1 < located.size() ? located[i + 1].localOffset : centralOffset;
        if (located[i].end > limit)
            throw Error("the central directory disagrees with the local headers: entry " +
                        inQuotes(located[i].entry.name) + " overlaps the next record");
        archive.entries.push_back(std::move(located[i].entry));
    }
    return archive;
}

namespace {

// Room for a record's fixed part at the end of `b`.
uint8_t* grow(Bytes& b, size_t size) {
    b.resize(b.size() + size);
    return b.data() + b.size() - size;
}

}  // namespace

const uint8_t* findExtraField(const Bytes& extra, uint16_t id, size_t* size) {
    for (size_t at = 0; at + 4 <= extra.size();) {
        unsigned tag = extra[at] | extra[at + 1] << 8, length = extra[at + 2] | extra[at + 3] << 8;
        if (at + 4 + length > extra.size()) return nullptr;
        if (tag == id) {
            *size = length;
            return extra.data() + at + 4;
        }
        at += 4 + length;
    }
    return nullptr;
}

void putLocalHeader(Bytes& b, const ZipEntry& e) {
    ZipLocalHeader h = {};
    h.versionNeeded = e.versionNeeded;
    h.generalFlags = e.flags;
    h.method = e.method;
    h.modTime = e.time;
    h.modDate = e.date;
    h.crc32 = e.crc;
    h.compressedSize = e.compressedSize;
    h.uncompressedSize = e.uncompressedSize;
    h.nameLength = (uint16_t)e.name.size();
    h.extraLength = (uint16_t)e.localExtra.size();
    encodeLocalHeader(h, grow(b, ZIP_LOCAL_HEADER_SIZE));
    putText(b, e.name);
    putBytes(b, e.localExtra.data(), e.localExtra.size());
}

void putDescriptor(Bytes& b, uint32_t crc, uint32_t compressedSize, uint32_t uncompressedSize) {
    encodeDescriptor({crc, compressedSize, uncompressedSize}, grow(b, ZIP_DESCRIPTOR_SIZE));
}

void putCentralHeader(Bytes& b, const ZipEntry& e, uint16_t disk, uint32_t localOffset) {
    ZipCentralHeader h = {};
    h.versionMadeBy = e.versionMadeBy;
    h.versionNeeded = e.versionNeeded;
    h.generalFlags = e.flags;
    h.method = e.method;
    h.modTime = e.time;
    h.modDate = e.date;
    h.crc32 = e.crc;
    h.compressedSize = e.compressedSize;
    h.uncompressedSize = e.uncompressedSize;
    h.nameLength = (uint16_t)e.name.size();
    h.extraLength = (uint16_t)e.centralExtra.size();
    h.commentLength = (uint16_t)e.comment.size();
    h.diskStart = disk;
    h.internalAttributes = e.internalAttributes;
    h.externalAttributes = e.externalAttributes;
    h.localOffset = localOffset;
    encodeCentralHeader(h, grow(b, ZIP_CENTRAL_HEADER_SIZE));
    putText(b, e.name);
    putBytes(b, e.centralExtra.data(), e.centralExtra.size());
    putText(b, e.comment);
}

void putEndRecord(Bytes& b, uint16_t disk, uint16_t entries, uint32_t centralSize, uint32_t centralOffset,
                  const std::string& comment) {
    ZipEndRecord e = {};
    e.disk = disk;
    e.centralDisk = disk;
    e.entriesOnDisk = entries;
    e.entries = entries;
    e.centralSize = centralSize;
    e.centralOffset = centralOffset;
    e.commentLength = (uint16_t)comment.size();
    encodeEndRecord(e, grow(b, ZIP_END_RECORD_SIZE));
    putText(b, comment);
}

namespace {

// The end record counts entries in 16 bits, and ZIP_MARK_16 means ZIP64.
void checkEntryCount(const ZipArchive& archive) {
    if (archive.entries.size() > ZIP_MAX_ENTRIES)
        throw Error("the archive holds too many entries (at most " + std::to_string(ZIP_MAX_ENTRIES) + ")");
}

// An entry's local record: its header, its data and the descriptor that
// its flag announces.
void putLocalRecord(Bytes& b, const ZipEntry& e) {
    putLocalHeader(b, e);
    putBytes(b, e.data.data(), e.data.size());
    if (e.flags & FLAG_DESCRIPTOR) putDescriptor(b, e.crc, e.compressedSize, e.uncompressedSize);
}

// The central directory, from `centralOffset` on `lastDisk`, and the end
// record: entry i's local header lies on disk disks[i] at offsets[i]. Where
// in `b` the end record starts.
size_t putCentralDirectory(Bytes& b, const ZipArchive& archive, const std::vector<uint16_t>& disks,
                           const std::vector<uint32_t>& offsets, uint16_t lastDisk, uint32_t centralOffset) {
    size_t start = b.size();
    for (size_t i = 0; i < archive.entries.size(); ++i) putCentralHeader(b, archive.entries[i], disks[i], offsets[i]);
    size_t end = b.size();
    putEndRecord(b, lastDisk, (uint16_t)archive.entries.size(), (uint32_t)(end - start), centralOffset,
                 archive.comment);
    return end;
}

}  // namespace

WrittenZip writeZip(const ZipArchive& archive, uint64_t base) {
    WrittenZip out;
    Bytes& b = out.bytes;
    auto offsetHere = [&]() {
        uint64_t offset = base + b.size();
        if (offset > LIMIT_32) throw Error("the package would be larger than 4 GiB");
        return (uint32_t)offset;
    };
    checkEntryCount(archive);
    std::vector<uint32_t> localOffsets;
    for (const ZipEntry& e : archive.entries) {
        localOffsets.push_back(offsetHere());
        putLocalRecord(b, e);
    }
    uint32_t centralOffset = offsetHere();
    std::vector<uint16_t> disks(archive.entries.size(), 0);
    out.endRecordOffset = putCentralDirectory(b, archive, disks, localOffsets, 0, centralOffset);
    offsetHere();
    return out;
}

}  // namespace kpack::detail

namespace kpack::detail {
namespace {

// A stretch of the local records: one that must stay on one disk, or entry
// data that may run on to the next. A volume may not begin with a sticky
// stretch (a data descriptor, which the stub skips on the disk its data
// ended on).
struct Stretch {
    uint64_t start = 0;
    uint64_t length = 0;
    bool data = false;
    bool sticky = false;
    std::string what;
    uint64_t end() const { return start + length; }
};

// The largest place in [from, limit] where a volume may end, or `from` when
// there is none further on. With `align`, a place inside entry data must
// put base + place at a multiple of it.
uint64_t lastCut(const std::vector<Stretch>& stretches, uint64_t total, uint64_t from, uint64_t limit,
                 uint64_t base, uint64_t align) {
    uint64_t best = from;
    if (limit >= total) return total;
    for (const Stretch& s : stretches) {
        if (s.start > limit) break;
        if (s.end() <= from) continue;
        if (!s.sticky && s.start >= from) best = std::max(best, s.start);
        if (s.data && s.length > 1) {
            uint64_t inside = std::min(limit, s.end() - 1);
            if (align) {
                uint64_t fileEnd = (base + inside) / align * align;
                if (fileEnd < base) continue;
                inside = fileEnd - base;
            }
            if (inside > s.start && inside >= from) best = std::max(best, inside);
        }
    }
    return best;
}

}  // namespace

std::vector<Bytes> writeSpannedZip(const ZipArchive& archive, const SpanLimits& limits) {
    checkEntryCount(archive);

    // The local records as one stream, with the stretches it is made of.
    Bytes local;
    std::vector<Stretch> stretches;
    auto stretch = [&](uint64_t start, uint64_t end, bool data, bool sticky, std::string what) {
        if (end > start) stretches.push_back({start, end - start, data, sticky, std::move(what)});
    };
    put32(local, SIG_WORD_SPAN_MARKER);
    stretch(0, local.size(), false, false, "the spanning marker");
    std::vector<uint64_t> localAt;
    for (const ZipEntry& e : archive.entries) {
        std::string quoted = "\"" + e.name + "\"";
        uint64_t start = local.size();
        localAt.push_back(start);
        putLocalRecord(local, e);
        // The header goes whole with the encryption header, the data may be
        // cut, the descriptor stays with the end of the data.
        std::optional<AesField> aes = e.method == METHOD_AES ? readAesField(e.localExtra) : std::nullopt;
        size_t opening = aes ? aesSaltSize(aes->strength) + AES_VERIFIER_SIZE : ENCRYPTION_HEADER_SIZE;
        size_t header = (e.flags & FLAG_ENCRYPTED) ? std::min<size_t>(opening, e.data.size()) : 0;
        uint64_t dataStart = start + ZIP_LOCAL_HEADER_SIZE + e.name.size() + e.localExtra.size() + header;
        uint64_t dataEnd = dataStart + e.data.size() - header;
        stretch(start, dataStart, false, false,
                "the local header of entry " + quoted + (header ? " with its encryption header" : ""));
        stretch(dataStart, dataEnd, true, false, "the data of entry " + quoted);
        stretch(dataEnd, local.size(), false, true, "the data descriptor of entry " + quoted);
    }
    uint64_t central = 0;
    for (const ZipEntry& e : archive.entries)
        central += ZIP_CENTRAL_HEADER_SIZE + e.name.size() + e.centralExtra.size() + e.comment.size();
    uint64_t centralAndEnd = central + ZIP_END_RECORD_SIZE + archive.comment.size();

    // Fill each disk as far as it goes.
    std::vector<uint64_t> cuts;  // where each volume's local bytes end
    uint64_t pos = 0;
    for (;;) {
        bool first = cuts.empty();
        uint64_t room = first ? limits.firstRoom : limits.capacity;
        if (local.size() - pos + centralAndEnd <= room) {
            cuts.push_back(local.size());
            break;
        }
        if (cuts.size() + 1 >= limits.maxDisks)
            throw Error("the set would need more than " + std::to_string(limits.maxDisks) + " disks");
        uint64_t cut = lastCut(stretches, local.size(), pos, pos + room, first ? limits.firstBase : 0,
                               first ? limits.firstAlign : 0);
        if (first && cut < 4) throw Error("disk 1 has no room for the start of the archive");
        if (!first && cut == pos) {
            if (pos == local.size())
                throw Error("a disk of this size cannot hold the central directory and end record (" +
                            std::to_string(centralAndEnd) + " bytes), which go whole on the last disk");
            auto at = std::find_if(stretches.begin(), stretches.end(), [&](const Stretch& s) { return s.end() > pos; });
            uint64_t need = at->end() - pos;
            for (auto next = at + 1; next != stretches.end() && next->sticky; ++next) need = next->end() - pos;
            throw Error("a disk of this size cannot hold " + at->what + " (" + std::to_string(need) +
                        " bytes), which is never split across disks");
        }
        cuts.push_back(cut);
        pos = cut;
    }

    // Where each local header lies: its disk and its offset in that disk's file.
    auto diskOf = [&](uint64_t at) {
        size_t disk = 0;
        while (at >= cuts[disk]) ++disk;
        return disk;
    };
    auto volumeStart = [&](size_t disk) { return disk == 0 ? 0 : cuts[disk - 1]; };
    auto fileOffset = [&](size_t disk, uint64_t at) {
        uint64_t offset = (disk == 0 ? limits.firstBase : 0) + at - volumeStart(disk);
        if (offset > LIMIT_32) throw Error("a volume would be larger than 4 GiB");
        return (uint32_t)offset;
    };

    std::vector<Bytes> volumes;
    for (size_t disk = 0; disk < cuts.size(); ++disk)
        volumes.emplace_back(local.begin() + volumeStart(disk), local.begin() + cuts[disk]);
    size_t last = cuts.size() - 1;
    Bytes& b = volumes.back();
    uint32_t centralOffset = fileOffset(last, local.size());
    std::vector<uint16_t> disks;
    std::vector<uint32_t> offsets;
    for (uint64_t at : localAt) {
        size_t disk = diskOf(at);
        disks.push_back((uint16_t)disk);
        offsets.push_back(fileOffset(disk, at));
    }
    putCentralDirectory(b, archive, disks, offsets, (uint16_t)last, centralOffset);
    if ((last == 0 ? limits.firstBase : 0) + b.size() > LIMIT_32) throw Error("a volume would be larger than 4 GiB");
    return volumes;
}

}  // namespace kpack::detail
