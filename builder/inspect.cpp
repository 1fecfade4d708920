// Reads a package back as the stub reads it: the header record, the
// configuration texts, the stub CRC, the end record and the entry point,
// then the archive's records in file order; what would stop the stub is
// reported as a failed check.

#include <algorithm>
#include <cstdio>

#include "builder/aes_encryption.h"
#include "builder/binary.h"
#include "builder/byte_stream.h"
#include "builder/code_pages.h"
#include "builder/stored_names.h"
#include "builder/package_builder.h"
#include "builder/languages.h"
#include "builder/package_search.h"
#include "builder/package_resources.h"
#include "builder/pe_image.h"
#include "builder/zip_archive.h"

namespace kpack {
namespace {

using namespace detail;

// How far into a package its header record is looked for: the stub's
// image is far smaller.
constexpr uint64_t HEAD_SEARCH = 16u << 20;

// Builds a Check from a name, a result and a detail. The detail defaults to empty only for pass,
// and formatInspection then prints the bare result with no parentheses. Off marks a check that
// does not apply to this package; only Fail clears passed in inspectPackage.
Check pass(const char* name, std::string detail = "") { return {name, CheckResult::Pass, std::move(detail)}; }
Check fail(const char* name, std::string detail) { return {name, CheckResult::Fail, std::move(detail)}; }
Check off(const char* name, std::string detail) { return {name, CheckResult::Off, std::move(detail)}; }

// The stub's walk: local headers in file order, the central directory
// passed over, the end record last.
Check walkArchive(const Source& pkg, Inspection& in) {
    const char* name = "archive";
    // The walk starts where the header says the archive starts, not from the end record. Each
    // following record is reached only by adding the lengths of the records before it, so one
    // wrong length throws every later record off.
    uint64_t p = in.archiveOffset;
    // The sum of the entries' uncompressed sizes, including ZIP64 sizes, checked against the
    // header's totalSize once the end record is met.
    uint64_t total = 0;
    // Pairs the Nth central record with the Nth local entry, which assumes the central directory
    // lists entries in local-header order; records past the last entry are counted but matched to
    // nothing.
    size_t central = 0;  // central records seen, in the order of the entries
    // Left only by the break at an end record at the stated offset, by a fail return, or by an
    // Error, which inspectPackage turns into a failed archive check.
    while (true) {
        // Running out of bytes before an end record is met fails here, since at least the
        // signature must be readable.
        if (!fits(pkg, p, 4)) return fail(name, "no record at offset " + std::to_string(p));
        uint32_t signature = get32(pkg, p);
        if (signature == SIG_WORD_LOCAL) {
            if (!fits(pkg, p, ZIP_LOCAL_HEADER_SIZE))
                return fail(name, "a local header is cut short at " + std::to_string(p));
            ZipLocalHeader local = localHeaderAt(pkg, p);
            InspectedEntry e;
            e.flags = local.generalFlags;
            e.method = local.method;
            e.crc = local.crc32;
            e.compressedSize = local.compressedSize;
            e.uncompressedSize = local.uncompressedSize;
            uint16_t nameLength = local.nameLength;
            uint16_t extraLength = local.extraLength;
            e.encrypted = e.flags & FLAG_ENCRYPTED;
            // The name is bounds-checked before textAt reads it.
            if (!fits(pkg, p + ZIP_LOCAL_HEADER_SIZE, nameLength))
                return fail(name, "a name runs past the end of the file");
            e.name = textAt(pkg, p + ZIP_LOCAL_HEADER_SIZE, nameLength);
            // Sizes of all ones: both are in the ZIP64 field, as the stub reads them.
            if (local.compressedSize == ZIP_MARK_32 || local.uncompressedSize == ZIP_MARK_32) {
                size_t size = 0;
                uint64_t at = p + ZIP_LOCAL_HEADER_SIZE + nameLength;
                // The extra field is clamped to the bytes left in the file. For a 1000-byte
                // package with the field at 990 and extraLength 30, only 10 bytes are searched, so
                // a ZIP64 field cut off by the end of the file is not found rather than read past
                // the end.
                Bytes extra = bytesAt(pkg, at, std::min<uint64_t>(pkg.size() - std::min<uint64_t>(pkg.size(), at), extraLength));
                const uint8_t* field = findExtraField(extra, EXTRA_ZIP64, &size);
                if (!field || size < ZIP64_EXTRA_BOTH_SIZES) {
                    // Pushed before failing so the report still lists the entry that stopped the
                    // walk.
                    in.entries.push_back(e);
                    return fail(name, "entry \"" + e.name + "\" has sizes of all ones without a ZIP64 field holding both");
                }
                // Each 64-bit size is joined from two little-endian 32-bit halves, the low word
                // first.
                e.uncompressedSize = readLe32(field + ZIP64_EXTRA_OFF_UNCOMPRESSED) |
                                     (uint64_t)readLe32(field + ZIP64_EXTRA_OFF_UNCOMPRESSED + 4) << 32;
                e.compressedSize = readLe32(field + ZIP64_EXTRA_OFF_COMPRESSED) |
                                   (uint64_t)readLe32(field + ZIP64_EXTRA_OFF_COMPRESSED + 4) << 32;
                e.zip64 = true;
            }
            // This pushes a copy, so later changes to the local entry reach the list only through
            // the writes to back() below.
            in.entries.push_back(e);
            try {
                // The name length is checked after the push, so an over-long name still shows in
                // the entry list.
                checkNameLength(e.name);
            } catch (const Error& problem) {
                return fail(name, problem.what());
            }
            std::optional<AesField> aes;
            // For AES the real compression method sits in the AES extra field. It replaces the
            // header's method only when that field is read whole and the encrypted flag is also
            // set.
            if (e.method == METHOD_AES && fits(pkg, p + ZIP_LOCAL_HEADER_SIZE + nameLength, extraLength)) {
                aes = readAesField(bytesAt(pkg, p + ZIP_LOCAL_HEADER_SIZE + nameLength, extraLength));
                if (aes && e.encrypted) e.method = aes->innerMethod;
            }
            in.entries.back().method = e.method;
            in.entries.back().encryption = e.encryption = describeEncryption(e.encrypted, aes);
            in.entries.back().encryptionRank = e.encryptionRank = encryptionRank(e.encrypted, aes);
            // Tested after the AES substitution, so an AES entry whose inner method is deflate
            // passes; any other method fails.
            if (e.method != 0 && e.method != 8)
                return fail(name, "entry \"" + e.name + "\" uses method " + std::to_string(e.method));
            uint64_t data = p + ZIP_LOCAL_HEADER_SIZE + nameLength + extraLength;
            if (!fits(pkg, data, e.compressedSize))
                return fail(name, "the data of entry \"" + e.name + "\" runs past the end of the file");
            // Unlike checkNameLength this call has no try of its own: an Error from it ends the
            // walk through the catch around walkArchive in inspectPackage.
            checkEntryName(e.name, (e.flags & FLAG_UTF8_NAME) != 0);
            std::string problem;
            // Encrypted data cannot be unpacked without the password, so it is only
            // bounds-checked. Its size still counts toward the total.
            if (!e.encrypted &&
                !entryUnpacks(e.method, e.crc, e.uncompressedSize, pkg, data, e.compressedSize, problem))
                return fail(name, "entry \"" + e.name + "\": " + problem);
            total += e.uncompressedSize;
            uint64_t descriptor = e.zip64 ? (uint64_t)DESCRIPTOR64_SIZE : (uint64_t)ZIP_DESCRIPTOR_SIZE;
            // A data descriptor follows the data when its flag is set; its length depends on
            // ZIP64. For example, data at 100 with 50 compressed bytes puts the next record at 150
            // plus ZIP_DESCRIPTOR_SIZE.
            p = data + e.compressedSize + ((e.flags & FLAG_DESCRIPTOR) ? descriptor : 0u);
        } else if (signature == SIG_WORD_CENTRAL) {
            if (!fits(pkg, p, ZIP_CENTRAL_HEADER_SIZE)) return fail(name, "a central directory record is cut short");
            ZipCentralHeader header = centralHeaderAt(pkg, p);
            try {
                // A central record's name meets the same length limit as a local one.
                checkNameLength(textAt(pkg, p + ZIP_CENTRAL_HEADER_SIZE, header.nameLength));
            } catch (const Error& problem) {
                return fail(name, problem.what());
            }
            uint64_t extra = p + ZIP_CENTRAL_HEADER_SIZE + header.nameLength;
            need(pkg, extra, header.extraLength, "a central directory record");
            // Naming details from the central extra field are attached to the matching entry;
            // formatInspection describes them through describeNaming.
            if (central < in.entries.size()) {
                Bytes field = bytesAt(pkg, extra, header.extraLength);
                readNaming(field, &in.entries[central].naming, &in.entries[central].namingCodePage);
            }
            ++central;
            // Skips the whole record: the fixed part, then the name, extra field and comment
            // lengths.
            p += ZIP_CENTRAL_HEADER_SIZE + (uint64_t)header.nameLength + header.extraLength + header.commentLength;
        } else if (signature == SIG_WORD_END) {
            if (!fits(pkg, p, ZIP_END_RECORD_SIZE)) return fail(name, "the end record is cut short");
            // The end record must be exactly where the header record points. A header saying 5000
            // with the record found at 4990 fails.
            if (p != in.endRecordOffset)
                return fail(name, "the end record is at " + std::to_string(p) + ", the header says " +
                                      std::to_string(in.endRecordOffset));
            break;
        } else if (signature == SIG_WORD_ZIP64_END) {
            // Passed over as the central directory: its size field counts what follows it.
            if (!fits(pkg, p, ZIP64_END_SIZE)) return fail(name, "the ZIP64 end record is cut short");
            uint64_t size = get32(pkg, p + ZIP64_END_OFF_RECORD_SIZE) |
                            (uint64_t)get32(pkg, p + ZIP64_END_OFF_RECORD_SIZE + 4) << 32;
            // Rejecting a size above the file length keeps the sum below from wrapping the 64-bit
            // offset. A smaller size that still runs too far lands past the end and fails at the
            // next fits.
            if (size > pkg.size()) return fail(name, "the ZIP64 end record's size runs past the end of the file");
            // The record's size field leaves out its leading bytes, which ZIP64_END_SIZE_UNCOUNTED
            // adds back.
            p += ZIP64_END_SIZE_UNCOUNTED + size;
        } else if (signature == SIG_WORD_ZIP64_LOCATOR) {
            p += ZIP64_LOCATOR_SIZE;
        } else if (signature == SIG_WORD_TEMP_SPAN_MARKER) {
            // This marker is a lone four-byte signature, so only the signature is skipped.
            p += 4;
        } else {
            return fail(name, "unexpected bytes at offset " + std::to_string(p));
        }
    }
    // Central records add nothing to the total; only local entries do.
    if (total != in.totalSize)
        return fail(name, "the entries hold " + std::to_string(total) + " bytes, totalSize says " +
                              std::to_string(in.totalSize));
    return pass(name, std::to_string(in.entries.size()) + " entries, " + std::to_string(total) + " bytes");
}

// The languages block fills the gap between the end of the configuration texts and archiveOffset.
// It is accepted only in the 64-bit-offset layout.
Check languagesCheck(const Bytes& pkg, Inspection& in) {
    const char* name = "languages";
    if (!(in.flags & SFX_OFFSETS_64)) return fail(name, "SFX_LANGUAGES without SFX_OFFSETS_64");
    // Summed in 64 bits so that configOffset plus configLength cannot wrap.
    uint64_t at = (uint64_t)in.configOffset + in.configLength;
    // Together these keep at ≤ archiveOffset ≤ pkg.size(), so the length handed on cannot
    // underflow and the pointer stays inside the buffer.
    if (in.archiveOffset > pkg.size() || at > in.archiveOffset) return fail(name, "the block lies past archiveOffset");
    try {
        in.languages = readLanguagesBlock(pkg.data() + at, in.archiveOffset - at, &in.languagesPacked);
    } catch (const Error& e) {
        return fail(name, e.what());
    }
    return pass(name, std::to_string(in.languages.size()) + " languages, " + std::to_string(in.languagesPacked) +
                          " bytes packed");
}

Check configCheck(const Bytes& head, Inspection& in) {
    const Bytes& pkg = head;
    const char* name = "config";
    // A zero configOffset means the package carries no configuration block, so the check does not
    // apply.
    if (in.configOffset == 0) return off(name, "no configuration block");
    // The block must start before the archive, end at or before it, and the archive offset must
    // lie within the bytes read.
    if (in.configOffset >= in.archiveOffset || in.archiveOffset > pkg.size() ||
        (uint64_t)in.configOffset + in.configLength > in.archiveOffset)
        return fail(name, "the block's offsets are out of order");
    uint64_t length = in.configLength;
    const char* texts[SFX_TEXTS_LONG];
    unsigned count = 0;
    ConfigVerdict verdict = splitConfigBlock((const char*)pkg.data() + in.configOffset, (uint32_t)length, texts, &count);
    // The texts are kept whatever the verdict, so the report shows what was read even from a
    // faulty block.
    for (unsigned i = 0; i < count; ++i) in.texts.push_back(texts[i]);
    switch (verdict) {
    case CONFIG_OK:
        return pass(name);
    case CONFIG_UNTERMINATED:
        return fail(name, "the last text has no terminating zero");
    case CONFIG_TEXT_COUNT:
        // When count reached SFX_TEXTS_LONG the array filled up, so the block held more texts than
        // that number.
        return fail(name, "the block holds " + std::string(count == SFX_TEXTS_LONG ? "more than " : "") +
                              std::to_string(count) + " texts");
    case CONFIG_TEXT_TOO_LONG:
        // On this verdict count is the index of the text that broke its limit, used to pick its
        // label.
        return fail(name, std::string("the ") + SFX_TEXT_LABELS[count] + " is over its limit");
    // Falls to the final fail, which states the block's length; a verdict outside these cases
    // lands there too.
    case CONFIG_BLOCK_TOO_LONG:
        break;
    }
    return fail(name, "the block is " + std::to_string(length) + " bytes long");
}

Check headerCheck(const Bytes& head, const Source& pkg, const Inspection& in) {
    const char* name = "header";
    // The marker must occur exactly once before the archive, so that a search for it finds this
    // header record and no other.
    size_t count = findMagic(head, in.archiveOffset).size();
    if (count != 1) return fail(name, "the marker occurs " + std::to_string(count) + " times before the archive");
    if (in.complete == 0) return fail(name, "the package is marked unfinished");
    if (in.configOffset != 0 && in.configOffset >= in.archiveOffset)
        return fail(name, "configOffset is not below archiveOffset");
    // Disk 1 of a spanned set with ".ZIP" volumes holds no archive bytes.
    bool spanned = in.flags & SFX_SPANNED;
    // For a spanned package archiveOffset may equal the file size, since the archive is elsewhere.
    // With a 4096-byte file, spanned allows 4096 while unspanned needs 4095 or less.
    if (spanned ? in.archiveOffset > pkg.size() : in.archiveOffset >= pkg.size())
        return fail(name, "archiveOffset lies outside the file");
    // Zero means no end record offset was stored and is allowed; any other value must lie strictly
    // inside the archive part of the file.
    if (in.endRecordOffset != 0 && (in.endRecordOffset <= in.archiveOffset || in.endRecordOffset >= pkg.size()))
        return fail(name, "endRecordOffset lies outside the archive");
    return pass(name);
}

Check stubCrcCheck(const Bytes& head, const Inspection& in) {
    const char* name = "stub-crc";
    // A zero stubCrc means none was stored, so the check is off rather than failed.
    if (in.stubCrc == 0) return off(name, "no CRC stored");
    try {
        uint32_t crc = stubCrcOf(head, in.headerOffset, in.archiveOffset, in.flags);
        if (crc != in.stubCrc) return fail(name, "computed " + hex32(crc) + ", stored " + hex32(in.stubCrc));
    } catch (const Error& e) {
        return fail(name, e.what());
    }
    // The detail names the range the CRC covered, chosen by SFX_CRC_SKIPS_PE_HEADERS.
    return pass(name, (in.flags & SFX_CRC_SKIPS_PE_HEADERS) ? "from the section table on" : "from the first byte");
}

Check endRecordCheck(const Source& pkg, const Inspection& in) {
    const char* name = "end-record";
    // Skipped for spanned packages; otherwise only the signature at the stored offset is tested
    // here, and the walk checks that it is reached there.
    if (in.flags & SFX_SPANNED) return off(name, "spanned package");
    if (in.endRecordOffset == 0) return off(name, "no offset stored");
    if (!fits(pkg, in.endRecordOffset, 4) || get32(pkg, in.endRecordOffset) != SIG_WORD_END)
        return fail(name, "no end record at " + std::to_string(in.endRecordOffset));
    return pass(name);
}

Check entryPointCheck(const Bytes& head, const Inspection& in) {
    const char* name = "entry-point";
    if (!fits(head, 0, SFX_PE_DOS_HEADER_SIZE)) return fail(name, "no DOS header");
    // The NT headers' offset is read from the DOS header; fits then keeps a value pointing outside
    // the bytes read from being followed.
    uint64_t nt = get32(head, SFX_PE_LFANEW_OFFSET);
    if (!fits(head, nt, SFX_PE_NT_HEADERS_SIZE)) return fail(name, "the NT headers lie outside the file");
    uint32_t actual = get32(head, nt + SFX_PE_ENTRY_POINT_OFFSET);
    if (actual != in.entryPoint) return fail(name, "the image says " + hex32(actual) + ", the header " + hex32(in.entryPoint));
    return pass(name);
}

// Where the package itself ends: the start of a code signature appended
// after it (the PE certificate table), else the end of the file.
uint64_t packageEnd(const Bytes& head, uint64_t fileSize) {
    // A certificate table counts only when it ends exactly at the file's end. For a 10000-byte
    // file, a table at 9000 of 1000 bytes gives 9000; one of 500 bytes gives 10000. An image that
    // does not parse also gives the file size.
    try {
        CertificateTable table = parsePe(head).certificates;
        if (table.size != 0 && (uint64_t)table.offset + table.size == fileSize) return table.offset;
    } catch (const Error&) {
    }
    return fileSize;
}

// A signature added after the package was built: it must follow the
// package section and end the file, where signing tools put it.
Check signatureCheck(const Bytes& head, uint64_t fileSize) {
    const char* name = "signature";
    PeImage pe;
    try {
        pe = parsePe(head);
    } catch (const Error& e) {
        return fail(name, e.what());
    }
    const CertificateTable& table = pe.certificates;
    if (table.size == 0) return off(name, "not signed");
    // The end of the furthest section's raw data; the table must start at or after it and end the
    // file.
    uint64_t sectionsEnd = 0;
    for (const Section& s : pe.sections) sectionsEnd = std::max<uint64_t>(sectionsEnd, (uint64_t)s.rawPointer + s.rawSize);
    if ((uint64_t)table.offset + table.size != fileSize || table.offset < sectionsEnd)
        return fail(name, "the certificate table at " + std::to_string(table.offset) + " (" + std::to_string(table.size) +
                              " bytes) does not lie between the package section and the end of the file");
    return pass(name, "a certificate table of " + std::to_string(table.size) + " bytes at " +
                          std::to_string(table.offset) + ", after the package");
}

Check peCheck(const Bytes& head, uint64_t fileSize, const Inspection& in) {
    const char* name = "pe-layout";
    // With 64-bit offsets the package section must span exactly configOffset to archiveOffset,
    // with the archive after the image. Otherwise it must run from configOffset to the end of the
    // package, which stops before any trailing signature.
    const bool large = (in.flags & SFX_OFFSETS_64) != 0;
    std::vector<std::string> problems = peLayoutProblems(head, fileSize);
    uint64_t end = packageEnd(head, fileSize);
    if (problems.empty()) {
        // Reached only when peLayoutProblems found nothing. The else-if chain records at most one
        // of these problems.
        const Section last = parsePe(head).sections.back();
        if (last.name != PACKAGE_SECTION_NAME) problems.push_back("the last section is not " + std::string(PACKAGE_SECTION_NAME));
        else if (large && (last.rawPointer != in.configOffset || (uint64_t)last.rawPointer + last.rawSize != in.archiveOffset))
            problems.push_back("the package section does not run from configOffset to archiveOffset");
        else if (!large && (last.rawPointer != in.configOffset || (uint64_t)last.rawPointer + last.rawSize != end))
            problems.push_back("the package section does not run from configOffset to the end of the package");
        else if (last.characteristics != PACKAGE_SECTION_CHARACTERISTICS)
            problems.push_back("the package section has characteristics " + hex32(last.characteristics));
        else if (large && in.archiveOffset % SFX_ARCHIVE_ALIGNMENT != 0)
            problems.push_back("the archive does not start on a multiple of " + std::to_string(SFX_ARCHIVE_ALIGNMENT) +
                               " bytes");
        else if (!large && end % 512 != 0)
            problems.push_back("the package is not padded to a multiple of 512 bytes");
    }
    // Only the first problem is reported.
    if (!problems.empty()) return fail(name, problems.front());
    return pass(name);
}

struct ImageFlag {
    bool dll;  // a DllCharacteristics bit, else a file header Characteristics bit
    uint16_t bit;
    const char* name;
};
// Each flag's bit within its 16-bit field, listed in the order the names are printed.
const ImageFlag IMAGE_FLAGS[] = {
    {false, 0x0400, "REMOVABLE_RUN_FROM_SWAP"}, {false, 0x0800, "NET_RUN_FROM_SWAP"},
    {true, 0x0040, "DYNAMIC_BASE"},           {true, 0x0100, "NX_COMPAT"},
    {true, 0x0400, "NO_SEH"},                 {true, 0x8000, "TERMINAL_SERVER_AWARE"},
};

std::vector<std::string> imageFlags(const Bytes& pkg) {
    std::vector<std::string> names;
    try {
        PeImage pe = parsePe(pkg);
        // Characteristics lies 18 bytes into the file header after the four-byte PE signature.
        // DllCharacteristics lies 70 bytes into the optional header, the same in PE32 and PE32+.
        // An image that does not parse yields no names.
        uint16_t file = get16(pkg, pe.ntOffset + 4 + 18), dll = get16(pkg, pe.optionalHeader + 70);
        for (const ImageFlag& f : IMAGE_FLAGS)
            if ((f.dll ? dll : file) & f.bit) names.push_back(f.name);
    } catch (const Error&) {
    }
    return names;
}

Check resourcesCheck(const Bytes& pkg, Inspection& in) {
    const char* name = "resources";
    try {
        // Any Error from describing the resources becomes the check's detail.
        describeResources(pkg, in);
    } catch (const Error& e) {
        return fail(name, e.what());
    }
    return pass(name);
}

// Quotes the text and escapes newlines, quotes, control bytes and DEL. Bytes from 0x80 up pass
// through unchanged, so UTF-8 stays readable. For example, a, tab, b becomes "a\x09b".
std::string escaped(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '"') out += "\\\"";
        else if (c < 0x20 || c == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
        } else out += (char)c;
    }
    return out + "\"";
}

}  // namespace

