// A PE image's resources as a flat list (type, name, language, data), read
// from its resource section and written back as one new section in its
// place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "builder/pe_image.h"

namespace kpack::detail {

enum : uint16_t {
    RT_ICON_TYPE = 3,
    RT_GROUP_ICON_TYPE = 14,
    RT_VERSION_TYPE = 16,
    RT_MANIFEST_TYPE = 24,
};

// A resource type or name: a number, or a name in UTF-16.
struct ResourceId {
    bool named = false;
    uint16_t number = 0;
    std::u16string name;
    bool operator==(const ResourceId&) const = default;
};

struct Resource {
    ResourceId type;
    ResourceId name;
    uint16_t language = 0;
    uint32_t codePage = 0;
    Bytes data;
};

// The resources of an image; empty when it has none. Throws an Error
// naming what is damaged.
std::vector<Resource> readResources(const Bytes& image, const PeImage& pe);

// The resource section's contents for `resources`, laid out for the
// section's virtual address `address`.
Bytes writeResourceSection(std::vector<Resource> resources, uint32_t address);

// Replaces the prepared stub's resource section with one holding
// `resources` (or adds one when it has none), moving a base relocation
// section that follows it, and keeps the section table, the data
// directories and the headers consistent.
void replaceResources(PreparedStub& stub, const std::vector<Resource>& resources);

}  // namespace kpack::detail
