// The program's resources as the framework finds them by id. The program's
// resource module defines these lookups; the framework never names a resource.
#pragma once

#include "DialogTemplate.h"

#include <cstdint>
#include <span>
#include <string>

namespace framework {

// One image of an icon: 16 colours, one character per pixel. '0'-'9' and 'A'-'F'
// index the palette; '.' is a transparent pixel (the icon's mask).
struct IconImage {
    int width;
    int height;
    const std::uint32_t* palette;  // 16 entries, 0xRRGGBB
    std::span<const char* const> rows;
};

struct IconResource {
    int id;
    std::span<const IconImage> images;
};

struct StringResource {
    int id;
    const char* text;
};

struct VersionString {
    const char* key;
    const char* value;
};

struct VersionResource {
    std::uint16_t fileVersion[4];
    std::uint16_t productVersion[4];
    std::uint32_t fileFlagsMask;
    std::uint32_t fileFlags;
    std::uint32_t fileOs;
    std::uint32_t fileType;
    std::uint32_t fileSubtype;
    std::uint64_t fileDate;
    std::uint16_t language;
    std::uint16_t codePage;
    std::span<const VersionString> strings;  // in resource order
};

// Each gives nullptr when the module has no resource with that id.
const DialogTemplate* FindDialogTemplate(int id);
const IconResource* FindIconResource(int id);
const char* FindStringResource(int id);
const VersionResource& ModuleVersion();

// String id of the string table; empty when there is none.
std::string LoadString(int id);

// The value of one key of the version strings, or nullptr.
const char* FindVersionString(const char* key);

}  // namespace framework
