// A paint context on the toolkit: it draws only inside the dialog's paint
// message, where the toolkit allows painting; elsewhere it asks for a repaint
// and draws nothing. Its device-context handle is its painter.
#include "framework/PaintContext.h"

#include "QtDialogImpl.h"
#include "QtHandles.h"
#include "framework/SystemMetrics.h"

#include <QPainter>

namespace framework {

struct PaintContext::Impl {
    QPainter painter;
};

PaintContext::PaintContext(Dialog* dialog) : impl_(std::make_unique<Impl>())
{
    QWidget* window = dialog != nullptr ? qt::Widget(dialog->GetSafeHwnd()) : nullptr;
    if (window == nullptr) return;
    if (dialog->impl().inPaint) impl_->painter.begin(window);
    else window->update();
}

PaintContext::~PaintContext()
{
    if (impl_->painter.isActive()) impl_->painter.end();
}

HDC PaintContext::GetSafeHdc() const { return reinterpret_cast<HDC>(impl_.get()); }

BOOL PaintContext::DrawIcon(int x, int y, HICON icon)
{
    if (icon == nullptr || !impl_->painter.isActive()) return FALSE;
    QSize size(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
    impl_->painter.drawPixmap(x, y, qt::Icon(icon)->pixmap(size, 1.0));
    return TRUE;
}

void qt::FillBackground(HDC dc)
{
    QPainter& painter = reinterpret_cast<PaintContext::Impl*>(dc)->painter;
    if (!painter.isActive()) return;
    const QWidget* widget = static_cast<const QWidget*>(painter.device());
    painter.fillRect(widget->rect(), widget->palette().window());
}

}  // namespace framework
