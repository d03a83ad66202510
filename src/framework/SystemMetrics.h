#pragma once

namespace framework {

// The few metrics the program asks for: the icon sizes. 0 for any other index.
int GetSystemMetrics(int index);

}  // namespace framework
