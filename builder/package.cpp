// Builds a package: the stub, the configuration block and the archive
// rewritten with absolute offsets, inside a new last PE section.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "builder/binary.h"
#include "builder/extended_timestamp.h"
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

// What every package starts from: the archive read and checked, the stub
// prepared and the configuration block.
struct Parts {
    ZipArchive archive;
    bool encrypted = false;
    uint64_t total = 0;
    PreparedStub prepared;
    uint64_t header = 0;
    Bytes config;
    // With a languages block behind the texts: their length, and the flags
    // the block needs.
    uint32_t configLength = 0;
    uint32_t languageFlags = 0;
};

// The languages block follows the texts; their length is then in the
// header, which needs the large layout's flag.
void addLanguages(Parts& parts, const Options& options) {
    LanguagesBlock languages = languagesBlock(options);
    if (languages.bytes.empty()) return;
    parts.configLength = (uint32_t)parts.config.size();
    parts.config.insert(parts.config.end(), languages.bytes.begin(), languages.bytes.end());
    parts.languageFlags = SFX_OFFSETS_64 | SFX_LANGUAGES | (languages.caption ? (uint32_t)SFX_CUSTOM_CAPTION : 0u);
}

Parts prepareParts(const Bytes& stub, const Bytes& zip, const Options& options) {
    checkOptions(options);
    checkResourceOptions(options);
    Parts parts;
    parts.config = configBlock(options);
    addLanguages(parts, options);

    if (options.nameCodePage != 0 && !codePageKnown(options.nameCodePage))
        throw Error("--name-code-page " + std::to_string(options.nameCodePage) +
                    " is not a code page this system can convert from");
    parts.archive = readZip(zip);
    for (ZipEntry& e : parts.archive.entries) {
        normaliseName(e, options.nameCodePage);
        timeFromOldUnixField(e);
        // The stub skips a descriptor unread; an encrypted entry keeps bit 3
        // because its password check byte depends on it.
        if (e.flags & FLAG_ENCRYPTED)
            parts.encrypted = true;
        else
            e.flags &= (uint16_t)~FLAG_DESCRIPTOR;
        parts.total += e.uncompressedSize;
    }
    refuseCollidingNames(parts.archive.entries);
    if (parts.total > 0xFFFFFFFFull) throw Error("the entries' uncompressed sizes add up to more than 4 GiB");
    // What the stub would find damaged is refused here, so that a package
    // that builds also unzips. Encrypted data cannot be checked without its
    // password.
    for (const ZipEntry& e : parts.archive.entries) {
        std::string problem;
        if (!(e.flags & FLAG_ENCRYPTED) && !entryUnpacks(e.method, e.crc, e.uncompressedSize, e.data, problem))
            throw Error("entry \"" + e.name + "\" is damaged: " + problem);
    }

    parts.prepared = prepareStub(stub, options.dropSignature);
    if (changesResources(options))
        replaceResources(parts.prepared, packageResources(readResources(parts.prepared.bytes, parts.prepared.pe), options));
    std::vector<uint64_t> magic = findMagic(parts.prepared.bytes, parts.prepared.bytes.size());
    if (magic.empty()) throw Error("the stub has no header record: its marker was not found");
    if (magic.size() > 1)
        throw Error("the stub's header marker occurs " + std::to_string(magic.size()) + " times; it must occur once");
    parts.header = magic.front();
    checkHeaderPlace(parts.prepared.pe, parts.header);
    return parts;
}

