// Icon resources made into toolkit icons.
#pragma once

#include "framework/WindowsTypes.h"

namespace framework::qt {

// The icon of resource id with all its images, loaded once and shared, as the
// platform's LoadIcon does; nullptr when there is no such icon. The icon lives as
// long as the QApplication.
HICON LoadIconResource(int id);

}  // namespace framework::qt
