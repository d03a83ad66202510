// The program's resources as the framework finds them by id. The program hands
// them over once, as the first thing of its static start; the framework itself
// holds none.
#pragma once

#include "DialogTemplate.h"

#include <cstdint>
#include <cstring>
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

struct ResourceModule {
    std::span<const DialogTemplate* const> dialogs;
    std::span<const IconResource> icons;
    std::span<const StringResource> strings;
    const VersionResource* version;
};

// The module the lookups below search: the one handed over last, nullptr before.
inline const ResourceModule*& RegisteredModule()
{
    static const ResourceModule* module = nullptr;
    return module;
}

// Makes module the one the lookups below search, for the rest of the process.
class ResourceRegistration {
public:
    explicit ResourceRegistration(const ResourceModule& module) { RegisteredModule() = &module; }
};

// Each gives nullptr when the module has no resource with that id, or when no
// module has been handed over.
inline const DialogTemplate* FindDialogTemplate(int id)
{
    if (RegisteredModule() == nullptr) return nullptr;
    for (const DialogTemplate* dialog : RegisteredModule()->dialogs) {
        if (dialog->id == id) return dialog;
    }
    return nullptr;
}

inline const IconResource* FindIconResource(int id)
{
    if (RegisteredModule() == nullptr) return nullptr;
    for (const IconResource& icon : RegisteredModule()->icons) {
        if (icon.id == id) return &icon;
    }
    return nullptr;
}

inline const char* FindStringResource(int id)
{
    if (RegisteredModule() == nullptr) return nullptr;
    for (const StringResource& string : RegisteredModule()->strings) {
        if (string.id == id) return string.text;
    }
    return nullptr;
}

inline const VersionResource* ModuleVersion()
{
    return RegisteredModule() != nullptr ? RegisteredModule()->version : nullptr;
}

// The value of one key of the version strings, or nullptr.
inline const char* FindVersionString(const char* key)
{
    const VersionResource* version = ModuleVersion();
    if (key == nullptr || version == nullptr) return nullptr;
    for (const VersionString& entry : version->strings) {
        if (std::strcmp(entry.key, key) == 0) return entry.value;
    }
    return nullptr;
}

// String id of the string table; empty when there is none. The backend's: the
// system's string table on Windows.
std::string LoadString(int id);

}  // namespace framework
