// Builds a package: the stub, the configuration block and the archive
// rewritten with absolute offsets, inside a new last PE section.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "builder/binary.h"
#include "builder/build_options.h"
#include "builder/byte_stream.h"
#include "builder/extended_timestamp.h"
#include "builder/folder_zip.h"
#include "builder/code_pages.h"
#include "builder/stored_names.h"
#include "builder/name_collisions.h"
#include "builder/package_builder.h"
#include "builder/languages.h"
#include "builder/package_search.h"
#include "builder/package_size.h"
#include "builder/package_resources.h"
#include "builder/pe_image.h"
#include "builder/zip_archive.h"
#include "builder/zip_normalise.h"

namespace kpack {
namespace {

using namespace detail;

void checkOptions(const Options& o) {
    if (o.runCommand.empty() && !o.runArguments.empty())
        throw Error("command arguments were given without a command to run");
    if (o.runCommand.empty() && o.installVerb) throw Error("the Install verb was asked for without a command to run");
    if (o.startMessage.empty() && o.startPrompt != StartPrompt::Notice)
        throw Error("the start message asks a question, but there is no start message");
    if (o.tempRun && o.runCommand.empty()) throw Error("--temp needs --run: the program to run from the temporary folder");
    if (o.tempRun && !o.defaultFolder.empty())
        throw Error("--temp unzips into a new temporary folder; a default folder (--folder) has no place there");
}

// The option that gives each configuration text.
const char* const TEXT_OPTIONS[SFX_TEXTS_LONG] = {"--folder", "", "--start-message", "--caption", "--info", "--run",
                                                  "--run-args"};

// A text typed in UTF-8 as the stub will read it: in the code page of
// --code-page, UTF-8 itself by default.
std::string storedText(const std::string& text, size_t index, unsigned codePage) {
    const char* option = TEXT_OPTIONS[index];
    if (!isValidUtf8(text))
        throw Error(std::string(option) + ": the text is not valid UTF-8 (texts are taken as UTF-8 and stored in "
                    "the code page of --code-page)");
    std::string missing;
    std::optional<std::string> stored = utf8ToCodePage(text, codePage, &missing);
    if (!stored)
        throw Error(std::string(option) + ": the character \"" + missing + "\" (" + codePointOf(missing) +
                    ") has no place in code page " + std::to_string(codePage) +
                    "; leave it out or choose another --code-page");
    return *stored;
}

// A text for messages: control characters as \xNN.
std::string printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
        } else {
            out += (char)c;
        }
    }
    return out;
}

// The default folder may name environment variables, which the stub expands
// on the user's machine: every "%" opens a variable and the next one closes
// it, and the name between them is not empty and holds no "=" and no control
// character (U+0000 to U+001F, U+007F to U+009F). A "%" of the folder's own
// cannot be written. `folder` is valid UTF-8.
void checkFolderVariables(const std::string& folder) {
    const std::string quoted = "--folder \"" + printable(folder) + "\": ";
    const std::string rule = "write a variable as %NAME%, a name of at least one character without \"=\", \"%\" "
                             "or control characters";
    size_t open = std::string::npos;
    size_t character = 0, openedAt = 0;  // counted in characters, from 1
    for (size_t p = 0; p < folder.size(); ++p) {
        unsigned char c = (unsigned char)folder[p];
        if ((c & 0xC0) != 0x80) ++character;
        if (c != '%') continue;
        if (open == std::string::npos) {
            open = p;
            openedAt = character;
            continue;
        }
        const std::string name = folder.substr(open + 1, p - open - 1);
        if (name.empty())
            throw Error(quoted + "\"%%\" at character " + std::to_string(openedAt) + " names no variable (" + rule +
                        ")");
        for (size_t k = 0; k < name.size(); ++k) {
            unsigned char n = (unsigned char)name[k];
            bool c1 = n == 0xC2 && k + 1 < name.size() && (unsigned char)name[k + 1] <= 0x9F;
            if (n == '=' || n < 0x20 || n == 0x7F || c1) {
                std::string what = n == '=' ? "\"=\"" : "a control character (" + codePointOf(name.substr(k)) + ")";
                throw Error(quoted + "the variable name \"" + printable(name) + "\" holds " + what + " (" + rule +
                            ")");
            }
        }
        open = std::string::npos;
    }
    if (open != std::string::npos)
        throw Error(quoted + "the \"%\" at character " + std::to_string(openedAt) +
                    " opens a variable that no \"%\" closes (" + rule + ")");
}

