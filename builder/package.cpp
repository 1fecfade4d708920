// Builds a package: the stub, the configuration block and the archive
// rewritten with absolute offsets, inside a new last PE section.
#include <algorithm>

#include "builder/binary.h"
#include "builder/package_builder.h"
#include "builder/package_format.h"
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
    Bytes block;
    for (size_t i = 0; i < texts.size(); ++i) {
        const char* label = SFX_TEXT_LABELS[i];
        if (texts[i].find('\0') != std::string::npos) throw Error(std::string("the ") + label + " contains a zero byte");
        if (texts[i].size() > SFX_TEXT_LIMITS[i])
            throw Error(std::string("the ") + label + " is " + std::to_string(texts[i].size()) +
                        " characters long; at most " + std::to_string(SFX_TEXT_LIMITS[i]) + " fit");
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

Bytes buildPackage(const Bytes& stub, const Bytes& zip, const Options& options) {
    checkOptions(options);
    Bytes config = configBlock(options);

    ZipArchive archive = readZip(zip);
    bool encrypted = false;
    uint64_t total = 0;
    for (ZipEntry& e : archive.entries) {
        // The stub skips a descriptor unread; an encrypted entry keeps bit 3
        // because its password check byte depends on it.
        if (e.flags & FLAG_ENCRYPTED)
            encrypted = true;
        else
            e.flags &= (uint16_t)~FLAG_DESCRIPTOR;
        total += e.uncompressedSize;
    }
    if (total > 0xFFFFFFFFull) throw Error("the entries' uncompressed sizes add up to more than 4 GiB");
    // What the stub would find damaged is refused here, so that a package
    // that builds also unzips. Encrypted data cannot be checked without its
    // password.
    for (const ZipEntry& e : archive.entries) {
        std::string problem;
        if (!(e.flags & FLAG_ENCRYPTED) && !entryUnpacks(e.method, e.crc, e.uncompressedSize, e.data, problem))
            throw Error("entry \"" + e.name + "\" is damaged: " + problem);
    }

    PreparedStub prepared = prepareStub(stub, options.dropSignature);
    std::vector<uint64_t> magic = findMagic(prepared.bytes, prepared.bytes.size());
    if (magic.empty()) throw Error("the stub has no header record: its marker was not found");
    if (magic.size() > 1)
        throw Error("the stub's header marker occurs " + std::to_string(magic.size()) + " times; it must occur once");
    uint64_t header = magic.front();
    checkHeaderPlace(prepared.pe, header);

    uint64_t configOffset = prepared.bytes.size();
    uint64_t archiveOffset = configOffset + config.size();
    WrittenZip written = writeZip(archive, archiveOffset);

    Bytes package = std::move(prepared.bytes);
    package.insert(package.end(), config.begin(), config.end());
    package.insert(package.end(), written.bytes.begin(), written.bytes.end());
    uint64_t paddedSize = alignUp(package.size(), prepared.pe.fileAlignment);
    if (paddedSize > 0xFFFFFFFFull) throw Error("the package would be larger than 4 GiB");
    package.resize(paddedSize, 0);
    addPackageSection(package, prepared.pe, (uint32_t)configOffset);

    if (findMagic(package, archiveOffset).size() != 1)
        throw Error("the configuration texts contain the stub's header marker");

    SfxHeader fields = {};
    fields.archiveOffset = (uint32_t)archiveOffset;
    fields.configOffset = (uint32_t)configOffset;
    fields.endRecordOffset = (uint32_t)(archiveOffset + written.endRecordOffset);
    fields.totalSize = (uint32_t)total;
    fields.flags = flagsFor(options, encrypted);
    fields.complete = SFX_COMPLETE_MARK;
    fields.entryPoint = prepared.pe.entryPoint;
    need(package, header, SFX_HEADER_SIZE, "the stub's header record");
    encodeSfxHeader(fields, package.data() + header);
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

}  // namespace kpack
