// A window's title and its class name, as the system gives them.
#pragma once

#include "framework/WindowsTypes.h"

#include <string>

namespace windowstest {

inline std::string windowText(::HWND window)
{
    char text[256] = "";
    ::GetWindowTextA(window, text, sizeof text);
    return text;
}

inline std::string classOf(::HWND window)
{
    char name[64] = "";
    ::GetClassNameA(window, name, sizeof name);
    return name;
}

}  // namespace windowstest