Bytes configBlock(const Options& o) {
    std::vector<std::string> texts(SFX_TEXTS_SHORT);
    texts[SFX_TEXT_FOLDER] = o.defaultFolder;
    texts[SFX_TEXT_START_MESSAGE] = o.startMessage;
    texts[SFX_TEXT_CAPTION] = o.caption;
    texts[SFX_TEXT_INFO] = o.infoText;
    if (!o.runCommand.empty()) {
        texts.resize(SFX_TEXTS_LONG);
        texts[SFX_TEXT_COMMAND] = o.runCommand;
        texts[SFX_TEXT_ARGUMENTS] = o.runArguments;
    }
    if (!codePageKnown(o.codePage))
        throw Error("--code-page " + std::to_string(o.codePage) + " is not a code page this system can convert to");
    if (isValidUtf8(o.defaultFolder)) checkFolderVariables(o.defaultFolder);
    Bytes block;
    for (size_t i = 0; i < texts.size(); ++i) {
        const char* label = SFX_TEXT_LABELS[i];
        // Limits count the bytes the stub reads.
        if (!texts[i].empty()) texts[i] = storedText(texts[i], i, o.codePage);
        if (texts[i].find('\0') != std::string::npos) throw Error(std::string("the ") + label + " contains a zero byte");
        if (texts[i].size() > SFX_TEXT_LIMITS[i])
            throw Error(std::string("the ") + label + " takes " + std::to_string(texts[i].size()) +
                        " bytes in code page " + codePageName(o.codePage) + "; at most " +
                        std::to_string(SFX_TEXT_LIMITS[i]) + " fit");
        putText(block, texts[i]);
        block.push_back(0);
    }
    size_t limit = texts.size() == SFX_TEXTS_SHORT ? SFX_BLOCK_LIMIT_SHORT : SFX_BLOCK_LIMIT_LONG;
    if (block.size() > limit)
        throw Error("the configuration texts take " + std::to_string(block.size()) + " bytes together; at most " +
                    std::to_string(limit) + " fit");
    return block;
}

uint32_t flagsFor(const Options& o, bool encrypted) {
    uint32_t flags = 0;
    if (o.overwrite) flags |= SFX_DEFAULT_OVERWRITE;
    if (!o.caption.empty()) flags |= SFX_CUSTOM_CAPTION;
    if (encrypted) flags |= SFX_HAS_ENCRYPTED;
    if (o.autoMode) flags |= SFX_AUTO;
    if (o.crcMode == CrcMode::SkipPeHeaders) flags |= SFX_CRC_SKIPS_PE_HEADERS;
    if (o.installVerb) flags |= SFX_INSTALL_VERB;
    if (o.setupTitle) flags |= SFX_SETUP_TITLE;
    if (o.tempRun) flags |= SFX_TEMP_RUN;
    if (o.startPrompt != StartPrompt::Notice) flags |= SFX_START_ASK;
    if (o.startPrompt == StartPrompt::OkCancel) flags |= SFX_START_OKCANCEL;
    return flags;
}

// The stub reads its header from its loaded image: the record must lie in
// initialised data that the loader maps from the file.
void checkHeaderPlace(const PeImage& pe, uint64_t header) {
    for (const Section& s : pe.sections) {
        uint64_t mapped = std::min(s.rawSize, s.virtualSize ? s.virtualSize : s.rawSize);
        if (header >= s.rawPointer && header + SFX_HEADER_SIZE <= (uint64_t)s.rawPointer + mapped) return;
    }
    throw Error("the stub's header record does not lie inside one of its sections");
}

}  // namespace

