/*
 * Looks texts up by id or key, the first match winning.
 */
#include "Resource.h"

#include <cstring>

namespace framework {

std::string LoadString(int id)
{
    const char* text = FindStringResource(id);
    // std::string cannot be built from a null pointer, so a missing id becomes an empty text.
    return text != nullptr ? text : "";
}

const char* FindVersionString(const char* key)
{
    if (key == nullptr) return nullptr;
    for (const VersionString& entry : ModuleVersion().strings) {
        if (std::strcmp(entry.key, key) == 0) return entry.value;
    }
    return nullptr;
}

}  // namespace framework
