// The string table.
#include "framework/Resource.h"
#include "resources/ResourceIds.h"

using namespace framework;

namespace {

constexpr StringResource strings[] = {
    {ids::aboutMenuText, "&About PirvSample..."},
};

}  // namespace

const char* framework::FindStringResource(int id)
{
    for (const StringResource& s : strings) {
        if (s.id == id) return s.text;
    }
    return nullptr;
}
