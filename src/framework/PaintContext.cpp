/*
 * Holds a painter on the dialog's window for the object's lifetime; while none is active, the
 * drawing calls do nothing.
 */
#include "PaintContext.h"

#include "Dialog.h"
#include "SystemMetrics.h"

#include <QDialog>
#include <QIcon>

namespace framework {

PaintContext::PaintContext(Dialog* dialog)
{
    QDialog* window = dialog != nullptr ? dialog->window() : nullptr;
    if (window == nullptr) return;
    // Qt lets a widget be painted only during its paint event, so otherwise a repaint is requested
    // and the painter stays inactive.
    if (dialog->inPaint_) painter_.begin(window);
    else window->update();
}

PaintContext::~PaintContext()
{
    if (painter_.isActive()) painter_.end();
}

BOOL PaintContext::DrawIcon(int x, int y, HICON icon)
{
    if (icon == nullptr || !painter_.isActive()) return FALSE;
    QSize size(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
    painter_.drawPixmap(x, y, icon->pixmap(size, 1.0));
    return TRUE;
}

void PaintContext::FillBackground()
{
    if (!painter_.isActive()) return;
    // The cast holds because begin is only ever given the dialog's window.
    const QWidget* widget = static_cast<const QWidget*>(painter_.device());
    painter_.fillRect(widget->rect(), widget->palette().window());
}

}  // namespace framework
