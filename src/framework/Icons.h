// Icon resources made into toolkit icons.
#pragma once

#include "Resource.h"
#include "WindowsTypes.h"

#include <QImage>

namespace framework {

// The image's pixels, transparent where the mask is.
QImage MakeIconImage(const IconImage& image);

// The icon of resource id with all its images, loaded once and shared, as the
// platform's LoadIcon does; nullptr when there is no such icon. The icon lives as
// long as the QApplication.
HICON LoadIconResource(int id);

}  // namespace framework