Inspection inspectPackage(const Source& pkg) {
    Inspection in;
    // Only the first bytes are read to find the header record: it lies in
    // the stub's data, well before the archive, which may run to gigabytes.
    Bytes head = bytesAt(pkg, 0, std::min<uint64_t>(pkg.size(), HEAD_SEARCH));
    // The first occurrence of the marker in the searched bytes is taken as the header record;
    // headerCheck later requires it to be the only one before the archive.
    std::vector<uint64_t> magic = findMagic(head, head.size());
    if (magic.empty() || !fits(head, magic.front(), SFX_HEADER_SIZE)) {
        in.checks.push_back(fail("header", "no header record: the marker was not found"));
        return in;
    }
    uint64_t h = magic.front();
    // h is below HEAD_SEARCH (16 MiB), so it fits the 32-bit field.
    in.headerOffset = (uint32_t)h;
    SfxHeader fields;
    decodeSfxHeader(head.data() + h, &fields);
    in.stubCrc = fields.stubCrc;
    in.archiveOffset = fields.archiveOffset;
    in.configOffset = fields.configOffset;
    in.configLength = fields.configLength;
    in.endRecordOffset = fields.endRecordOffset;
    in.totalSize = fields.totalSize;
    in.flags = fields.flags;
    in.complete = fields.complete;
    in.entryPoint = fields.entryPoint;
    in.codePage = get16(head, h + SFX_OFF_CODE_PAGE);
    // Everything but the archive is read from the bytes before it.
    if (in.archiveOffset > head.size()) {
        Bytes rest = bytesAt(pkg, head.size(), std::min<uint64_t>(pkg.size(), in.archiveOffset) - head.size());
        head.insert(head.end(), rest.begin(), rest.end());
    } else head.resize(std::max<uint64_t>(in.archiveOffset, h + SFX_HEADER_SIZE));

    // The header check must stay first: whether the archive is walked depends on checks.front().
    in.checks.push_back(headerCheck(head, pkg, in));
    in.checks.push_back(stubCrcCheck(head, in));
    in.checks.push_back(endRecordCheck(pkg, in));
    in.checks.push_back(entryPointCheck(head, in));
    in.checks.push_back(configCheck(head, in));
    if (in.flags & SFX_LANGUAGES) in.checks.push_back(languagesCheck(head, in));
    in.checks.push_back(peCheck(head, pkg.size(), in));
    in.checks.push_back(resourcesCheck(head, in));
    in.imageFlags = imageFlags(head);
    in.checks.push_back(signatureCheck(head, pkg.size()));
    // The archive is walked only when the header check passed. For a spanned set the archive is
    // not in this file, so the check is off.
    if (in.checks.front().result == CheckResult::Pass && (in.flags & SFX_SPANNED)) {
        in.checks.push_back(off("archive", (in.flags & SFX_SPAN_EXE_PARTS)
                                               ? "spanned set: the archive runs on in the NAME.EXE of later disks"
                                               : "spanned set: the archive is in the NAME.ZIP volumes"));
    } else if (in.checks.front().result == CheckResult::Pass) {
        try {
            in.checks.push_back(walkArchive(pkg, in));
        } catch (const Error& e) {
            in.checks.push_back(fail("archive", e.what()));
        }
    } else {
        in.checks.push_back(fail("archive", "not walked: the header is damaged"));
    }
    // Off checks do not count against the result; only a Fail does.
    in.passed = std::none_of(in.checks.begin(), in.checks.end(),
                             [](const Check& c) { return c.result == CheckResult::Fail; });
    return in;
}

