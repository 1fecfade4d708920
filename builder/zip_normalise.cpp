#include "builder/zip_normalise.h"

#include <algorithm>
#include <numeric>
#include <optional>

#include "builder/binary.h"
#include "builder/zip_archive.h"

namespace kpack::detail {
namespace {

constexpr uint16_t ZIP64_FIELD = 0x0001;
constexpr uint64_t MARK_32 = 0xFFFFFFFF;  // "the value is in the ZIP64 field"
constexpr uint64_t MARK_16 = 0xFFFF;
constexpr uint64_t MAX_ENTRIES = 0xFFFE;  // 0xFFFF in a plain end record means ZIP64
constexpr uint64_t END_SIZE = ZIP_END_RECORD_SIZE;
constexpr uint64_t LOCATOR_SIZE = 20;
constexpr uint64_t ZIP64_END_SIZE = 56;  // without extensible data
constexpr uint64_t CENTRAL_SIZE = ZIP_CENTRAL_HEADER_SIZE;
constexpr uint64_t LOCAL_SIZE = ZIP_LOCAL_HEADER_SIZE;
constexpr uint16_t VERSION_ZIP64 = 45;
constexpr uint16_t VERSION_PLAIN = 20;

uint64_t get64(const Bytes& b, uint64_t at) { return get32(b, at) | (uint64_t)get32(b, at + 4) << 32; }

std::string inQuotes(const std::string& name) { return "\"" + name + "\""; }

const char NEEDS_ZIP64[] = ", which needs ZIP64 records; the stub reads 32-bit records only";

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
std::optional<End> readEnd(const Bytes& zip, uint64_t at) {
    if (!fits(zip, at, END_SIZE) || get32(zip, at) != SIG_WORD_END) return {};
    End e;
    e.at = at;
    e.after = at + END_SIZE + get16(zip, at + 20);
    if (e.after > zip.size()) return {};
    e.disk = get16(zip, at + 4);
    e.centralDisk = get16(zip, at + 6);
    e.onDisk = get16(zip, at + 8);
    e.count = get16(zip, at + 10);
    e.centralSize = get32(zip, at + 12);
    e.centralOffset = get32(zip, at + 16);
    e.recordsStart = at;
    if (at >= LOCATOR_SIZE && get32(zip, at - LOCATOR_SIZE) == SIG_WORD_ZIP64_LOCATOR) {
        uint64_t locator = at - LOCATOR_SIZE;
        // Right before the locator, or where the locator says when the
        // record carries extensible data and its offsets are the file's.
        uint64_t stored = get64(zip, locator + 8);
        uint64_t z = locator >= ZIP64_END_SIZE ? locator - ZIP64_END_SIZE : 0;
        if (locator < ZIP64_END_SIZE || get32(zip, z) != SIG_WORD_ZIP64_END) {
            if (stored > locator || locator - stored < ZIP64_END_SIZE || get32(zip, stored) != SIG_WORD_ZIP64_END)
                return {};
            z = stored;
        }
        if (get64(zip, z + 4) != locator - z - 12) return {};
        e.zip64 = true;
        e.recordsStart = z;
        e.disk = get32(zip, z + 16);
        e.centralDisk = get32(zip, z + 20);
        e.onDisk = get64(zip, z + 24);
        e.count = get64(zip, z + 32);
        e.centralSize = get64(zip, z + 40);
        e.centralOffset = get64(zip, z + 48);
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
std::optional<End> findEnd(const Bytes& zip) {
    if (zip.size() < END_SIZE) return {};
    uint64_t lowest = zip.size() >= END_SIZE + 0xFFFF ? zip.size() - END_SIZE - 0xFFFF : 0;
    for (uint64_t p = zip.size() - END_SIZE + 1; p-- > lowest;)
        if (get32(zip, p) == SIG_WORD_END && p + END_SIZE + get16(zip, p + 20) == zip.size()) return readEnd(zip, p);
    for (uint64_t p = zip.size() - END_SIZE + 1; p-- > 0;)
        if (zip[p] == ZIP_SIG_LEAD && get32(zip, p) == SIG_WORD_END)
            if (std::optional<End> e = readEnd(zip, p)) return e;
    return {};
}

// An extra field split into its ZIP64 field's data and everything else.
struct SplitExtra {
    Bytes others;
    Bytes zip64;
    bool found = false;
};

SplitExtra splitExtra(const Bytes& zip, uint64_t at, uint64_t length) {
    SplitExtra s;
    uint64_t p = at, end = at + length;
    while (p + 4 <= end) {
        uint16_t id = get16(zip, p);
        uint64_t size = get16(zip, p + 2);
        if (p + 4 + size > end) break;
        if (id == ZIP64_FIELD && !s.found) {
            s.found = true;
            s.zip64.assign(zip.begin() + p + 4, zip.begin() + p + 4 + size);
        } else {
            s.others.insert(s.others.end(), zip.begin() + p, zip.begin() + p + 4 + size);
        }
        p += 4 + size;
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
// records do not hold together (the reader says what is wrong). Throws for
// values past 32 bits.
std::optional<std::vector<Item>> walk(const Bytes& zip, const End& e, uint64_t shift) {
    std::vector<Item> items;
    uint64_t p = e.centralStart;
    for (uint64_t i = 0; i < e.count; ++i) {
        if (p + CENTRAL_SIZE > e.recordsStart || get32(zip, p) != SIG_WORD_CENTRAL) return {};
        Item item;
        item.central = p;
        uint64_t nameLength = get16(zip, p + 28), extraLength = get16(zip, p + 30);
        uint64_t next = p + CENTRAL_SIZE + nameLength + extraLength + get16(zip, p + 32);
        if (next > e.recordsStart) return {};
        item.name = textAt(zip, p + CENTRAL_SIZE, nameLength);
        SplitExtra extra = splitExtra(zip, p + CENTRAL_SIZE + nameLength, extraLength);
        Zip64Values values{extra.zip64};
        item.zip64 = extra.found;
        item.uncompressed = values.take(get32(zip, p + 24), MARK_32, 8);
        item.compressed = values.take(get32(zip, p + 20), MARK_32, 8);
        uint64_t offset = values.take(get32(zip, p + 42), MARK_32, 8);
        uint64_t disk = values.take(get16(zip, p + 34), MARK_16, 4);
        if (!values.complete || disk != 0) return {};
        if (item.compressed >= MARK_32 || item.uncompressed >= MARK_32)
            throw Error("entry " + inQuotes(item.name) + " is 4 GiB or larger" + NEEDS_ZIP64);
        item.local = offset + shift;
        if (offset >= MARK_32 || item.local >= MARK_32)
            throw Error("entry " + inQuotes(item.name) + " starts 4 GiB or more into the archive" + NEEDS_ZIP64);
        p = next;
        items.push_back(item);
    }
    if (p != e.recordsStart) return {};
    return items;
}

// The bytes after an entry's data when its local header announces a
// descriptor, in the form with 64-bit sizes or the plain one, with or
// without its signature; 0 when neither matches (the reader refuses it).
uint64_t descriptorAt(const Bytes& zip, uint64_t at, uint32_t crc, const Item& item, bool& wide) {
    auto matches = [&](uint64_t p, uint64_t width) {
        if (!fits(zip, p, 4 + 2 * width) || get32(zip, p) != crc) return false;
        if (width == 8) return get64(zip, p + 4) == item.compressed && get64(zip, p + 12) == item.uncompressed;
        return get32(zip, p + 4) == item.compressed && get32(zip, p + 8) == item.uncompressed;
    };
    bool signature = fits(zip, at, 4) && get32(zip, at) == SIG_WORD_DESCRIPTOR;
    for (uint64_t width : {8, 4}) {
        if (width == 8 && !item.zip64) continue;
        wide = width == 8;
        if (signature && matches(at + 4, width)) return 4 + 4 + 2 * width;
        if (matches(at, width)) return 4 + 2 * width;
    }
    return 0;
}

// The archive written anew with plain records: the local records in file
// order from offset 0, then the central directory and the end record. None
// when a local header does not hold together with its central record.
std::optional<Bytes> rebuild(const Bytes& zip, const End& e, std::vector<Item>& items) {
    std::vector<size_t> order(items.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return items[a].local < items[b].local; });
    Bytes out;
    std::vector<uint32_t> offsets(items.size());
    uint64_t previousEnd = 0;
    for (size_t i : order) {
        Item& item = items[i];
        uint64_t l = item.local;
        if (l < previousEnd)
            throw Error("the central directory disagrees with the local headers: entry " + inQuotes(item.name) +
                        " overlaps the record before it");
        if (!fits(zip, l, LOCAL_SIZE) || get32(zip, l) != SIG_WORD_LOCAL) return {};
        uint64_t nameLength = get16(zip, l + 26), extraLength = get16(zip, l + 28);
        if (!fits(zip, l + LOCAL_SIZE, nameLength + extraLength)) return {};
        SplitExtra extra = splitExtra(zip, l + LOCAL_SIZE + nameLength, extraLength);
        item.zip64 = item.zip64 || extra.found;
        // A local ZIP64 field holds both sizes; a short one only the marked.
        uint64_t uncompressed = get32(zip, l + 22), compressed = get32(zip, l + 18);
        if (extra.found && extra.zip64.size() >= 16) {
            if (uncompressed == MARK_32) uncompressed = get64(extra.zip64, 0);
            if (compressed == MARK_32) compressed = get64(extra.zip64, 8);
        } else {
            Zip64Values values{extra.zip64};
            uncompressed = values.take(uncompressed, MARK_32, 8);
            compressed = values.take(compressed, MARK_32, 8);
        }
        if (extra.found && (uncompressed >= MARK_32 || compressed >= MARK_32))
            throw Error("entry " + inQuotes(item.name) + " is 4 GiB or larger" + NEEDS_ZIP64);

        offsets[i] = (uint32_t)out.size();
        size_t header = out.size();
        out.insert(out.end(), zip.begin() + l, zip.begin() + l + LOCAL_SIZE);
        if (get16(zip, l + 4) == VERSION_ZIP64) set16(out, header + 4, VERSION_PLAIN);
        set32(out, header + 18, (uint32_t)compressed);
        set32(out, header + 22, (uint32_t)uncompressed);
        set16(out, header + 28, (uint16_t)extra.others.size());
        out.insert(out.end(), zip.begin() + l + LOCAL_SIZE, zip.begin() + l + LOCAL_SIZE + nameLength);
        out.insert(out.end(), extra.others.begin(), extra.others.end());
        uint64_t data = l + LOCAL_SIZE + nameLength + extraLength;
        if (!fits(zip, data, item.compressed)) return {};
        out.insert(out.end(), zip.begin() + data, zip.begin() + data + item.compressed);
        previousEnd = data + item.compressed;
        if (get16(zip, l + 6) & FLAG_DESCRIPTOR) {
            bool wide = false;
            uint32_t crc = get32(zip, item.central + 16);
            uint64_t length = descriptorAt(zip, previousEnd, crc, item, wide);
            if (wide) {
                putDescriptor(out, crc, (uint32_t)item.compressed, (uint32_t)item.uncompressed);
            } else {
                out.insert(out.end(), zip.begin() + previousEnd, zip.begin() + previousEnd + length);
            }
            previousEnd += length;
        }
        if (out.size() >= MARK_32)
            throw Error("entry " + inQuotes(item.name) + " ends 4 GiB or more into the archive" + NEEDS_ZIP64);
    }

    uint64_t centralOffset = out.size();
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& item = items[i];
        uint64_t p = item.central;
        uint64_t nameLength = get16(zip, p + 28), extraLength = get16(zip, p + 30), commentLength = get16(zip, p + 32);
        SplitExtra extra = splitExtra(zip, p + CENTRAL_SIZE + nameLength, extraLength);
        size_t header = out.size();
        out.insert(out.end(), zip.begin() + p, zip.begin() + p + CENTRAL_SIZE);
        if (get16(zip, p + 6) == VERSION_ZIP64) set16(out, header + 6, VERSION_PLAIN);
        set32(out, header + 20, (uint32_t)item.compressed);
        set32(out, header + 24, (uint32_t)item.uncompressed);
        set16(out, header + 30, (uint16_t)extra.others.size());
        set16(out, header + 34, 0);
        set32(out, header + 42, offsets[i]);
        out.insert(out.end(), zip.begin() + p + CENTRAL_SIZE, zip.begin() + p + CENTRAL_SIZE + nameLength);
        out.insert(out.end(), extra.others.begin(), extra.others.end());
        uint64_t comment = p + CENTRAL_SIZE + nameLength + extraLength;
        out.insert(out.end(), zip.begin() + comment, zip.begin() + comment + commentLength);
    }
    uint64_t centralSize = out.size() - centralOffset;
    if (out.size() >= MARK_32) throw Error("the central directory ends 4 GiB or more into the archive" + std::string(NEEDS_ZIP64));
    putEndRecord(out, 0, (uint16_t)items.size(), (uint32_t)centralSize, (uint32_t)centralOffset,
                 textAt(zip, e.at + END_SIZE, e.after - e.at - END_SIZE));
    return out;
}

}  // namespace

std::vector<std::string> normaliseZip(Bytes& zip) {
    if (zip.size() > MARK_32) return {};  // the reader refuses the size
    std::optional<End> found = findEnd(zip);
    if (!found) return {};
    const End& e = *found;
    if (e.count > MAX_ENTRIES)
        throw Error("the archive holds " + std::to_string(e.count) + " entries, more than " +
                    std::to_string(MAX_ENTRIES) + NEEDS_ZIP64);
    if (e.disk != 0 || e.centralDisk != 0 || e.onDisk != e.count) return {};  // the reader refuses a split archive
    if (e.centralOffset >= MARK_32 || e.centralSize >= MARK_32)
        throw Error("the central directory lies 4 GiB or more into the archive" + std::string(NEEDS_ZIP64));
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
        uint64_t nameLength = get16(zip, l + 26), extraLength = get16(zip, l + 28);
        if (!fits(zip, l + LOCAL_SIZE, nameLength + extraLength)) return {};
        zip64 = zip64 || splitExtra(zip, l + LOCAL_SIZE + nameLength, extraLength).found;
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
    if (zip64) notes.push_back("ZIP64 records written as plain ones: every size and offset fits in 32 bits");

    if (zip64 || shift != 0) {
        std::optional<Bytes> plain = rebuild(zip, e, *items);
        if (!plain) return {};
        zip = std::move(*plain);
    } else if (e.after != zip.size()) {
        zip.resize(e.after);
    }
    return notes;
}

}  // namespace kpack::detail

namespace kpack {

std::vector<std::string> normaliseArchive(Bytes& zip) { return detail::normaliseZip(zip); }

}  // namespace kpack
