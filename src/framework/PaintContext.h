// A paint context for a dialog: begins painting when constructed, ends when
// destroyed. It draws only inside the dialog's paint message, where the toolkit
// allows painting; elsewhere it asks for a repaint and draws nothing.
#pragma once

#include "WindowsTypes.h"

#include <QPainter>

namespace framework {

class Dialog;

class PaintContext {
public:
    explicit PaintContext(Dialog* dialog);
    ~PaintContext();
    PaintContext(const PaintContext&) = delete;
    PaintContext& operator=(const PaintContext&) = delete;

    HDC GetSafeHdc() { return this; }
    // Draws icon at the system icon size with its top-left corner at x, y.
    BOOL DrawIcon(int x, int y, HICON icon);
    void FillBackground();

private:
    QPainter painter_;
};

}  // namespace framework
