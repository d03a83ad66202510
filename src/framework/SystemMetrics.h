#pragma once

#include "WindowsTypes.h"

namespace framework {

#ifdef _WIN32
using ::GetSystemMetrics;
#else
// The few metrics the program asks for: the icon sizes. 0 for any other index.
int GetSystemMetrics(int index);
#endif

}  // namespace framework
