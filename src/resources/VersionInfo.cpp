// The version resource: fixed part, then the string table of language 0x0409,
// code page 1200.
#include "framework/Resource.h"

using namespace framework;

namespace {

constexpr VersionString strings[] = {
    {"CompanyName", ""},
    {"FileDescription", "PirvSample MFC Application"},
    {"FileVersion", "1, 0, 0, 1"},
    {"InternalName", "PirvSample"},
    {"LegalTrademarks", ""},
    {"OriginalFilename", "PirvSample.EXE"},
    {"ProductName", "PirvSample Application"},
    {"ProductVersion", "1, 0, 0, 1"},
};

constexpr VersionResource version = {
    {1, 0, 0, 1},
    {1, 0, 0, 1},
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

const VersionResource& framework::ModuleVersion() { return version; }