namespace {

// What every package starts from: the stub prepared, the configuration
// block, and what the archive's entries add to the header.
struct Parts {
    bool encrypted = false;
    uint64_t total = 0;
    size_t oldUnixTimes = 0;  // entries whose time came from the old Info-ZIP field
    PreparedStub prepared;
    uint64_t header = 0;
    Bytes config;
    // The languages block, which follows the texts in the section, and the
    // flags it needs.
    Bytes languages;
    uint32_t languageFlags = 0;
};

// The earlier layout has no room for a languages block: the texts run up
// to the archive there.
void addLanguages(Parts& parts, const Options& options) {
    if (options.archiveInSection) return;
    LanguagesBlock languages = languagesBlock(options);
    if (languages.bytes.empty()) return;
    parts.languages = std::move(languages.bytes);
    parts.languageFlags = SFX_LANGUAGES | (languages.caption ? (uint32_t)SFX_CUSTOM_CAPTION : 0u);
}

Parts prepareOptions(const Options& options) {
    checkOptions(options);
    checkResourceOptions(options);
    Parts parts;
    parts.config = configBlock(options);
    addLanguages(parts, options);
    if (options.nameCodePage != 0 && !codePageKnown(options.nameCodePage))
        throw Error("--name-code-page " + std::to_string(options.nameCodePage) +
                    " is not a code page this system can convert from");
    return parts;
}

// The entries as the package stores them: names as the stub reads them,
// times from the old Unix field, descriptors dropped where the stub does
// not need them. `source` holds their data, checked here; none for data
// that the packager writes itself.
void takeEntries(Parts& parts, std::vector<ZipEntry>& entries, const Source* source, const Options& options) {
    for (ZipEntry& e : entries) {
        normaliseName(e, options.nameCodePage);
        parts.oldUnixTimes += timeFromOldUnixField(e);
        // The stub skips a descriptor unread; an encrypted entry keeps bit 3
        // because its password check byte depends on it.
        if (e.flags & FLAG_ENCRYPTED)
            parts.encrypted = true;
        else
            e.flags &= (uint16_t)~FLAG_DESCRIPTOR;
        parts.total += e.uncompressedSize;
    }
    refuseCollidingNames(entries);
    if (options.archiveInSection && parts.total > 0xFFFFFFFFull)
        throw Error("the entries' uncompressed sizes add up to more than 4 GiB");
    // What the stub would find damaged is refused here, so that a package
    // that builds also unzips. Encrypted data cannot be checked without its
    // password.
    if (!source) return;
    for (const ZipEntry& e : entries) {
        std::string problem;
        if (!(e.flags & FLAG_ENCRYPTED) &&
            !entryUnpacks(e.method, e.crc, e.uncompressedSize, *source, e.dataOffset, e.compressedSize, problem))
            throw Error("entry \"" + e.name + "\" is damaged: " + problem);
    }
}

void prepareStubPart(Parts& parts, const Bytes& stub, const Options& options) {
    parts.prepared = prepareStub(stub, options.dropSignature);
    if (changesResources(options))
        replaceResources(parts.prepared, packageResources(readResources(parts.prepared.bytes, parts.prepared.pe), options));
    std::vector<uint64_t> magic = findMagic(parts.prepared.bytes, parts.prepared.bytes.size());
    if (magic.empty()) throw Error("the stub has no header record: its marker was not found");
    if (magic.size() > 1)
        throw Error("the stub's header marker occurs " + std::to_string(magic.size()) + " times; it must occur once");
    parts.header = magic.front();
    checkHeaderPlace(parts.prepared.pe, parts.header);
    // An earlier stub would take the archive's padding for texts and find
    // no archive inside its image: it cannot run a package of this layout.
    if (!options.archiveInSection &&
        readLe32(parts.prepared.bytes.data() + parts.header + SFX_OFF_VERSION) != SFX_HEADER_VERSION_LARGE)
        throw Error("the stub is older than this kestra-pack: it cannot read a package whose archive follows its "
                    "image (its header record lacks the version mark " + std::to_string(SFX_HEADER_VERSION_LARGE) +
                    "); use the kestra-sfx.exe that comes with this kestra-pack");
}

// The package section's data: the configuration texts, then the languages
// block when there is one.
Bytes sectionData(const Parts& parts) {
    Bytes data = parts.config;
    data.insert(data.end(), parts.languages.begin(), parts.languages.end());
    return data;
}

// Where the archive starts: after the section's data and its zero padding
// to a sector boundary (the file alignment is one, or a multiple), or right
// after the data in the earlier layout.
uint64_t archiveOffsetOf(const Parts& parts, const Options& options) {
    uint64_t configOffset = parts.prepared.bytes.size();
    uint64_t data = sectionData(parts).size();
    if (options.archiveInSection) return configOffset + data;
    uint64_t alignment = std::max<uint64_t>(parts.prepared.pe.fileAlignment, SFX_ARCHIVE_ALIGNMENT);
    return configOffset + alignUp(data, alignment);
}

// The package's bytes up to the archive: the prepared stub, the section's
// data and the padding after it.
Bytes packageHead(const Parts& parts, const Options& options) {
    Bytes head = parts.prepared.bytes;
    Bytes data = sectionData(parts);
    head.insert(head.end(), data.begin(), data.end());
    head.resize(archiveOffsetOf(parts, options), 0);
    return head;
}

// Writes the package's first bytes, whose fields are filled in by
// finishPackage once the archive is written after them.
void beginPackage(const Parts& parts, const Options& options, Sink& sink) { sink.write(packageHead(parts, options)); }

// After the archive: the padding of the earlier layout, then the package
// section and the header record in the first bytes.
void finishPackage(Parts& parts, Sink& sink, uint64_t endRecordOffset, uint32_t extraFlags, const Options& options) {
    const bool inSection = options.archiveInSection;
    uint64_t configOffset = parts.prepared.bytes.size();
    uint64_t archiveOffset = archiveOffsetOf(parts, options);
    uint64_t header = parts.header;
    uint64_t sectionEnd = archiveOffset;
    if (inSection) {
        uint64_t paddedSize = alignUp(sink.position(), parts.prepared.pe.fileAlignment);
        if (paddedSize > 0xFFFFFFFFull) throw Error("the package would be larger than 4 GiB");
        sink.zeros(paddedSize - sink.position());
        sectionEnd = paddedSize;
    }
    Bytes head = packageHead(parts, options);
    addPackageSection(head, parts.prepared.pe, (uint32_t)configOffset, (uint32_t)(sectionEnd - configOffset));
    // Windows copies a program started from a removable or network drive
    // to the swap file first, so that the disk can be changed under it.
    if (extraFlags & SFX_SPANNED) {
        uint64_t characteristics = parts.prepared.pe.ntOffset + 4 + 18;
        set16(head, characteristics, get16(head, characteristics) | IMAGE_FILE_RUN_FROM_SWAP);
    }
    if (inSection) checkPackageSize(sink.position(), get32(head, parts.prepared.pe.optionalHeader + 56));

    if (findMagic(head, archiveOffset).size() != 1)
        throw Error("the configuration texts contain the stub's header marker");

    SfxHeader fields = {};
    fields.archiveOffset = (uint32_t)archiveOffset;
    fields.configOffset = (uint32_t)configOffset;
    fields.endRecordOffset = endRecordOffset;
    fields.totalSize = parts.total;
    fields.flags = flagsFor(options, parts.encrypted) | extraFlags | parts.languageFlags |
                   (inSection ? 0u : (uint32_t)SFX_OFFSETS_64);
    fields.complete = SFX_COMPLETE_MARK;
    fields.configLength = (uint32_t)parts.config.size();
    fields.entryPoint = parts.prepared.pe.entryPoint;
    need(head, header, SFX_HEADER_SIZE, "the stub's header record");
    encodeSfxHeader(fields, head.data() + header);
    // For inspect: the code page the texts are stored in.
    set16(head, header + SFX_OFF_CODE_PAGE, (uint16_t)options.codePage);
    if (options.crcMode != CrcMode::None) {
        uint32_t crc = stubCrcOf(head, header, fields.archiveOffset, fields.flags);
        if (crc == 0) {
            // 0 would switch the check off; an unread header byte moves it.
            head[header + SFX_OFF_UNREAD] = 1;
            crc = stubCrcOf(head, header, fields.archiveOffset, fields.flags);
        }
        set32(head, header + SFX_OFF_STUB_CRC, crc);
    }
    sink.patch(0, head.data(), head.size());
}

bool endsWithExe(const std::string& name) {
    if (name.size() < 5) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = (char)std::tolower((unsigned char)c);
    return tail == ".exe";
}

// A blank and three digits follow the prefix.
constexpr unsigned MAX_DISKS = 999;
static_assert(SPAN_LABEL_PREFIX_LENGTH + 4 <= SPAN_LABEL_LIMIT, "a disk's label must fit a FAT label");

}  // namespace