Inspection inspectPackage(const Bytes& pkg) { return inspectPackage(Source(pkg)); }

Inspection inspectPackageFile(const std::filesystem::path& path) { return inspectPackage(Source(path)); }

std::string formatInspection(const Inspection& in) {
    std::string out;
    auto line = [&](const std::string& key, const std::string& value) { out += key + ": " + value + "\n"; };
    line("headerOffset", hex32(in.headerOffset));
    line("stubCrc", hex32(in.stubCrc));
    line("archiveOffset", std::to_string(in.archiveOffset));
    line("configOffset", std::to_string(in.configOffset));
    line("endRecordOffset", std::to_string(in.endRecordOffset));
    line("totalSize", std::to_string(in.totalSize));
    line("configLength", std::to_string(in.configLength));
    // The wording follows SFX_OFFSETS_64, the same bit that picks the section rule in peCheck.
    line("layout", (in.flags & SFX_OFFSETS_64)
                       ? "the archive follows the image (read through file calls, never mapped)"
                       : "the archive inside the last section (earlier packagers: mapped when the package loads)");
    std::string flags = hex32(in.flags);
    for (const SfxFlagName& f : SFX_FLAG_NAMES)
        if (in.flags & f.bit) flags += std::string(" ") + f.name;
    // Bits outside SFX_KNOWN_FLAGS are shown apart from the named ones.
    if (in.flags & ~SFX_KNOWN_FLAGS)
        flags += " (other bits: " + hex32(in.flags & ~SFX_KNOWN_FLAGS) + ", ignored by the stub)";
    line("flags", flags);
    char complete[8];
    std::snprintf(complete, sizeof complete, "0x%04x", in.complete);
    line("complete", complete);
    line("entryPoint", hex32(in.entryPoint));
    if (in.codePage == UTF8_CODE_PAGE)
        line("code page", "65001 (UTF-8: the texts read right on every machine)");
    else if (in.codePage)
        line("code page", std::to_string(in.codePage) + " (the texts read right on machines whose ANSI code page is " +
                              std::to_string(in.codePage) + ")");
    else
        line("code page", "0, not recorded: the unzipping machine's ANSI code page (the texts are shown as stored)");
    for (size_t i = 0; i < in.texts.size(); ++i) {
        // As a machine of that code page shows it.
        std::optional<std::string> shown =
            in.codePage && codePageKnown(in.codePage) ? codePageToUtf8(in.texts[i], in.codePage) : std::nullopt;
        line(std::string("text (") + (i < SFX_TEXTS_LONG ? SFX_TEXT_LABELS[i] : "extra") + ")",
             escaped(shown ? *shown : in.texts[i]));
    }
    if (!in.languages.empty()) {
        std::string codes = "en (built into the stub)";
        for (const InspectedLanguage& l : in.languages) codes += ", " + l.code;
        line("languages", codes);
    }
    for (const InspectedLanguage& l : in.languages) {
        char id[8];
        std::snprintf(id, sizeof id, "0x%04x", l.langId);
        std::string value = std::to_string(l.texts) + " texts, Windows language " + id;
        char widening[64];
        // Widening is stored in 1024ths: a stored 1126 prints as 1.10.
        std::snprintf(widening, sizeof widening, ", dialogs widened %.2f and %.2f", l.widening[0] / 1024.0,
                      l.widening[1] / 1024.0);
        value += widening;
        if (!l.makerKeys.empty()) {
            value += "; from the maker's texts:";
            for (const std::string& k : l.makerKeys) value += " " + k;
        }
        line("language " + l.code, value);
    }
    std::string joined;
    for (const std::string& f : in.imageFlags) joined += (joined.empty() ? "" : " ") + f;
    line("image flags", joined.empty() ? "(none)" : joined);
    if (!in.elevation.empty()) line("elevation", in.elevation);
    for (const auto& [key, value] : in.versionStrings) line("version " + key, escaped(value));
    if (!in.fileVersion.empty()) line("fixed versions", "file " + in.fileVersion + ", product " + in.productVersion);
    if (!in.iconSizes.empty()) {
        std::string sizes;
        for (const std::string& s : in.iconSizes) sizes += (sizes.empty() ? "" : ", ") + s;
        line("icon", sizes);
    }
    for (const Check& c : in.checks) {
        const char* result = c.result == CheckResult::Pass ? "pass" : c.result == CheckResult::Fail ? "fail" : "off";
        line("check " + c.name, c.detail.empty() ? result : std::string(result) + " (" + c.detail + ")");
    }
    line("entries", std::to_string(in.entries.size()));
    // Of the files: a folder entry holds nothing to protect.
    const InspectedEntry *strongest = nullptr, *weakest = nullptr;
    for (const InspectedEntry& e : in.entries) {
        // Folder entries are left out of the strongest and weakest encryption.
        if (!e.name.empty() && e.name.back() == '/') continue;
        if (!strongest || e.encryptionRank > strongest->encryptionRank) strongest = &e;
        if (!weakest || e.encryptionRank < weakest->encryptionRank) weakest = &e;
    }
    // Printed only when some file is encrypted; the weakest may then be an unencrypted file.
    if (strongest && strongest->encryptionRank > 0)
        line("encryption", "strongest " + strongest->encryption + ", weakest " + weakest->encryption);
    char row[112];
    std::snprintf(row, sizeof row, "  %-7s %12s %12s  %-10s %-12s %s\n", "method", "compressed", "uncompressed",
                  "crc32", "encryption", "name");
    out += row;
    for (const InspectedEntry& e : in.entries) {
        std::string method = e.method == 0 ? "stored" : e.method == 8 ? "deflate" : std::to_string(e.method);
        std::snprintf(row, sizeof row, "  %-7s %12llu %12llu  0x%08x %-12s ", method.c_str(),
                      (unsigned long long)e.compressedSize, (unsigned long long)e.uncompressedSize, e.crc,
                      e.encryption.c_str());
        bool utf8 = (e.flags & FLAG_UTF8_NAME) != 0;
        // A name neither flagged UTF-8 nor ASCII is shown through escapedBytes, since its code
        // page is not known here.
        out += row + (utf8 || isAscii(e.name) ? escaped(e.name) : "\"" + escapedBytes(e.name) + "\"");
        std::string naming = describeNaming(e.naming, e.namingCodePage);
        // A name that is not ASCII and came from elsewhere than the packager.
        if (naming.empty() && !isAscii(e.name))
            naming = utf8 ? "UTF-8" : "ANSI: warning: right only where the unzipping machine's ANSI code page is "
                                      "the one it was written in";
        if (!naming.empty()) out += "  (" + naming + ")";
        out += "\n";
    }
    line("result", in.passed ? "pass" : "fail");
    return out;
}

}  // namespace kpack
