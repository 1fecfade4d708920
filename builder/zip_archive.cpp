/*
 * Reads a ZIP archive from a Source into a ZipArchive whose entries are in file order, and writes
 * archives back, either as one stream or split into volumes by SpannedZip. readZip finds the end
 * record, walks the central directory with readEntry, and checks each record against its local
 * header and any data descriptor. It then sorts the entries' places to check for overlap and
 * reorders the entries in place. The writers rebuild every header from ZipEntry, adding ZIP64
 * fields where values reach the 32-bit mark, and copy entry data from the archive's source.
 * SpannedZip measures the local records as one stream, then picks where each disk ends.
 */
#include "builder/zip_archive.h"

#include <zlib.h>

#include <algorithm>
#include <functional>

#include "builder/aes_encryption.h"
#include "builder/binary.h"
#include "builder/byte_stream.h"
#include "builder/code_pages.h"
#include "builder/stored_names.h"

namespace kpack::detail {
namespace {

// A 32-bit field holding this value means the real value is in the ZIP64 field. The writers send
// any value this large or larger there.
constexpr uint64_t LIMIT_32 = ZIP_MARK_32;

std::string inQuotes(const std::string& name) { return "\"" + name + "\""; }

// Little-endian: the low word comes first, at `at`.
uint64_t get64(const Bytes& b, uint64_t at) { return get32(b, at) | (uint64_t)get32(b, at + 4) << 32; }

// An extra field without its ZIP64 field, whose data goes to `zip64`.
Bytes withoutZip64(const Bytes& extra, Bytes& zip64, bool& found) {
    Bytes others;
    size_t p = 0;
    while (p + EXTRA_FIELD_HEADER_SIZE <= extra.size()) {
        uint16_t id = get16(extra, p + EXTRA_OFF_ID);
        size_t length = get16(extra, p + EXTRA_OFF_SIZE);
        size_t next = p + EXTRA_FIELD_HEADER_SIZE + length;
        // A field whose length runs past the block ends the walk. The insert after the loop keeps
        // those trailing bytes unchanged.
        if (next > extra.size()) break;
        // Only the first ZIP64 field is taken out; any later one stays among the other fields.
        if (id == EXTRA_ZIP64 && !found) {
            found = true;
            zip64.assign(extra.begin() + (long)(p + EXTRA_FIELD_HEADER_SIZE), extra.begin() + (long)next);
        } else {
            others.insert(others.end(), extra.begin() + (long)p, extra.begin() + (long)next);
        }
        p = next;
    }
    others.insert(others.end(), extra.begin() + (long)p, extra.end());
    return others;
}

// Takes a ZIP64 field's values in order, one for each header field that
// holds its mark; throws when the field has none left for a mark.
struct Zip64Reader {
    const Bytes& data;
    const std::string& name;
    size_t used = 0;
    uint64_t take(uint64_t value, uint64_t mark, unsigned width) {
        // Only a field holding its mark consumes bytes. For example, with compressed size
        // 0xFFFFFFFF and uncompressed size 100, only the compressed size takes 8 bytes, starting
        // at offset 0.
        if (value != mark) return value;
        if (used + width > data.size())
            throw Error("entry \"" + name + "\": a size or offset is marked as in the ZIP64 field, which lacks it");
        uint64_t v = width == 8 ? get64(data, used) : get32(data, used);
        used += width;
        return v;
    }
};

Bytes slice(const Source& bytes, uint64_t offset, uint64_t length) { return bytesAt(bytes, offset, length); }

// The end record: the last signature whose comment reaches exactly to the
// end of the file.
uint64_t findEndRecord(const Source& zip) {
    constexpr uint64_t END = ZIP_END_RECORD_SIZE;
    if (zip.size() >= END) {
        // The comment has at most ZIP_MAX_COMMENT bytes, so the record cannot start further from
        // the end than that plus its fixed size.
        uint64_t lowest = zip.size() >= END + ZIP_MAX_COMMENT ? zip.size() - END - ZIP_MAX_COMMENT : 0;
        // Scans backward, starting from the last place the fixed record fits. The first signature
        // whose comment length reaches exactly to the end of the file wins.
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
uint64_t descriptorLength(const Source& zip, uint64_t at, const ZipEntry& e, bool wide) {
    // The form without a signature: CRC and the two 32-bit sizes.
    constexpr uint64_t SHORT_DESCRIPTOR = ZIP_DESCRIPTOR_SIZE - ZIP_SIGNATURE_SIZE;
    // `p` is where the signature is or would be.
    auto matches = [&](uint64_t p) {
        if (!fits(zip, p + ZIP_SIGNATURE_SIZE, SHORT_DESCRIPTOR)) return false;
        ZipDescriptor d = descriptorAt(zip, p);
        return d.crc32 == e.crc && d.compressedSize == e.compressedSize && d.uncompressedSize == e.uncompressedSize;
    };
    // After a ZIP64 local header the sizes take 64 bits each.
    auto matchesWide = [&](uint64_t p) {
        if (!fits(zip, p + ZIP_SIGNATURE_SIZE, (uint64_t)DESCRIPTOR64_SIZE - ZIP_SIGNATURE_SIZE)) return false;
        return get32(zip, p + DESCRIPTOR_OFF_CRC) == e.crc && get64(zip, p + DESCRIPTOR_OFF_COMPRESSED) == e.compressedSize &&
               get64(zip, p + DESCRIPTOR64_OFF_UNCOMPRESSED) == e.uncompressedSize;
    };
    // A signed descriptor is tried first at `at`. For the unsigned form, the matchers are given
    // `at - 4`, because they read their fields from 4 bytes past where a signature would be.
    bool signature = fits(zip, at, ZIP_SIGNATURE_SIZE) && get32(zip, at) == SIG_WORD_DESCRIPTOR;
    // The 64-bit forms are tried only when a header of this entry used ZIP64. The 32-bit forms are
    // tried after them in every case.
    if (wide) {
        if (signature && matchesWide(at)) return DESCRIPTOR64_SIZE;
        if (matchesWide(at - ZIP_SIGNATURE_SIZE)) return (uint64_t)DESCRIPTOR64_SIZE - ZIP_SIGNATURE_SIZE;
    }
    if (signature && matches(at)) return ZIP_DESCRIPTOR_SIZE;
    if (matches(at - ZIP_SIGNATURE_SIZE)) return SHORT_DESCRIPTOR;
    // A descriptor that matches in none of the forms makes the archive unreadable.
    throw descriptorDisagrees(e.name);
}

Located readEntry(const Source& zip, uint64_t& p, uint64_t centralEnd) {
    constexpr uint64_t CENTRAL = ZIP_CENTRAL_HEADER_SIZE, LOCAL = ZIP_LOCAL_HEADER_SIZE;
    // The fixed record must lie wholly before the end of the directory, not merely inside the
    // file.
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
    // A record whose name, extra field or comment runs past the directory's end is refused.
    if (next > centralEnd) throw Error("the central directory is damaged");
    e.name = textAt(zip, p + CENTRAL, nameLength);
    Bytes zip64;
    bool centralZip64 = false;
    // The kept extra field holds no ZIP64 field. putCentralHeader builds a fresh one from the
    // sizes and offset when it writes the record.
    e.centralExtra = withoutZip64(slice(zip, p + CENTRAL + nameLength, extraLength), zip64, centralZip64);
    e.comment = textAt(zip, p + CENTRAL + nameLength + extraLength, commentLength);
    p = next;

    // The values that do not fit their fields are in the ZIP64 field, in order.
    Zip64Reader central{zip64, e.name};
    // The order is uncompressed size, compressed size, local offset, disk. Each value is taken
    // from the ZIP64 field only when its own field holds the mark.
    e.uncompressedSize = central.take(e.uncompressedSize, LIMIT_32, 8);
    e.compressedSize = central.take(e.compressedSize, LIMIT_32, 8);
    at.localOffset = central.take(at.localOffset, LIMIT_32, 8);
    // The disk number is 16 bits here, with a 4-byte ZIP64 value, and any disk but 0 is refused.
    uint64_t disk = central.take(diskStart, ZIP_MARK_16, 4);
    if (disk != 0) throw Error("archives spread over several disks are not supported");
    if (e.method == METHOD_AES) {
        std::optional<AesField> aes = readAesField(e.centralExtra);
        if (!aes || !(e.flags & FLAG_ENCRYPTED))
            throw Error("entry " + inQuotes(e.name) +
                        " uses compression method 99 without an AES field the stub can read (AE-1 or AE-2, "
                        "AES-128, -192 or -256, stored or deflated inside)");
        // An AES entry's data must hold at least the salt, the password verifier and the
        // authentication code.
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
    // The local header must lie where the central record points and must carry its signature.
    if (!fits(zip, l, LOCAL) || get32(zip, l) != SIG_WORD_LOCAL)
        throw Error("the central directory disagrees with the local headers: no local header for entry " +
                    inQuotes(e.name));
    ZipLocalHeader local = localHeaderAt(zip, l);
    uint16_t localFlags = local.generalFlags;
    uint16_t localNameLength = local.nameLength;
    uint16_t localExtraLength = local.extraLength;
    if (!fits(zip, l + LOCAL, (uint64_t)localNameLength + localExtraLength))
        throw Error("entry " + inQuotes(e.name) + ": its local header runs past the end of the archive");
    Bytes localZip64;
    bool wide = false;
    e.localExtra = withoutZip64(slice(zip, l + LOCAL + localNameLength, localExtraLength), localZip64, wide);
    // A local ZIP64 field holds both sizes; a short one only the marked.
    uint64_t localUncompressed = local.uncompressedSize, localCompressed = local.compressedSize;
    if (wide && localZip64.size() >= ZIP64_EXTRA_BOTH_SIZES) {
        if (localUncompressed == LIMIT_32) localUncompressed = get64(localZip64, ZIP64_EXTRA_OFF_UNCOMPRESSED);
        if (localCompressed == LIMIT_32) localCompressed = get64(localZip64, ZIP64_EXTRA_OFF_COMPRESSED);
    } else {
        Zip64Reader values{localZip64, e.name};
        localUncompressed = values.take(localUncompressed, LIMIT_32, 8);
        localCompressed = values.take(localCompressed, LIMIT_32, 8);
    }
    // On a mismatch, localDisagreement names the first field that differs, and the error carries
    // that name.
    if (const char* what = localDisagreement(local, localUncompressed, localCompressed,
                                             textAt(zip, l + LOCAL, localNameLength), e))
        throw localHeaderDisagrees(e.name, what);
    // From here the local header's version, flags and time replace the central ones. The name,
    // method, and encryption and descriptor bits were just found equal.
    e.versionNeeded = local.versionNeeded;
    e.flags = localFlags;
    e.time = local.modTime;
    e.date = local.modDate;
    // Data begins right after the local name and extra field.
    uint64_t dataStart = l + LOCAL + localNameLength + localExtraLength;
    if (!fits(zip, dataStart, e.compressedSize))
        throw Error("entry " + inQuotes(e.name) + ": its data runs past the end of the archive");
    e.dataOffset = dataStart;
    at.end = dataStart + e.compressedSize;
    // With either header in ZIP64, the 64-bit descriptor forms are tried too.
    if (e.flags & FLAG_DESCRIPTOR) at.end += descriptorLength(zip, at.end, e, wide || centralZip64);
    return at;
}

}  // namespace

const char* localDisagreement(const ZipLocalHeader& local, uint64_t uncompressedSize, uint64_t compressedSize,
                              const std::string& localName, const ZipEntry& central) {
    if (localName != central.name) return "name";
    if (local.method != central.method) return "method";
    // Only the encryption and descriptor bits must agree; other flag bits may differ between the
    // two headers.
    const uint16_t bits = FLAG_ENCRYPTED | FLAG_DESCRIPTOR;
    if ((local.generalFlags & bits) != (central.flags & bits)) return "flags";
    // A streaming writer leaves the local CRC and sizes unknown behind bit 3;
    // the central directory then holds the real values.
    if (!(local.generalFlags & FLAG_DESCRIPTOR)) {
        if (local.crc32 != central.crc) return "CRC-32";
        if (compressedSize != central.compressedSize || uncompressedSize != central.uncompressedSize) return "sizes";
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

ZipLocalHeader localHeaderAt(const Source& b, uint64_t at) {
    need(b, at, ZIP_LOCAL_HEADER_SIZE, "a local header");
    ZipLocalHeader h;
    uint8_t record[ZIP_LOCAL_HEADER_SIZE];
    b.read(at, record, sizeof record);
    decodeLocalHeader(record, &h);
    return h;
}

ZipCentralHeader centralHeaderAt(const Source& b, uint64_t at) {
    need(b, at, ZIP_CENTRAL_HEADER_SIZE, "a central directory record");
    ZipCentralHeader h;
    uint8_t record[ZIP_CENTRAL_HEADER_SIZE];
    b.read(at, record, sizeof record);
    decodeCentralHeader(record, &h);
    return h;
}

ZipEndRecord endRecordAt(const Source& b, uint64_t at) {
    need(b, at, ZIP_END_RECORD_SIZE, "the end record");
    ZipEndRecord e;
    uint8_t record[ZIP_END_RECORD_SIZE];
    b.read(at, record, sizeof record);
    decodeEndRecord(record, &e);
    return e;
}

ZipDescriptor descriptorAt(const Source& b, uint64_t at) {
    // The signature's bytes are not read. `at` may therefore sit 4 bytes before an unsigned
    // descriptor, which is how descriptorLength uses it.
    need(b, at + ZIP_SIGNATURE_SIZE, ZIP_DESCRIPTOR_SIZE - ZIP_SIGNATURE_SIZE, "a data descriptor");
    ZipDescriptor d;
    uint8_t record[ZIP_DESCRIPTOR_SIZE];
    b.read(at + ZIP_SIGNATURE_SIZE, record + ZIP_SIGNATURE_SIZE, ZIP_DESCRIPTOR_SIZE - ZIP_SIGNATURE_SIZE);
    decodeDescriptor(record, &d);
    return d;
}

bool entryUnpacks(uint16_t method, uint32_t crc, uint64_t uncompressedSize, const Source& source, uint64_t offset,
                  uint64_t compressedSize, std::string& problem) {
    uint32_t actualCrc = 0;
    uint64_t size = 0;
    // The buffer is no larger than the data or DATA_BLOCK, and is empty for empty data.
    std::vector<uint8_t> block((size_t)std::min<uint64_t>(compressedSize, DATA_BLOCK));
    // For stored data, the CRC is taken over the raw bytes, and the unpacked size is the
    // compressed size.
    if (method == 0) {
        for (uint64_t at = 0; at < compressedSize;) {
            size_t n = (size_t)std::min<uint64_t>(compressedSize - at, block.size());
            source.read(offset + at, block.data(), n);
            actualCrc = crc32Of(block.data(), n, actualCrc);
            at += n;
        }
        size = compressedSize;
    } else {
        z_stream stream{};
        // Negative window bits mean raw deflate with no zlib header, which is how ZIP entries hold
        // deflated data.
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
            problem = "cannot start the decompressor";
            return false;
        }
        uint64_t read = 0;
        std::vector<uint8_t> chunk(256 * 1024);
        int result = Z_OK;
        // Unpacking stops once past the declared size: the stub would stop there too.
        while (result == Z_OK && size <= uncompressedSize) {
            // Input is refilled one block at a time, only once zlib has used up the last one.
            if (stream.avail_in == 0 && read < compressedSize) {
                size_t n = (size_t)std::min<uint64_t>(compressedSize - read, block.size());
                source.read(offset + read, block.data(), n);
                stream.next_in = block.data();
                stream.avail_in = (uInt)n;
                read += n;
            }
            stream.next_out = chunk.data();
            stream.avail_out = (uInt)chunk.size();
            result = inflate(&stream, Z_NO_FLUSH);
            size_t produced = chunk.size() - stream.avail_out;
            actualCrc = crc32Of(chunk.data(), produced, actualCrc);
            size += produced;
            // Z_BUF_ERROR with all input given and used up means the stream ended without its end
            // marker. The loop leaves `result` as it is, so the damaged-data message follows.
            if (result == Z_BUF_ERROR && stream.avail_in == 0 && read == compressedSize) break;
            // Otherwise Z_BUF_ERROR only means no progress this round, so the loop goes on and
            // feeds more input.
            if (result == Z_BUF_ERROR) result = Z_OK;
        }
        inflateEnd(&stream);
        // This check comes before the damage check. A header of 100 bytes whose data inflates past
        // that is reported as too large, even though the loop stopped before the stream's end.
        if (size > uncompressedSize) {
            problem = "it unpacks to more than the " + std::to_string(uncompressedSize) + " bytes its header says";
            return false;
        }
        if (result != Z_STREAM_END) {
            problem = "its deflated data is damaged";
            return false;
        }
    }
    // This also catches a stored entry whose two sizes differ, and a deflate stream that ended
    // below its declared size.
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

ZipArchive readZip(std::shared_ptr<const Source> source) {
    const Source& zip = *source;
    uint64_t end = findEndRecord(zip);
    ZipEndRecord record = endRecordAt(zip, end);
    uint64_t disk = record.disk;
    uint64_t centralDisk = record.centralDisk;
    uint64_t onDisk = record.entriesOnDisk;
    uint64_t count = record.entries;
    uint64_t centralSize = record.centralSize;
    uint64_t centralOffset = record.centralOffset;
    // The central directory ends where the end records start.
    uint64_t recordsStart = end;
    // A ZIP64 locator right before the end record points to the ZIP64 end record. Its values
    // replace the 16- and 32-bit ones, and the central directory then ends at that record.
    if (end >= ZIP64_LOCATOR_SIZE && get32(zip, end - ZIP64_LOCATOR_SIZE) == SIG_WORD_ZIP64_LOCATOR) {
        uint64_t z = get64(zip, end - ZIP64_LOCATOR_SIZE + ZIP64_LOCATOR_OFF_END_RECORD);
        if (!fits(zip, z, ZIP64_END_SIZE) || get32(zip, z) != SIG_WORD_ZIP64_END)
            throw Error("the ZIP64 end record is not where its locator says");
        disk = get32(zip, z + ZIP64_END_OFF_DISK);
        centralDisk = get32(zip, z + ZIP64_END_OFF_CENTRAL_DISK);
        onDisk = get64(zip, z + ZIP64_END_OFF_ENTRIES_ON_DISK);
        count = get64(zip, z + ZIP64_END_OFF_ENTRIES);
        centralSize = get64(zip, z + ZIP64_END_OFF_CENTRAL_SIZE);
        centralOffset = get64(zip, z + ZIP64_END_OFF_CENTRAL_OFFSET);
        recordsStart = z;
    }
    if (disk != 0 || centralDisk != 0 || onDisk != count)
        throw Error("archives spread over several disks are not supported");
    // The directory must end exactly where the end records begin. For example, offset 1000 with
    // the records at 1500 requires a size of 500.
    if (centralOffset > recordsStart || centralSize != recordsStart - centralOffset)
        throw Error("the end record does not point at the central directory");
    std::string comment = textAt(zip, end + ZIP_END_RECORD_SIZE, record.commentLength);
    // From here `end` bounds the entries' records: the start of the end records, not the plain end
    // record.
    end = recordsStart;

    ZipArchive archive;
    archive.comment = comment;
    // The entries go straight into the archive, and only their places are
    // sorted: an archive of many entries is held once, not twice.
    struct Place {
        uint64_t localOffset, end;
        size_t index;
    };
    std::vector<Place> places;
    // Every record takes at least its fixed bytes: a count beyond what the
    // directory can hold reserves nothing it will not use.
    size_t expected = (size_t)std::min<uint64_t>(count, centralSize / ZIP_CENTRAL_HEADER_SIZE);
    archive.entries.reserve(expected);
    places.reserve(expected);
    uint64_t p = centralOffset;
    for (uint64_t i = 0; i < count; ++i) {
        Located located = readEntry(zip, p, end);
        places.push_back({located.localOffset, located.end, archive.entries.size()});
        archive.entries.push_back(std::move(located.entry));
    }
    // Records must fill the directory exactly, with no bytes left over between the last record and
    // the end records.
    if (p != end) throw Error("the central directory holds more records than the end record counts");
    if (places.empty()) throw Error("the archive holds no entries");

    // A stable sort keeps central directory order among entries that claim the same local offset,
    // so the overlap check below catches them.
    std::stable_sort(places.begin(), places.end(),
                     [](const Place& a, const Place& b) { return a.localOffset < b.localOffset; });
    for (size_t i = 0; i < places.size(); ++i) {
        // Each entry, descriptor included, must end by the next local header, and the last one by
        // the central directory.
        uint64_t limit = i + 1 < places.size() ? places[i + 1].localOffset : centralOffset;
        if (places[i].end > limit)
            throw Error("the central directory disagrees with the local headers: entry " +
                        inQuotes(archive.entries[places[i].index].name) + " overlaps the next record");
    }
    // Into file order, in place: each cycle of the permutation by swaps.
    for (size_t i = 0; i < places.size(); ++i) {
        size_t from = places[i].index;
        while (from < i) from = places[from].index;
        if (from != i) std::swap(archive.entries[i], archive.entries[from]);
        places[i].index = from;
    }
    // The source is kept so that the writers can copy each entry's data from its dataOffset.
    archive.source = std::move(source);
    return archive;
}

namespace {

// Room for a record's fixed part at the end of `b`.
uint8_t* grow(Bytes& b, size_t size) {
    // The added bytes are zeroed by resize; the caller encodes the record into them.
    b.resize(b.size() + size);
    return b.data() + b.size() - size;
}

}  // namespace

// Walks the same way as withoutZip64, but stops at the first field that overruns. It returns a
// pointer into `extra`, valid only while `extra` is unchanged.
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

bool needsZip64(const ZipEntry& e) {
    // forceZip64 asks for ZIP64 headers even for sizes below the mark.
    return e.forceZip64 || e.compressedSize >= LIMIT_32 || e.uncompressedSize >= LIMIT_32;
}

namespace {

constexpr uint16_t VERSION_ZIP64 = 45;

// A 32-bit field's value, or its mark when the value goes to the ZIP64 field.
uint32_t fieldOf(uint64_t value, bool marked) { return marked ? ZIP_MARK_32 : (uint32_t)value; }

void put64(Bytes& b, uint64_t value) {
    put32(b, (uint32_t)value);
    put32(b, (uint32_t)(value >> 32));
}

void putZip64Field(Bytes& b, const Bytes& data) {
    put16(b, EXTRA_ZIP64);
    put16(b, (uint16_t)data.size());
    putBytes(b, data.data(), data.size());
}

}  // namespace

void putLocalHeader(Bytes& b, const ZipEntry& e) {
    const bool wide = needsZip64(e);
    Bytes zip64;
    // The local ZIP64 field holds both sizes, uncompressed first, and both header fields then hold
    // the mark.
    if (wide) {
        put64(zip64, e.uncompressedSize);
        put64(zip64, e.compressedSize);
    }
    ZipLocalHeader h = {};
    // Version needed is raised to at least 45 whenever ZIP64 fields are written, and kept as it is
    // otherwise.
    h.versionNeeded = wide ? std::max(e.versionNeeded, VERSION_ZIP64) : e.versionNeeded;
    h.generalFlags = e.flags;
    h.method = e.method;
    h.modTime = e.time;
    h.modDate = e.date;
    h.crc32 = e.crc;
    h.compressedSize = fieldOf(e.compressedSize, wide);
    h.uncompressedSize = fieldOf(e.uncompressedSize, wide);
    h.nameLength = (uint16_t)e.name.size();
    // The length counts the new ZIP64 field, which is written before the kept extra fields.
    h.extraLength = (uint16_t)(e.localExtra.size() + (wide ? EXTRA_FIELD_HEADER_SIZE + zip64.size() : 0));
    encodeLocalHeader(h, grow(b, ZIP_LOCAL_HEADER_SIZE));
    putText(b, e.name);
    if (wide) putZip64Field(b, zip64);
    putBytes(b, e.localExtra.data(), e.localExtra.size());
}

void putDescriptor(Bytes& b, const ZipEntry& e) {
    // Without ZIP64, the 32-bit descriptor is written through encodeDescriptor. The 64-bit form
    // below is written with its signature, then 8-byte sizes.
    if (!needsZip64(e)) {
        encodeDescriptor({e.crc, (uint32_t)e.compressedSize, (uint32_t)e.uncompressedSize},
                         grow(b, ZIP_DESCRIPTOR_SIZE));
        return;
    }
    put32(b, SIG_WORD_DESCRIPTOR);
    put32(b, e.crc);
    put64(b, e.compressedSize);
    put64(b, e.uncompressedSize);
}

void putCentralHeader(Bytes& b, const ZipEntry& e, uint16_t disk, uint64_t localOffset) {
    // Unlike the local field, the central ZIP64 field holds only the values that reach the mark,
    // in the order the reader takes them.
    const bool bigUncompressed = e.uncompressedSize >= LIMIT_32, bigCompressed = e.compressedSize >= LIMIT_32;
    const bool farOffset = localOffset >= LIMIT_32;
    Bytes zip64;
    if (bigUncompressed) put64(zip64, e.uncompressedSize);
    if (bigCompressed) put64(zip64, e.compressedSize);
    if (farOffset) put64(zip64, localOffset);
    const bool wide = !zip64.empty();
    ZipCentralHeader h = {};
    h.versionMadeBy = e.versionMadeBy;
    // Version needed is also raised when only the local header uses ZIP64, for example through
    // forceZip64, so that both headers agree.
    h.versionNeeded = wide || needsZip64(e) ? std::max(e.versionNeeded, VERSION_ZIP64) : e.versionNeeded;
    h.generalFlags = e.flags;
    h.method = e.method;
    h.modTime = e.time;
    h.modDate = e.date;
    h.crc32 = e.crc;
    h.compressedSize = fieldOf(e.compressedSize, bigCompressed);
    h.uncompressedSize = fieldOf(e.uncompressedSize, bigUncompressed);
    h.nameLength = (uint16_t)e.name.size();
    h.extraLength = (uint16_t)(e.centralExtra.size() + (wide ? EXTRA_FIELD_HEADER_SIZE + zip64.size() : 0));
    h.commentLength = (uint16_t)e.comment.size();
    h.diskStart = disk;
    h.internalAttributes = e.internalAttributes;
    h.externalAttributes = e.externalAttributes;
    h.localOffset = fieldOf(localOffset, farOffset);
    encodeCentralHeader(h, grow(b, ZIP_CENTRAL_HEADER_SIZE));
    putText(b, e.name);
    if (wide) putZip64Field(b, zip64);
    putBytes(b, e.centralExtra.data(), e.centralExtra.size());
    putText(b, e.comment);
}

void putEndRecords(Bytes& b, uint16_t disk, uint64_t entries, uint64_t centralSize, uint64_t centralOffset,
                   uint64_t at, const std::string& comment) {
    const bool manyEntries = entries > ZIP_MAX_ENTRIES;
    const bool bigSize = centralSize >= LIMIT_32, farOffset = centralOffset >= LIMIT_32;
    // Over ZIP_MAX_ENTRIES entries, or a directory size or offset at the 32-bit mark, adds a ZIP64
    // end record and its locator before the plain record.
    if (manyEntries || bigSize || farOffset) {
        put32(b, SIG_WORD_ZIP64_END);
        // The size field leaves out the record's first ZIP64_END_SIZE_UNCOUNTED bytes.
        put64(b, ZIP64_END_SIZE - ZIP64_END_SIZE_UNCOUNTED);
        put16(b, VERSION_ZIP64);
        put16(b, VERSION_ZIP64);
        put32(b, disk);
        put32(b, disk);
        put64(b, entries);
        put64(b, entries);
        put64(b, centralSize);
        put64(b, centralOffset);
        put32(b, SIG_WORD_ZIP64_LOCATOR);
        put32(b, disk);
        // `at` is where the ZIP64 end record starts, which the locator points readers to.
        put64(b, at);
        put32(b, (uint32_t)disk + 1);  // the number of disks
    }
    ZipEndRecord e = {};
    e.disk = disk;
    e.centralDisk = disk;
    // The count on this disk and the total are the same value, so the whole directory is counted
    // as being on the last disk.
    e.entriesOnDisk = manyEntries ? ZIP_MARK_16 : (uint16_t)entries;
    e.entries = e.entriesOnDisk;
    e.centralSize = fieldOf(centralSize, bigSize);
    e.centralOffset = fieldOf(centralOffset, farOffset);
    e.commentLength = (uint16_t)comment.size();
    encodeEndRecord(e, grow(b, ZIP_END_RECORD_SIZE));
    putText(b, comment);
}

namespace {

// The central directory, from `centralOffset` on `lastDisk`, and the end
// records: entry i's local header lies on disk disks[i] at offsets[i]. Where
// in `b` the plain end record starts.
size_t putCentralDirectory(Bytes& b, const ZipArchive& archive, const std::vector<uint16_t>& disks,
                           const std::vector<uint64_t>& offsets, uint16_t lastDisk, uint64_t centralOffset) {
    size_t start = b.size();
    for (size_t i = 0; i < archive.entries.size(); ++i) putCentralHeader(b, archive.entries[i], disks[i], offsets[i]);
    size_t end = b.size();
    putEndRecords(b, lastDisk, archive.entries.size(), end - start, centralOffset, centralOffset + (end - start),
                  archive.comment);
    // Returns where the plain end record starts in `b`: everything after it is that record and the
    // comment.
    return b.size() - ZIP_END_RECORD_SIZE - archive.comment.size();
}

}  // namespace

uint64_t writeCentralDirectory(Sink& sink, const ZipArchive& archive, const std::vector<uint64_t>& offsets,
                               uint64_t base) {
    // Written in blocks: the directory of many entries is never held whole.
    constexpr size_t BLOCK = 1 << 20;
    // `start` is the directory's offset in the final file: base plus what the sink already holds.
    uint64_t start = base + sink.position();
    uint64_t written = 0;
    Bytes b;
    for (size_t i = 0; i < archive.entries.size(); ++i) {
        putCentralHeader(b, archive.entries[i], 0, offsets[i]);
        // Full blocks go out as soon as they reach 1 MiB; only the size written so far is kept.
        if (b.size() >= BLOCK) {
            sink.write(b);
            written += b.size();
            b.clear();
        }
    }
    uint64_t size = written + b.size();
    // The ZIP64 end record starts right after the directory, at start + size.
    putEndRecords(b, 0, archive.entries.size(), size, start, start + size, archive.comment);
    sink.write(b);
    written += b.size();
    // Returns the plain end record's offset in the final file.
    return start + written - ZIP_END_RECORD_SIZE - archive.comment.size();
}

uint64_t writeZip(const ZipArchive& archive, uint64_t base, Sink& sink) {
    // Shifting `base` makes base + sink.position() the offset of each local header in the final
    // file, whatever the sink held before.
    base -= sink.position();
    std::vector<uint64_t> localOffsets;
    for (const ZipEntry& e : archive.entries) {
        localOffsets.push_back(base + sink.position());
        Bytes header;
        putLocalHeader(header, e);
        sink.write(header);
        // An entry with no data copies nothing.
        if (e.compressedSize) copyData(*archive.source, e.dataOffset, e.compressedSize, sink);
        if (e.flags & FLAG_DESCRIPTOR) {
            Bytes descriptor;
            putDescriptor(descriptor, e);
            sink.write(descriptor);
        }
    }
    return writeCentralDirectory(sink, archive, localOffsets, base);
}

WrittenZip writeZip(const ZipArchive& archive, uint64_t base) {
    WrittenZip out;
    Sink sink(out.bytes);
    // The returned offset is made relative to `out.bytes` by taking `base` away again.
    out.endRecordOffset = writeZip(archive, base, sink) - base;
    sink.commit();
    return out;
}

ZipArchive readZip(const Bytes& zip) { return readZip(std::make_shared<const Source>(zip)); }

}  // namespace kpack::detail

namespace kpack::detail {

// A stretch of the local records: one that must stay on one disk, or entry
// data that may run on to the next. A volume may not begin with a sticky
// stretch (a data descriptor, which the stub skips on the disk its data
// ended on).
struct SpannedZip::Stretch {
    uint64_t start = 0;
    uint64_t length = 0;
    bool data = false;
    // `data` marks a stretch that may be cut inside. `sticky` marks one at whose start no cut is
    // placed.
    bool sticky = false;
    uint64_t end() const { return start + length; }
};

// The stretches in stream order: the spanning marker, then for each entry
// its local header with the encryption header, its data and its
// descriptor; some of them empty.
constexpr size_t STRETCHES_PER_ENTRY = 3;

SpannedZip::Stretch SpannedZip::stretch(size_t index) const {
    // Index 0 is the 4-byte spanning marker at stream offset 0.
    if (index == 0) return {0, ZIP_SIGNATURE_SIZE, false, false};
    const SpannedRecord& r = records_[(index - 1) / STRETCHES_PER_ENTRY];
    const ZipEntry& e = archive_.entries[(index - 1) / STRETCHES_PER_ENTRY];
    // The encryption header (`opening`) belongs to the header stretch, and data starts after it.
    // For example, a record at 4 with a 50-byte header, a 12-byte opening and 100 compressed bytes
    // gives a header stretch of [4,66), data of [66,154) and a descriptor from 154.
    uint64_t dataStart = r.start + r.header + r.opening;
    uint64_t dataEnd = dataStart + e.compressedSize - r.opening;
    switch ((index - 1) % STRETCHES_PER_ENTRY) {
        case 0: return {r.start, dataStart - r.start, false, false};
        case 1: return {dataStart, dataEnd - dataStart, true, false};
        default: return {dataEnd, r.descriptor, false, true};
    }
}

std::string SpannedZip::what(size_t index) const {
    if (index == 0) return "the spanning marker";
    const SpannedRecord& r = records_[(index - 1) / STRETCHES_PER_ENTRY];
    std::string quoted = "\"" + archive_.entries[(index - 1) / STRETCHES_PER_ENTRY].name + "\"";
    switch ((index - 1) % STRETCHES_PER_ENTRY) {
        case 0: return "the local header of entry " + quoted + (r.opening ? " with its encryption header" : "");
        case 1: return "the data of entry " + quoted;
        default: return "the data descriptor of entry " + quoted;
    }
}

// The entry whose record holds the stream's byte `at`: the last one that
// starts at or before it (the first for the marker).
size_t SpannedZip::recordAt(uint64_t at) const {
    auto after = std::upper_bound(records_.begin(), records_.end(), at,
                                  [](uint64_t a, const SpannedRecord& r) { return a < r.start; });
    // Bytes before the first record, the marker, map to entry 0, as does any byte when there are
    // no records.
    return after == records_.begin() ? 0 : (size_t)(after - records_.begin() - 1);
}

// A stretch from which on every stretch that ends after `at` is found.
size_t SpannedZip::firstStretchAfter(uint64_t at) const {
    // Starts at the first stretch of the entry holding `at`, since every stretch of earlier
    // entries ends by that entry's start.
    return at < ZIP_SIGNATURE_SIZE ? 0 : 1 + recordAt(at) * STRETCHES_PER_ENTRY;
}

// The largest place in [from, limit] where a volume may end, or `from` when
// there is none further on. With `align`, a place inside entry data must
// put base + place at a multiple of it.
uint64_t SpannedZip::lastCut(uint64_t from, uint64_t limit, uint64_t base, uint64_t align) const {
    uint64_t best = from;
    // When the limit reaches the stream's end, the whole rest goes on this volume.
    if (limit >= size_) return size_;
    const size_t count = 1 + records_.size() * STRETCHES_PER_ENTRY;
    for (size_t i = firstStretchAfter(from); i < count; ++i) {
        Stretch s = stretch(i);
        if (s.start > limit) break;
        if (s.length == 0 || s.end() <= from) continue;
        // A stretch's start is a place to cut unless the stretch is sticky.
        if (!s.sticky && s.start >= from) best = std::max(best, s.start);
        // Data of two or more bytes may also be cut inside, leaving at least one byte on each
        // side. The place is the limit, or the last byte of the data if that comes first.
        if (s.data && s.length > 1) {
            uint64_t inside = std::min(limit, s.end() - 1);
            if (align) {
                // With base 100, an inside place of 5000 and align 512: (100+5000)/512*512 = 4608,
                // so the place becomes 4508.
                uint64_t fileEnd = (base + inside) / align * align;
                // An aligned place below base cannot exist on this volume, so this stretch offers
                // none.
                if (fileEnd < base) continue;
                inside = fileEnd - base;
            }
            if (inside > s.start && inside >= from) best = std::max(best, inside);
        }
    }
    return best;
}

SpannedZip::SpannedZip(const ZipArchive& archive, const SpanLimits& limits) : archive_(archive), limits_(limits) {
    // The local records as one stream, measured with the writers that make them.
    uint64_t at = ZIP_SIGNATURE_SIZE;
    records_.reserve(archive.entries.size());
    Bytes scratch;
    for (const ZipEntry& e : archive.entries) {
        SpannedRecord r;
        r.start = at;
        scratch.clear();
        putLocalHeader(scratch, e);
        r.header = (uint32_t)scratch.size();
        // The header goes whole with the encryption header, the data may be
        // cut, the descriptor stays with the end of the data.
        std::optional<AesField> aes = e.method == METHOD_AES ? readAesField(e.localExtra) : std::nullopt;
        size_t opening = aes ? aesSaltSize(aes->strength) + AES_VERIFIER_SIZE : ENCRYPTION_HEADER_SIZE;
        // An encrypted entry's opening is the AES salt and verifier, or ENCRYPTION_HEADER_SIZE
        // bytes, capped at the data's size. Unencrypted entries have none.
        r.opening = (e.flags & FLAG_ENCRYPTED) ? (uint16_t)std::min<uint64_t>(opening, e.compressedSize) : 0;
        if (e.flags & FLAG_DESCRIPTOR) {
            scratch.clear();
            putDescriptor(scratch, e);
            r.descriptor = (uint8_t)scratch.size();
        }
        at += r.header + e.compressedSize + r.descriptor;
        records_.push_back(r);
    }
    size_ = at;

    // Offsets past 32 bits need room in the ZIP64 fields only where a volume
    // can be that long.
    const bool longVolumes = limits.capacity >= LIMIT_32 || limits.firstBase + limits.firstRoom >= LIMIT_32;
    uint64_t central = 0;
    for (const ZipEntry& e : archive.entries) {
        // Each value at or beyond 32 bits adds 8 bytes. Any such value adds the field header as
        // well. With long volumes, every entry adds 8 for its offset.
        uint64_t values = (e.uncompressedSize >= LIMIT_32 ? 8 : 0) + (e.compressedSize >= LIMIT_32 ? 8 : 0) +
                          (longVolumes ? 8 : 0);
        central += ZIP_CENTRAL_HEADER_SIZE + e.name.size() + e.centralExtra.size() + e.comment.size() +
                   (values ? EXTRA_FIELD_HEADER_SIZE + values : 0);
    }
    uint64_t centralAndEnd = central + ZIP_END_RECORD_SIZE + archive.comment.size();
    // The ZIP64 end record and locator are counted whenever they might be written, so the estimate
    // is not below the real size.
    if (longVolumes || archive.entries.size() > ZIP_MAX_ENTRIES) centralAndEnd += ZIP64_END_SIZE + ZIP64_LOCATOR_SIZE;

    // Fill each disk as far as it goes.
    uint64_t pos = 0;
    for (;;) {
        bool first = cuts_.empty();
        uint64_t room = first ? limits.firstRoom : limits.capacity;
        // The last disk must take the rest of the stream, and the central directory and end
        // records whole.
        if (size_ - pos + centralAndEnd <= room) {
            cuts_.push_back(size_);
            break;
        }
        // Another cut means at least one more disk after this one, so that count is checked
        // against maxDisks first.
        if (cuts_.size() + 1 >= limits.maxDisks)
            throw Error("the set would need more than " + std::to_string(limits.maxDisks) + " disks");
        uint64_t cut = lastCut(pos, pos + room, first ? limits.firstBase : 0, first ? limits.firstAlign : 0);
        // Disk 1 must hold at least the spanning marker.
        if (first && cut < ZIP_SIGNATURE_SIZE) throw Error("disk 1 has no room for the start of the archive");
        // No progress on a later disk means the next piece that cannot be split is larger than a
        // disk.
        if (!first && cut == pos) {
            // With the stream all placed, only the directory and end records are left to fit.
            if (pos == size_)
                throw Error("a disk of this size cannot hold the central directory and end record (" +
                            std::to_string(centralAndEnd) + " bytes), which go whole on the last disk");
            const size_t count = 1 + records_.size() * STRETCHES_PER_ENTRY;
            size_t i = firstStretchAfter(pos);
            while (stretch(i).length == 0 || stretch(i).end() <= pos) ++i;
            // The piece that must go together is this stretch plus any sticky stretches right
            // after it, skipping empty ones. For example, a header followed by empty data and a
            // descriptor counts up to the descriptor's end.
            uint64_t need = stretch(i).end() - pos;
            for (size_t next = i + 1; next < count; ++next) {
                Stretch s = stretch(next);
                if (s.length == 0) continue;
                if (!s.sticky) break;
                need = s.end() - pos;
            }
            throw Error("a disk of this size cannot hold " + what(i) + " (" + std::to_string(need) +
                        " bytes), which is never split across disks");
        }
        cuts_.push_back(cut);
        pos = cut;
    }
}

// Writes the stream's bytes in [from, to): records made anew, entry data
// copied from the archive's source.
void SpannedZip::writeStream(uint64_t from, uint64_t to, Sink& sink) const {
    // Clips a stretch to [from, to) and passes the offset within the stretch and the length of
    // what remains.
    auto piece = [&](uint64_t start, uint64_t length, const std::function<void(uint64_t, uint64_t)>& write) {
        uint64_t a = std::max(start, from), b = std::min(start + length, to);
        if (a < b) write(a - start, b - a);
    };
    Bytes bytes;
    // Writes from `bytes`, which holds the record just rebuilt.
    auto made = [&](uint64_t offset, uint64_t length) { sink.write(bytes.data() + offset, (size_t)length); };
    if (from < ZIP_SIGNATURE_SIZE) {
        bytes.clear();
        put32(bytes, SIG_WORD_SPAN_MARKER);
        piece(0, bytes.size(), made);
    }
    // Starts at the record holding `from` and stops at the first record that starts at or after
    // `to`.
    for (size_t i = recordAt(from); i < records_.size() && records_[i].start < to; ++i) {
        const SpannedRecord& r = records_[i];
        const ZipEntry& e = archive_.entries[i];
        bytes.clear();
        putLocalHeader(bytes, e);
        piece(r.start, r.header, made);
        piece(r.start + r.header, e.compressedSize, [&](uint64_t offset, uint64_t length) {
            copyData(*archive_.source, e.dataOffset + offset, length, sink);
        });
        if (r.descriptor) {
            bytes.clear();
            putDescriptor(bytes, e);
            piece(r.start + r.header + e.compressedSize, r.descriptor, made);
        }
    }
}

void SpannedZip::writeVolume(size_t index, Sink& sink) const {
    // Every volume gets its part of the stream; only the last one also gets the central directory
    // and end records.
    writeStream(volumeStart(index), cuts_[index], sink);
    if (index + 1 < cuts_.size()) return;
    // Where each local header lies: its disk and its offset in that disk's file.
    auto fileOffset = [&](size_t disk, uint64_t at) {
        // On disk 0, offsets shift by firstBase: stream offset 4 with firstBase 1000 gives 1004.
        // On a later disk starting at stream offset 5000, stream offset 5300 gives 300.
        return (disk == 0 ? limits_.firstBase : 0) + at - volumeStart(disk);
    };
    std::vector<uint16_t> disks;
    std::vector<uint64_t> offsets;
    disks.reserve(records_.size());
    offsets.reserve(records_.size());
    for (const SpannedRecord& r : records_) {
        // A record's disk is the number of cuts at or below its start. With cuts [4000, 9000], a
        // record at 4000 is on disk 1.
        size_t disk = (size_t)(std::upper_bound(cuts_.begin(), cuts_.end(), r.start) - cuts_.begin());
        disks.push_back((uint16_t)disk);
        offsets.push_back(fileOffset(disk, r.start));
    }
    Bytes b;
    // The directory starts on the last disk, right after the stream's end as placed on that disk.
    putCentralDirectory(b, archive_, disks, offsets, (uint16_t)index, fileOffset(index, size_));
    sink.write(b);
}

}  // namespace kpack::detail