namespace {

// `readStub` is called once the archive's entries are known, so that
// inputs are read in the order the command names them.
PackageReport writePackage(const std::function<Bytes()>& readStub, ZipArchive* archive,
                           const std::filesystem::path* folder, const FolderOptions& folderOptions,
                           const Options& options, Sink& sink) {
    // A folder's tree is listed first: a file that cannot be named stops
    // everything before the options are looked at, as when zipping it came first.
    std::vector<FolderItem> items;
    if (folder) items = listFolder(*folder, folderOptions);
    Parts parts = prepareOptions(options);
    std::vector<ZipEntry> entries;
    if (archive) {
        entries = std::move(archive->entries);
        takeEntries(parts, entries, archive->source.get(), options);
    } else {
        for (FolderItem& item : items) {
            std::swap(item.entry, entries.emplace_back());
            // The sizes the entries will have, for the header's total.
            entries.back().uncompressedSize = item.size;
        }
        takeEntries(parts, entries, nullptr, options);
        for (size_t i = 0; i < items.size(); ++i) {
            std::swap(items[i].entry, entries[i]);
            parts.encrypted = parts.encrypted || (items[i].isFile && !folderOptions.password.empty());
        }
    }
    prepareStubPart(parts, readStub(), options);

    uint64_t archiveOffset = archiveOffsetOf(parts, options);
    beginPackage(parts, options, sink);
    uint64_t endRecord = 0;
    if (archive) {
        ZipArchive taken;
        taken.entries = std::move(entries);
        taken.comment = archive->comment;
        taken.source = archive->source;
        endRecord = writeZip(taken, archiveOffset, sink);
    } else {
        uint64_t base = archiveOffset - sink.position();
        WrittenItems written = writeFolderItems(items, folderOptions, sink, base);
        parts.total = 0;
        for (const ZipEntry& e : written.archive.entries) parts.total += e.uncompressedSize;
        endRecord = writeCentralDirectory(sink, written.archive, written.offsets, base);
    }
    finishPackage(parts, sink, endRecord, 0, options);
    PackageReport report;
    report.oldUnixTimes = parts.oldUnixTimes;
    report.size = sink.position();
    return report;
}

}  // namespace detail

