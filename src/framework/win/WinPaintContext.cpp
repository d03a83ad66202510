// A paint context on the system's BeginPaint and EndPaint.
#include "framework/PaintContext.h"

#include "framework/Dialog.h"

namespace framework {

struct PaintContext::Impl {
    HWND window = nullptr;
    PAINTSTRUCT paint{};
    HDC dc = nullptr;
};

PaintContext::PaintContext(Dialog* dialog) : impl_(std::make_unique<Impl>())
{
    // The window is kept so that EndPaint gets the same one as BeginPaint.
    impl_->window = dialog != nullptr ? dialog->GetSafeHwnd() : nullptr;
    // BeginPaint also validates the update region: a WM_PAINT handler that makes no context and
    // skips the default procedure gets WM_PAINT again and again.
    if (impl_->window != nullptr) impl_->dc = ::BeginPaint(impl_->window, &impl_->paint);
}

PaintContext::~PaintContext()
{
    if (impl_->dc != nullptr) ::EndPaint(impl_->window, &impl_->paint);
}

HDC PaintContext::GetSafeHdc() const { return impl_->dc; }

BOOL PaintContext::DrawIcon(int x, int y, HICON icon)
{
    if (impl_->dc == nullptr || icon == nullptr) return FALSE;
    return ::DrawIcon(impl_->dc, x, y, icon);
}

}  // namespace framework
