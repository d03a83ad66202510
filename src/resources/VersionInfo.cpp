// The version resource: fixed part, then the string table of language 0x0409,
// code page 1200.
#include "PirvVersion.h"
#include "Resources.h"

using namespace framework;

namespace {

constexpr VersionString strings[] = {
    {"CompanyName", ""},
    {"FileDescription", "PirvSample MFC Application"},
    {"FileVersion", PIRV_VERSION_COMMAS},
    {"InternalName", "PirvSample"},
    {"LegalTrademarks", ""},
    {"OriginalFilename", "PirvSample.EXE"},
    {"ProductName", "PirvSample Application"},
    {"ProductVersion", PIRV_VERSION_COMMAS},
};

constexpr VersionResource version = {
    {PIRV_VERSION_MAJOR, PIRV_VERSION_MINOR, PIRV_VERSION_PATCH, PIRV_VERSION_TWEAK},
    {PIRV_VERSION_MAJOR, PIRV_VERSION_MINOR, PIRV_VERSION_PATCH, PIRV_VERSION_TWEAK},
    0x3F,
    0x1,  // debug
    0x4,  // 32-bit Windows
    0x1,  // application
    0,
    0,
    0x0409,
    0x04B0,
    strings,
};

}  // namespace

const VersionResource& resources::Version() { return version; }
