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
    std::vector<std::string> texts = {o.defaultFolder, "", o.startMessage, o.caption, o.infoText};
    if (!o.runCommand.empty()) {
        texts.push_back(o.runCommand);
        texts.push_back(o.runArguments);
    }
    Bytes block;
    for (size_t i = 0; i < texts.size(); ++i) {
        const TextSlot& slot = TEXT_SLOTS[i];
        if (texts[i].find('\0') != std::string::npos) throw Error(std::string("the ") + slot.label + " contains a zero byte");
        if (texts[i].size() > slot.limit)
            throw Error(std::string("the ") + slot.label + " is " + std::to_string(texts[i].size()) +
                        " characters long; at most " + std::to_string(slot.limit) + " fit");
        putText(block, texts[i]);
        block.push_back(0);
    }
    size_t limit = texts.size() == 5 ? BLOCK_LIMIT_FIVE : BLOCK_LIMIT_SEVEN;
    if (block.size() > limit)
        throw Error("the configuration texts take " + std::to_string(block.size()) + " bytes together; at most " +
                    std::to_string(limit) + " fit");
    return block;
}

uint32_t flagsFor(const Options& o, bool encrypted) {
    uint32_t flags = 0;
    if (o.overwrite) flags |= FLAG_DEFAULT_OVERWRITE;
    if (!o.caption.empty()) flags |= FLAG_CUSTOM_CAPTION;
    if (encrypted) flags |= FLAG_HAS_ENCRYPTED;
    if (o.autoMode) flags |= FLAG_AUTO;
    if (o.crcMode == CrcMode::SkipPeHeaders) flags |= FLAG_CRC_SKIPS_PE_HEADERS;
    if (o.installVerb) flags |= FLAG_INSTALL_VERB;
    if (o.setupTitle) flags |= FLAG_SETUP_TITLE;
    if (o.startPrompt != StartPrompt::Notice) flags |= FLAG_START_ASK;
    if (o.startPrompt == StartPrompt::OkCancel) flags |= FLAG_START_OKCANCEL;
    return flags;
}

// The stub reads its header from its loaded image: the record must lie in
// initialised data that the loader maps from the file.
void checkHeaderPlace(const PeImage& pe, uint64_t header) {
    for (const Section& s : pe.sections) {
        uint64_t mapped = std::min(s.rawSize, s.virtualSize ? s.virtualSize : s.rawSize);
        if (header >= s.rawPointer && header + HEADER_SIZE <= (uint64_t)s.rawPointer + mapped) return;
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

    std::fill(package.begin() + header + OFF_STUB_CRC, package.begin() + header + HEADER_SIZE, 0);
    set32(package, header + OFF_ARCHIVE, (uint32_t)archiveOffset);
    set32(package, header + OFF_CONFIG, (uint32_t)configOffset);
    set32(package, header + OFF_END_RECORD, (uint32_t)(archiveOffset + written.endRecordOffset));
    set32(package, header + OFF_TOTAL_SIZE, (uint32_t)total);
    set32(package, header + OFF_FLAGS, flagsFor(options, encrypted));
    set16(package, header + OFF_COMPLETE, 0xFFFF);
    set32(package, header + OFF_VERSION, 8);
    set32(package, header + OFF_ENTRY_POINT, prepared.pe.entryPoint);
    if (options.crcMode != CrcMode::None) {
        bool skip = options.crcMode == CrcMode::SkipPeHeaders;
        uint32_t crc = stubCrcOf(package, header, archiveOffset, skip);
        if (crc == 0) {
            // 0 would switch the check off; an unread header byte moves it.
            package[header + 32] = 1;
            crc = stubCrcOf(package, header, archiveOffset, skip);
        }
        set32(package, header + OFF_STUB_CRC, crc);
    }
    return package;
}

}  // namespace kpack