namespace {

// A file the build writes for itself, removed when the build ends.
struct RemovedAfterwards {
    std::filesystem::path path;
    bool armed = false;
    ~RemovedAfterwards() {
        std::error_code ignored;
        if (armed) std::filesystem::remove(path, ignored);
    }
};

// The archive at `zipPath`, made readable for the stub (see normaliseZip):
// one written anew goes to `rewritten`'s file.
ZipArchive openArchive(const std::filesystem::path& zipPath, RemovedAfterwards& rewritten,
                       std::vector<std::string>& notes) {
    auto source = std::make_shared<Source>(zipPath);
    Normalised normalised;
    notes = normaliseZip(source, normalised);
    if (normalised.rebuilt) {
        rewritten.armed = true;
        Sink sink(rewritten.path);
        writeZip(*normalised.rebuilt, 0, sink);
        sink.commit();
        // Its entries are read again from the file: not held twice.
        normalised.rebuilt.reset();
        source = std::make_shared<Source>(rewritten.path, Source::Own{});
    } else if (normalised.end) {
        source->limit(normalised.end);
    }
    return readZip(source);
}

}  // namespace

PackageReport buildPackageFile(const std::filesystem::path& stubPath, const std::filesystem::path& zipPath,
                               const std::filesystem::path& folder, const FolderOptions& folderOptions,
                               const Options& options, const std::filesystem::path& output) {
    PackageReport report;
    std::optional<ZipArchive> archive;
    // An archive written anew (see normaliseZip) waits in a file beside the package.
    std::filesystem::path rewritten = output;
    rewritten += ".archive";
    RemovedAfterwards removeRewritten{rewritten};
    if (!zipPath.empty()) archive = openArchive(zipPath, removeRewritten, report.archiveNotes);
    Sink sink(output);
    PackageReport written = writePackage([&] { return readStubFile(stubPath); }, archive ? &*archive : nullptr,
                                         zipPath.empty() ? &folder : nullptr, folderOptions, options, sink);
    sink.commit();
    report.oldUnixTimes = written.oldUnixTimes;
    report.size = written.size;
    return report;
}

Bytes buildPackage(const Bytes& stub, const Bytes& zip, const Options& options) {
    ZipArchive archive = readZip(zip);
    Bytes package;
    Sink sink(package);
    writePackage([&] { return stub; }, &archive, nullptr, {}, options, sink);
    sink.commit();
    return package;
}

std::string volumeLabel(unsigned disk) {
    char label[SPAN_LABEL_LIMIT + 1];
    std::snprintf(label, sizeof label, "%s %03u", SPAN_LABEL_PREFIX, disk);
    return label;
}

