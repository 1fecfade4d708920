/*
 * Reads a PE image's resource tree into a flat list of Resource and writes such a list back as a
 * resource section. TreeReader walks the three levels (type, name, language) from the root table,
 * bounded by the section's raw data and by counts. writeResourceSection sorts the list and lays
 * out all tables, data entries, name strings and data in one buffer, with addresses taken from
 * where it will load. replaceResources puts that buffer into the stub's resource section or a new
 * last one. It then moves the later sections after it and rewrites their headers, the section
 * count, SizeOfImage and the PreparedStub's PeImage.
 */
#include "builder/pe_resources.h"

#include <algorithm>
#include <map>

#include "builder/binary.h"

namespace kpack::detail {
namespace {

constexpr unsigned RESOURCE_DIRECTORY = 2;
constexpr unsigned RELOCATION_DIRECTORY = 5;
// In an entry's id field this bit marks an offset to a name string; in its target field it marks
// an offset to a subtable.
constexpr uint32_t SUBDIRECTORY = 0x80000000;
constexpr uint32_t RESOURCE_SECTION_CHARACTERISTICS = 0x40000040;  // initialised data, readable
constexpr size_t TABLE_SIZE = 16;
constexpr size_t ENTRY_SIZE = 8;
constexpr size_t DATA_ENTRY_SIZE = 16;
// Bounds on what a damaged or hostile directory can make the reader do.
constexpr size_t MAX_RESOURCES = 4096;
// The total data size of all resources read is capped at 64 MiB.
constexpr uint64_t MAX_RESOURCE_BYTES = 64ull << 20;

struct Directory {
    uint32_t address = 0;
    uint32_t size = 0;
};

// NumberOfRvaAndSizes, in the optional header at +92.
uint32_t directoryCount(const Bytes& image, const PeImage& pe) { return get32(image, pe.optionalHeader + 92); }

Directory directory(const Bytes& image, const PeImage& pe, unsigned index) {
    // A directory beyond the image's count reads as empty, whereas setDirectory throws for one.
    if (directoryCount(image, pe) <= index) return {};
    uint64_t at = pe.optionalHeader + 96 + 8 * index;
    return {get32(image, at), get32(image, at + 4)};
}

void setDirectory(Bytes& image, const PeImage& pe, unsigned index, Directory d) {
    if (directoryCount(image, pe) <= index) throw Error("the stub has too few data directories for its resources");
    uint64_t at = pe.optionalHeader + 96 + 8 * index;
    set32(image, at, d.address);
    set32(image, at + 4, d.size);
}

// The file offset of [address, address + length) inside one section's raw data.
uint64_t fileOffset(const Bytes& image, const PeImage& pe, uint32_t address, uint32_t length, const char* what) {
    for (const Section& s : pe.sections) {
        if (address >= s.virtualAddress && (uint64_t)address + length <= (uint64_t)s.virtualAddress + s.rawSize) {
            uint64_t offset = (uint64_t)s.rawPointer + (address - s.virtualAddress);
            need(image, offset, length, what);
            return offset;
        }
    }
    throw Error(std::string(what) + " lies outside the image's sections");
}

struct TreeReader {
    const Bytes& image;
    const PeImage& pe;
    uint64_t root;  // file offset of the root table
    uint64_t end;   // end of the section's raw data
    std::vector<Resource>& out;
    uint64_t bytes = 0;
    size_t tables = 0;

    // Offsets inside the tree are relative to the root table. Every read is checked against the
    // end of the section's raw data.
    uint64_t at(uint32_t offset, uint64_t length) const {
        if (root + offset + length > end) throw Error("the resource directory runs past its section");
        return root + offset;
    }

    // With the high bit clear the field is a 16-bit number. With it set, the rest is the offset of
    // a length-prefixed UTF-16 string.
    ResourceId id(uint32_t field) const {
        ResourceId result;
        if (!(field & SUBDIRECTORY)) {
            if (field > 0xFFFF) throw Error("a resource number is out of range");
            result.number = (uint16_t)field;
            return result;
        }
        result.named = true;
        uint64_t p = at(field & ~SUBDIRECTORY, 2);
        uint16_t length = get16(image, p);
        // Checks that the whole string, two bytes per unit, lies inside the section before it is
        // read.
        at((field & ~SUBDIRECTORY) + 2, 2ull * length);
        for (uint16_t i = 0; i < length; ++i) result.name += (char16_t)get16(image, p + 2 + 2ull * i);
        return result;
    }

