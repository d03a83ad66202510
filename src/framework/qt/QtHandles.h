// What the framework's handles are in the Qt backend: a window handle is the
// widget, an icon handle the QIcon. For the backend's own code and for code
// that works on the toolkit directly (its tests, the icon writer).
#pragma once

#include "framework/Dialog.h"
#include "framework/Resource.h"

#include <QDialog>
#include <QIcon>
#include <QImage>
#include <QWidget>

namespace framework::qt {

inline QWidget* Widget(HWND window) { return reinterpret_cast<QWidget*>(window); }
inline HWND Handle(QWidget* widget) { return reinterpret_cast<HWND>(widget); }

inline const QIcon* Icon(HICON icon) { return reinterpret_cast<const QIcon*>(icon); }
inline HICON Handle(const QIcon* icon) { return reinterpret_cast<HICON>(const_cast<QIcon*>(icon)); }

// The dialog's window while it exists, else nullptr.
inline QDialog* Window(const Dialog& dialog) { return static_cast<QDialog*>(Widget(dialog.GetSafeHwnd())); }
inline QWidget* Item(const Dialog& dialog, int id) { return Widget(dialog.GetDlgItem(id)); }

// The image's pixels, transparent where the mask is.
QImage MakeIconImage(const IconImage& image);

}  // namespace framework::qt