namespace {

void checkSetName(const std::string& packageName, const Options& options) {
    if (!endsWithExe(packageName) || packageName.find_first_of("/\\:") != std::string::npos)
        throw Error("a spanned package must be named NAME.EXE: the stub finds its volumes as NAME.EXE and NAME.ZIP");
    if (options.tempRun)
        throw Error("--temp cannot be spanned: a set of disks cannot be run from a temporary folder");
}

// Where the set can put the archive's bytes, once the package's head is known.
SpanLimits spanLimits(const Parts& parts, const Options& options, const std::string& packageName,
                      const SpanOptions& span) {
    uint64_t archiveOffset = archiveOffsetOf(parts, options);
    uint64_t alignment = parts.prepared.pe.fileAlignment;
    SpanLimits limits;
    limits.capacity = span.capacity;
    limits.maxDisks = MAX_DISKS;
    uint64_t packageAlone = alignUp(archiveOffset, alignment);
    auto tooSmall = [&](uint64_t needed) {
        return Error("a disk of " + std::to_string(span.capacity) + " bytes is too small: disk 1 needs at least " +
                     std::to_string(needed) + " bytes for " + packageName + " and the start of the archive");
    };
    if (span.exeVolumes && options.archiveInSection) {
        // Disk 1's volume is the package itself, which must end on the file
        // alignment: the archive's bytes there end at a record or at an
        // aligned place inside entry data.
        uint64_t usable = span.capacity / alignment * alignment;
        if (usable < archiveOffset + 4) throw tooSmall(alignUp(archiveOffset + 4, alignment));
        limits.firstRoom = usable - archiveOffset;
        limits.firstBase = archiveOffset;
        limits.firstAlign = alignment;
    } else if (span.exeVolumes) {
        // The archive's first bytes follow the image and end the file.
        if (span.capacity < archiveOffset + 4) throw tooSmall(archiveOffset + 4);
        limits.firstRoom = span.capacity - archiveOffset;
        limits.firstBase = archiveOffset;
    } else {
        if (span.capacity < packageAlone + 4) throw tooSmall(packageAlone + 4);
        limits.firstRoom = span.capacity - packageAlone;
    }
    return limits;
}

// Opens the sink of file `name` on disk `disk` (from 1); the files come in
// disk order, and each is closed before the next is opened.
using OpenVolume = std::function<Sink&(unsigned disk, const std::string& name)>;

// Writes the set's files one after the other, each volume as it fills, the
// entries' data copied a block at a time from the archive's source. Nothing
// is opened when the set is refused for its layout.
void writeSet(Parts& parts, const ZipArchive& archive, const Options& options, const std::string& packageName,
              const SpanOptions& span, const OpenVolume& open) {
    SpannedZip zip(archive, spanLimits(parts, options, packageName, span));
    std::string stem = packageName.substr(0, packageName.size() - 4);
    uint32_t flags = SFX_SPANNED | (span.exeVolumes ? (uint32_t)SFX_SPAN_EXE_PARTS : 0u);
    for (size_t i = 0; i < zip.volumes(); ++i) {
        unsigned disk = (unsigned)i + 1;
        uint64_t used = 0;
        if (i == 0) {
            // The package; with .EXE volumes the first volume runs on in it.
            Sink& sink = open(disk, packageName);
            beginPackage(parts, options, sink);
            if (span.exeVolumes) zip.writeVolume(0, sink);
            finishPackage(parts, sink, 0, flags, options);
            sink.close();
            used += sink.position();
        }
        if (i > 0 || !span.exeVolumes) {
            std::string name = stem + (span.exeVolumes ? ".EXE" : ".ZIP");
            Sink& sink = open(disk, name);
            zip.writeVolume(i, sink);
            sink.close();
            used += sink.position();
            // Earlier stubs seek with signed 32-bit offsets.
            if (options.archiveInSection) checkVolumeSize(name, sink.position());
        }
        if (used > span.capacity) throw Error("internal error: disk " + std::to_string(disk) + " overfilled");
    }
}

}  // namespace