    // Level 0 lists types, 1 names and 2 languages. The counts at +12 and +14 are the named and
    // numbered entries; they are summed, since both are read alike.
    void table(uint32_t offset, int level, const ResourceId& type, const ResourceId& name) {
        uint64_t p = at(offset, TABLE_SIZE);
        // Counting every table visited also stops a directory whose offsets loop back on
        // themselves from recursing without end.
        if (++tables > MAX_RESOURCES) throw Error("the resource directory has too many tables");
        unsigned count = (unsigned)get16(image, p + 12) + get16(image, p + 14);
        at(offset + TABLE_SIZE, (uint64_t)count * ENTRY_SIZE);
        for (unsigned i = 0; i < count; ++i) {
            uint64_t e = p + TABLE_SIZE + (uint64_t)i * ENTRY_SIZE;
            uint32_t field = get32(image, e);
            uint32_t target = get32(image, e + 4);
            bool subdirectory = target & SUBDIRECTORY;
            // Entries at levels 0 and 1 must point to subtables; entries at level 2 must point to
            // data entries.
            if (subdirectory != (level < 2)) throw Error("the resource directory is not three levels deep");
            if (level == 0) {
                table(target & ~SUBDIRECTORY, 1, id(field), {});
            } else if (level == 1) {
                table(target & ~SUBDIRECTORY, 2, type, id(field));
            } else {
                if (field > 0xFFFF) throw Error("a resource language is out of range");
                uint64_t d = at(target, DATA_ENTRY_SIZE);
                uint32_t address = get32(image, d), size = get32(image, d + 4);
                // The data entry's address is an image address, resolved through the sections
                // rather than relative to the root.
                uint64_t data = fileOffset(image, pe, address, size, "a resource's data");
                bytes += size;
                if (out.size() >= MAX_RESOURCES || bytes > MAX_RESOURCE_BYTES)
                    throw Error("the resource directory holds too many resources");
                Resource r;
                r.type = type;
                r.name = name;
                r.language = (uint16_t)field;
                r.codePage = get32(image, d + 8);
                r.data.assign(image.begin() + data, image.begin() + data + size);
                out.push_back(std::move(r));
            }
        }
    }
};

// Named entries first, by name; then numbered ones, by number.
bool idLess(const ResourceId& a, const ResourceId& b) {
    // A named id sorts before a numbered one. Names compare by UTF-16 code units and numbers by
    // value.
    if (a.named != b.named) return a.named;
    return a.named ? a.name < b.name : a.number < b.number;
}

void putAt(Bytes& b, size_t offset, uint32_t value) { set32(b, offset, value); }

// Characteristics, time stamp and version are left zero, since the buffer is zero-filled. The
// entries follow the 16-byte table.
size_t writeTable(Bytes& out, size_t offset, size_t named, size_t numbered) {
    set16(out, offset + 12, (uint16_t)named);
    set16(out, offset + 14, (uint16_t)numbered);
    return offset + TABLE_SIZE;
}

}  // namespace

// An image without a resource directory gives an empty list. The directory must start inside a
// section's raw data, and that whole raw data must lie in the file before the walk.
std::vector<Resource> readResources(const Bytes& image, const PeImage& pe) {
    std::vector<Resource> resources;
    Directory d = directory(image, pe, RESOURCE_DIRECTORY);
    if (d.address == 0 || d.size == 0) return resources;
    for (const Section& s : pe.sections) {
        if (d.address < s.virtualAddress || d.address >= (uint64_t)s.virtualAddress + s.rawSize) continue;
        uint64_t root = (uint64_t)s.rawPointer + (d.address - s.virtualAddress);
        uint64_t end = (uint64_t)s.rawPointer + s.rawSize;
        need(image, s.rawPointer, s.rawSize, "the resource section");
        TreeReader reader{image, pe, root, end, resources};
        reader.table(0, 0, {}, {});
        return resources;
    }
    throw Error("the resource directory lies outside the image's sections");
}

Bytes writeResourceSection(std::vector<Resource> resources, uint32_t address) {
    // Sorting puts equal types and names next to each other, which the grouping below relies on.
    // It also gives the named-before-numbered, ascending entry order within each table.
    std::stable_sort(resources.begin(), resources.end(), [](const Resource& a, const Resource& b) {
        if (!(a.type == b.type)) return idLess(a.type, b.type);
        if (!(a.name == b.name)) return idLess(a.name, b.name);
        return a.language < b.language;
    });
    // The tree: types, then names of each type, then languages.
    struct NameNode {
        ResourceId id;
        std::vector<size_t> items;
    };
    struct TypeNode {
        ResourceId id;
        std::vector<NameNode> names;
    };
    std::vector<TypeNode> types;
    for (size_t i = 0; i < resources.size(); ++i) {
        const Resource& r = resources[i];
        if (types.empty() || !(types.back().id == r.type)) types.push_back({r.type, {}});
        std::vector<NameNode>& names = types.back().names;
        if (names.empty() || !(names.back().id == r.name)) names.push_back({r.name, {}});
        // After sorting, duplicates are adjacent, so comparing with the last item of the same name
        // finds them all.
        if (!names.back().items.empty() && resources[names.back().items.back()].language == r.language)
            throw Error("two resources share a type, a name and a language");
        names.back().items.push_back(i);
    }

    // Offsets: every table, then the data entries, the names and the data.
    size_t size = TABLE_SIZE + ENTRY_SIZE * types.size();
    std::vector<size_t> typeTables, nameTables;
    for (const TypeNode& t : types) {
        typeTables.push_back(size);
        size += TABLE_SIZE + ENTRY_SIZE * t.names.size();
    }
    for (const TypeNode& t : types)
        for (const NameNode& n : t.names) {
            nameTables.push_back(size);
            size += TABLE_SIZE + ENTRY_SIZE * n.items.size();
        }
    size_t dataEntries = size;
    size += DATA_ENTRY_SIZE * resources.size();
    // The map stores each distinct string once, even when it is used both as a type and as a name.
    std::map<std::u16string, size_t> nameOffsets;
    auto addName = [&](const ResourceId& id) {
        if (id.named && !nameOffsets.count(id.name)) {
            if (id.name.size() > 0xFFFF) throw Error("a resource name is too long");
            nameOffsets[id.name] = size;
            size += 2 + 2 * id.name.size();
        }
    };
    for (const TypeNode& t : types) {
        addName(t.id);
        for (const NameNode& n : t.names) addName(n.id);
    }
    std::vector<size_t> dataOffsets;
    for (const Resource& r : resources) {
        // Each resource's data starts on an 8-byte boundary.
        size = alignUp(size, 8);
        dataOffsets.push_back(size);
        size += r.data.size();
    }
    // Data addresses are written as 32-bit values, so the section must end below 4 GiB.
    if ((uint64_t)address + size > 0xFFFFFFFFull) throw Error("the resources are too large");

    Bytes out(size, 0);
    auto idField = [&](const ResourceId& id) -> uint32_t {
        // A named id refers to its string with the high bit set; every named id was added above.
        return id.named ? (uint32_t)nameOffsets[id.name] | SUBDIRECTORY : id.number;
    };
    auto countNamed = [](const auto& nodes) {
        return (size_t)std::count_if(nodes.begin(), nodes.end(), [](const auto& n) { return n.id.named; });
    };
    size_t e = writeTable(out, 0, countNamed(types), types.size() - countNamed(types));
    // nameTable and item advance in the same order the name tables and data entries were laid out,
    // so each index matches its reserved offset.
    size_t nameTable = 0, item = 0;
    for (size_t t = 0; t < types.size(); ++t, e += ENTRY_SIZE) {
        putAt(out, e, idField(types[t].id));
        putAt(out, e + 4, (uint32_t)typeTables[t] | SUBDIRECTORY);
        const std::vector<NameNode>& names = types[t].names;
        size_t ne = writeTable(out, typeTables[t], countNamed(names), names.size() - countNamed(names));
        for (const NameNode& n : names) {
            putAt(out, ne, idField(n.id));
            putAt(out, ne + 4, (uint32_t)nameTables[nameTable] | SUBDIRECTORY);
            ne += ENTRY_SIZE;
            size_t le = writeTable(out, nameTables[nameTable], 0, n.items.size());
            for (size_t i : n.items) {
                putAt(out, le, resources[i].language);
                size_t entry = dataEntries + DATA_ENTRY_SIZE * item;
                // Entries in language tables point to data entries without the high bit, relative
                // to the root. The data entry itself holds the absolute image address of the data.
                putAt(out, le + 4, (uint32_t)entry);
                le += ENTRY_SIZE;
                putAt(out, entry, (uint32_t)(address + dataOffsets[i]));
                putAt(out, entry + 4, (uint32_t)resources[i].data.size());
                putAt(out, entry + 8, resources[i].codePage);
                ++item;
            }
            ++nameTable;
        }
    }
    // Strings are written as a 16-bit length followed by the units, with no terminator.
    for (const auto& [name, offset] : nameOffsets) {
        set16(out, offset, (uint16_t)name.size());
        for (size_t i = 0; i < name.size(); ++i) set16(out, offset + 2 + 2 * i, (uint16_t)name[i]);
    }
    for (size_t i = 0; i < resources.size(); ++i)
        std::copy(resources[i].data.begin(), resources[i].data.end(), out.begin() + dataOffsets[i]);
    return out;
}

void replaceResources(PreparedStub& stub, const std::vector<Resource>& resources) {
    PeImage& pe = stub.pe;
    Bytes& image = stub.bytes;
    Directory current = directory(image, pe, RESOURCE_DIRECTORY);
    Directory relocations = directory(image, pe, RELOCATION_DIRECTORY);

    // The section the resources take: their own, or a new one at the end.
    size_t index = pe.sections.size();
    // Existing resources can only be replaced when they begin a section. Otherwise, index stays at
    // the end and a new section is appended.
    if (current.address != 0) {
        for (size_t i = 0; i < pe.sections.size(); ++i)
            if (pe.sections[i].virtualAddress == current.address) index = i;
        if (index == pe.sections.size())
            throw Error("the stub's resources do not begin a section of their own; they cannot be replaced");
    }
    std::vector<Section> sections = pe.sections;
    if (index == sections.size()) {
        const Section& last = sections.back();
        Section added;
        added.name = ".rsrc";
        added.virtualAddress = (uint32_t)alignUp((uint64_t)last.virtualAddress +
                                                     (last.virtualSize ? last.virtualSize : last.rawSize),
                                                 pe.sectionAlignment);
        // The prepared bytes end at the file-aligned configuration offset, so the new section's
        // raw data can start there.
        added.rawPointer = (uint32_t)image.size();
        added.characteristics = RESOURCE_SECTION_CHARACTERISTICS;
        sections.push_back(added);
        // One more header, and the package section's after it.
        uint64_t tableEnd = pe.sectionTable + (sections.size() + 1) * SECTION_HEADER_SIZE;
        if (tableEnd > pe.sizeOfHeaders)
            throw Error("the stub's headers have no room for a resource section header");
        for (uint64_t i = tableEnd - 2 * SECTION_HEADER_SIZE; i < tableEnd; ++i)
            if (image[i] != 0) throw Error("the stub's headers have no room for a resource section header");
    }
    Section& target = sections[index];
    // Bytes before the target are kept in place and later sections are appended after the new
    // content. That only works if earlier sections end before the target and later ones start
    // after its old end.
    uint32_t oldRawEnd = target.rawPointer + target.rawSize;
    for (size_t i = 0; i < index; ++i)
        if (sections[i].rawSize && (uint64_t)sections[i].rawPointer + sections[i].rawSize > target.rawPointer)
            throw Error("the stub's sections are not in file order");
    for (size_t i = index + 1; i < sections.size(); ++i)
        if (sections[i].rawSize && sections[i].rawPointer < oldRawEnd)
            throw Error("the stub's sections are not in file order");

    Bytes content = writeResourceSection(resources, target.virtualAddress);
    Bytes rebuilt(image.begin(), image.begin() + std::min<uint64_t>(target.rawPointer, image.size()));
    rebuilt.resize(target.rawPointer, 0);
    rebuilt.insert(rebuilt.end(), content.begin(), content.end());
    // rawSize includes the padding to the file alignment, while virtualSize is the exact content
    // size.
    rebuilt.resize(alignUp(rebuilt.size(), pe.fileAlignment), 0);
    target.virtualSize = (uint32_t)content.size();
    target.rawSize = (uint32_t)(rebuilt.size() - target.rawPointer);
    setDirectory(rebuilt, pe, RESOURCE_DIRECTORY, {target.virtualAddress, (uint32_t)content.size()});

    // Later sections follow on. Only base relocations may change their
    // address: nothing refers to them but their data directory.
    uint64_t nextAddress = alignUp((uint64_t)target.virtualAddress + target.virtualSize, pe.sectionAlignment);
    for (size_t i = index + 1; i < sections.size(); ++i) {
        Section& s = sections[i];
        uint32_t size = s.virtualSize ? s.virtualSize : s.rawSize;
        if (s.virtualAddress != nextAddress) {
            bool relocationsOnly = relocations.address == s.virtualAddress && relocations.size <= size;
            if (!relocationsOnly)
                throw Error("the stub's section " + s.name + " follows its resources and cannot be moved");
            relocations.address = (uint32_t)nextAddress;
            setDirectory(rebuilt, pe, RELOCATION_DIRECTORY, relocations);
            s.virtualAddress = (uint32_t)nextAddress;
        }
        if (s.rawSize) {
            need(image, s.rawPointer, s.rawSize, "a section of the stub");
            uint32_t raw = (uint32_t)rebuilt.size();
            // Raw data is copied from the old image to the end of the rebuilt one, in section
            // order, each block padded to the file alignment.
            rebuilt.insert(rebuilt.end(), image.begin() + s.rawPointer, image.begin() + s.rawPointer + s.rawSize);
            rebuilt.resize(alignUp(rebuilt.size(), pe.fileAlignment), 0);
            s.rawPointer = raw;
        }
        nextAddress = alignUp((uint64_t)s.virtualAddress + size, pe.sectionAlignment);
    }
    if (nextAddress > 0xFFFFFFFFull) throw Error("the stub's image would be larger than 4 GiB");

    // Headers before the target are unchanged. From the target on, name, sizes, addresses and
    // characteristics are rewritten; the bytes at 24 to 35 stay as they were, which is zero for a
    // new slot.
    for (size_t i = index; i < sections.size(); ++i) {
        const Section& s = sections[i];
        uint64_t h = pe.sectionTable + i * SECTION_HEADER_SIZE;
        for (size_t k = 0; k < 8; ++k) rebuilt[h + k] = k < s.name.size() ? (uint8_t)s.name[k] : 0;
        set32(rebuilt, h + 8, s.virtualSize);
        set32(rebuilt, h + 12, s.virtualAddress);
        set32(rebuilt, h + 16, s.rawSize);
        set32(rebuilt, h + 20, s.rawPointer);
        set32(rebuilt, h + 36, s.characteristics);
    }
    // NumberOfSections is at file header +2. SizeOfImage, at optional header +56, becomes the
    // aligned end of the last section.
    set16(rebuilt, pe.ntOffset + 4 + 2, (uint16_t)sections.size());
    set32(rebuilt, pe.optionalHeader + 56, (uint32_t)nextAddress);
    // The PeImage is updated too, so that addPackageSection places the package section after the
    // new last section.
    pe.sections = sections;
    pe.sizeOfImage = (uint32_t)nextAddress;
    image = std::move(rebuilt);
}

}  // namespace kpack::detail
