// A paint context for a dialog: begins painting when constructed, ends when
// destroyed.
#pragma once

#include "WindowsTypes.h"

#include <memory>

namespace framework {

class Dialog;

class PaintContext {
public:
    explicit PaintContext(Dialog* dialog);
    ~PaintContext();
    PaintContext(const PaintContext&) = delete;
    PaintContext& operator=(const PaintContext&) = delete;

    HDC GetSafeHdc() const;
    // Draws icon at the system icon size with its top-left corner at x, y.
    BOOL DrawIcon(int x, int y, HICON icon);

    // The backend's own state; complete in the backend only.
    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace framework