std::vector<SpannedDisk> buildSpannedSet(const Bytes& stub, const Bytes& zip, const Options& options,
                                         const std::string& packageName, const SpanOptions& span) {
    checkSetName(packageName, options);
    Parts parts = prepareOptions(options);
    ZipArchive archive = readZip(zip);
    takeEntries(parts, archive.entries, archive.source.get(), options);
    prepareStubPart(parts, stub, options);
    std::vector<SpannedDisk> disks;
    // Each file's bytes stay where its sink writes them until the set is done.
    std::deque<std::pair<unsigned, VolumeFile>> files;
    std::unique_ptr<Sink> sink;
    writeSet(parts, archive, options, packageName, span, [&](unsigned disk, const std::string& name) -> Sink& {
        files.push_back({disk, {name, {}}});
        sink = std::make_unique<Sink>(files.back().second.bytes);
        return *sink;
    });
    sink.reset();
    for (auto& [disk, file] : files) {
        if (disks.size() < disk) disks.push_back({disk, volumeLabel(disk), {}});
        disks.back().files.push_back(std::move(file));
    }
    return disks;
}

namespace {

// Folders made for a set, removed again (when empty) unless the set is
// put in place.
struct MadeFolders {
    std::vector<std::filesystem::path> made;
    bool keep = false;
    ~MadeFolders() {
        if (keep) return;
        std::error_code ignored;
        for (auto folder = made.rbegin(); folder != made.rend(); ++folder) std::filesystem::remove(*folder, ignored);
    }
    void make(const std::filesystem::path& folder) {
        if (folder.empty() || std::filesystem::is_directory(folder)) return;
        make(folder.parent_path());
        std::error_code error;
        if (std::filesystem::create_directory(folder, error)) made.push_back(folder);
        else if (error) throw Error("cannot make the folder " + folder.string() + ": " + error.message());
    }
};

}  // namespace

SpannedSetReport buildSpannedSetFiles(const std::filesystem::path& stubPath, const std::filesystem::path& zipPath,
                                      const std::filesystem::path& folder, const FolderOptions& folderOptions,
                                      const Options& options, const std::filesystem::path& output,
                                      const SpanOptions& span) {
    namespace fs = std::filesystem;
    SpannedSetReport report;
    // The archive, written anew or zipped from the folder, waits in a file
    // beside the set's name until the volumes are written.
    fs::path base = output.parent_path();
    MadeFolders folders;  // removed after the files in them
    fs::path waiting = output;
    waiting += ".archive";
    RemovedAfterwards removeWaiting{waiting};
    std::optional<ZipArchive> archive;
    std::vector<FolderItem> items;
    if (!zipPath.empty()) archive = openArchive(zipPath, removeWaiting, report.archiveNotes);
    else items = listFolder(folder, folderOptions);
    const std::string packageName = utf8Of(output.filename());
    checkSetName(packageName, options);
    Parts parts = prepareOptions(options);
    if (!archive) {
        folders.make(base);
        removeWaiting.armed = true;
        Sink sink(waiting);
        writeFolderZip(items, folderOptions, sink);
        sink.commit();
        items.clear();
        archive = readZip(std::make_shared<Source>(waiting, Source::Own{}));
    }
    takeEntries(parts, archive->entries, archive->source.get(), options);
    report.oldUnixTimes = parts.oldUnixTimes;
    prepareStubPart(parts, readStubFile(stubPath), options);

    // Each file stays beside its place until the whole set is written.
    std::vector<std::unique_ptr<Sink>> sinks;
    writeSet(parts, *archive, options, packageName, span, [&](unsigned disk, const std::string& name) -> Sink& {
        if (report.disks.size() < disk) {
            fs::path diskFolder = base / ("disk" + std::to_string(disk));
            folders.make(diskFolder);
            report.disks.push_back({disk, volumeLabel(disk), diskFolder, {}});
        }
        report.disks.back().files.push_back({name, 0});
        sinks.push_back(std::make_unique<Sink>(report.disks.back().folder / pathOf(name)));
        return *sinks.back();
    });
    size_t next = 0;
    for (SpannedSetReport::Disk& d : report.disks) {
        for (SpannedSetReport::File& f : d.files) f.size = sinks[next++]->position();
        // Volume files of an earlier set under this name would confuse the user.
        std::string stem = packageName.substr(0, packageName.size() - 4);
        for (const std::string& name : {packageName, stem + ".EXE", stem + ".ZIP"}) {
            bool onThisDisk = false;
            for (const SpannedSetReport::File& f : d.files) onThisDisk = onThisDisk || f.name == name;
            std::error_code ignored;
            if (!onThisDisk) fs::remove(d.folder / pathOf(name), ignored);
        }
    }
    for (std::unique_ptr<Sink>& sink : sinks) sink->commit();
    folders.keep = true;
    return report;
}

}  // namespace kpack