// The package file from the prepared stub: the block, `archive` behind it,
// zero padding to the file alignment, the package section and the header.
Bytes assemble(Parts& parts, const Bytes& archive, uint32_t endRecordOffset, uint32_t extraFlags,
               const Options& options) {
    uint64_t configOffset = parts.prepared.bytes.size();
    uint64_t archiveOffset = configOffset + parts.config.size();
    uint64_t header = parts.header;

    Bytes package = std::move(parts.prepared.bytes);
    package.insert(package.end(), parts.config.begin(), parts.config.end());
    package.insert(package.end(), archive.begin(), archive.end());
    uint64_t paddedSize = alignUp(package.size(), parts.prepared.pe.fileAlignment);
    if (paddedSize > 0xFFFFFFFFull) throw Error("the package would be larger than 4 GiB");
    package.resize(paddedSize, 0);
    addPackageSection(package, parts.prepared.pe, (uint32_t)configOffset);
    // Windows copies a program started from a removable or network drive
    // to the swap file first, so that the disk can be changed under it.
    if (extraFlags & SFX_SPANNED) {
        uint64_t characteristics = parts.prepared.pe.ntOffset + 4 + 18;
        set16(package, characteristics, get16(package, characteristics) | IMAGE_FILE_RUN_FROM_SWAP);
    }
    checkPackageSize(package.size(), get32(package, parts.prepared.pe.optionalHeader + 56));

    if (findMagic(package, archiveOffset).size() != 1)
        throw Error("the configuration texts contain the stub's header marker");

    SfxHeader fields = {};
    fields.archiveOffset = (uint32_t)archiveOffset;
    fields.configOffset = (uint32_t)configOffset;
    fields.endRecordOffset = endRecordOffset;
    fields.totalSize = (uint32_t)parts.total;
    fields.flags = flagsFor(options, parts.encrypted) | extraFlags | parts.languageFlags;
    fields.configLength = parts.configLength;
    fields.complete = SFX_COMPLETE_MARK;
    fields.entryPoint = parts.prepared.pe.entryPoint;
    need(package, header, SFX_HEADER_SIZE, "the stub's header record");
    encodeSfxHeader(fields, package.data() + header);
    // For inspect: the code page the texts are stored in.
    set16(package, header + SFX_OFF_CODE_PAGE, (uint16_t)options.codePage);
    if (options.crcMode != CrcMode::None) {
        uint32_t crc = stubCrcOf(package, header, fields.archiveOffset, fields.flags);
        if (crc == 0) {
            // 0 would switch the check off; an unread header byte moves it.
            package[header + SFX_OFF_UNREAD] = 1;
            crc = stubCrcOf(package, header, fields.archiveOffset, fields.flags);
        }
        set32(package, header + SFX_OFF_STUB_CRC, crc);
    }
    return package;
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

Bytes buildPackage(const Bytes& stub, const Bytes& zip, const Options& options) {
    Parts parts = prepareParts(stub, zip, options);
    uint64_t archiveOffset = parts.prepared.bytes.size() + parts.config.size();
    WrittenZip written = writeZip(parts.archive, archiveOffset);
    return assemble(parts, written.bytes, (uint32_t)(archiveOffset + written.endRecordOffset), 0, options);
}

std::string volumeLabel(unsigned disk) {
    char label[SPAN_LABEL_LIMIT + 1];
    std::snprintf(label, sizeof label, "%s %03u", SPAN_LABEL_PREFIX, disk);
    return label;
}

std::vector<SpannedDisk> buildSpannedSet(const Bytes& stub, const Bytes& zip, const Options& options,
                                         const std::string& packageName, const SpanOptions& span) {
    if (!endsWithExe(packageName) || packageName.find_first_of("/\\:") != std::string::npos)
        throw Error("a spanned package must be named NAME.EXE: the stub finds its volumes as NAME.EXE and NAME.ZIP");
    if (options.tempRun)
        throw Error("--temp cannot be spanned: a set of disks cannot be run from a temporary folder");
    std::string stem = packageName.substr(0, packageName.size() - 4);
    Parts parts = prepareParts(stub, zip, options);
    uint64_t configOffset = parts.prepared.bytes.size();
    uint64_t archiveOffset = configOffset + parts.config.size();
    uint64_t alignment = parts.prepared.pe.fileAlignment;
    uint32_t flags = SFX_SPANNED | (span.exeVolumes ? (uint32_t)SFX_SPAN_EXE_PARTS : 0u);

    SpanLimits limits;
    limits.capacity = span.capacity;
    limits.maxDisks = MAX_DISKS;
    uint64_t packageAlone = alignUp(archiveOffset, alignment);
    auto tooSmall = [&](uint64_t needed) {
        return Error("a disk of " + std::to_string(span.capacity) + " bytes is too small: disk 1 needs at least " +
                     std::to_string(needed) + " bytes for " + packageName + " and the start of the archive");
    };
    if (span.exeVolumes) {
        // Disk 1's volume is the package itself, which must end on the file
        // alignment: the archive's bytes there end at a record or at an
        // aligned place inside entry data.
        uint64_t usable = span.capacity / alignment * alignment;
        if (usable < archiveOffset + 4) throw tooSmall(alignUp(archiveOffset + 4, alignment));
        limits.firstRoom = usable - archiveOffset;
        limits.firstBase = archiveOffset;
        limits.firstAlign = alignment;
    } else {
        if (span.capacity < packageAlone + 4) throw tooSmall(packageAlone + 4);
        limits.firstRoom = span.capacity - packageAlone;
    }
    std::vector<Bytes> volumes = writeSpannedZip(parts.archive, limits);

    std::vector<SpannedDisk> disks(volumes.size());
    for (size_t i = 0; i < disks.size(); ++i) {
        disks[i].number = (unsigned)i + 1;
        disks[i].label = volumeLabel((unsigned)i + 1);
    }
    if (span.exeVolumes) {
        disks[0].files.push_back({packageName, assemble(parts, volumes[0], 0, flags, options)});
        for (size_t i = 1; i < volumes.size(); ++i) disks[i].files.push_back({stem + ".EXE", std::move(volumes[i])});
    } else {
        disks[0].files.push_back({packageName, assemble(parts, {}, 0, flags, options)});
        for (size_t i = 0; i < volumes.size(); ++i) disks[i].files.push_back({stem + ".ZIP", std::move(volumes[i])});
    }
    for (const SpannedDisk& d : disks) {
        uint64_t used = 0;
        for (const VolumeFile& f : d.files) {
            used += f.bytes.size();
            if (f.name != packageName) checkVolumeSize(f.name, f.bytes.size());
        }
        if (used > span.capacity) throw Error("internal error: disk " + std::to_string(d.number) + " overfilled");
    }
    return disks;
}

}  // namespace kpack
