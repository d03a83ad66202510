// What the Windows tests need to know about where they run.
#pragma once

#include "comm/Win32Api.h"

#include <cstdlib>
#include <string>

namespace windowstest {

// Wine's ntdll exports its version; Windows' own does not.
inline bool underWine()
{
    HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The serial port linked to a simulated controller in its start state, or empty.
inline std::string testPortName()
{
    const char* name = std::getenv("PIRV_WINDOWS_TEST_PORT");
    return name ? name : "";
}

}  // namespace windowstest
