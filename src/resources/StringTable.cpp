// The string table.
#include "Resources.h"
#include "resources/ResourceIds.h"

using namespace framework;

namespace {

// The resource script writes out only the aboutMenuText entry, so another string needs a line
// there too.
constexpr StringResource strings[] = {
    {ids::aboutMenuText, "&About PirvSample..."},
};

}  // namespace

std::span<const StringResource> resources::Strings() { return strings; }
