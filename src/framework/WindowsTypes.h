// The window-system types, messages and constants that the program's dialog code
// is written against, with the values the classic Windows dialog framework gives
// them, so that its message maps and templates read as they always did. On
// Windows the types are the system's own, so that handles and records pass
// straight through; elsewhere the handles name the toolkit backend's objects,
// and only the backend looks inside them.
#pragma once

#include <cstdint>

#ifdef _WIN32

#include "platform/WindowsHeaders.h"

// The system's macros give way to the constants below, whose values are its
// fixed ones, as in the comm layer: code that includes this header names them
// framework:: on every platform.
#undef FALSE
#undef TRUE
#undef MAKEWPARAM
#undef LOWORD
#undef HIWORD
#undef WM_PAINT
#undef WM_CLOSE
#undef WM_ICONERASEBKGND
#undef WM_QUERYDRAGICON
#undef WM_INITDIALOG
#undef WM_COMMAND
#undef WM_SYSCOMMAND
#undef WM_TIMER
#undef BN_CLICKED
#undef IDOK
#undef IDCANCEL
#undef SC_CLOSE
#undef MF_STRING
#undef MF_SEPARATOR
#undef MB_OK
#undef MB_ICONSTOP
#undef MB_ICONQUESTION
#undef MB_ICONEXCLAMATION
#undef MB_ICONINFORMATION
#undef MB_ICONMASK
#undef SM_CXICON
#undef SM_CYICON
#undef SM_CXSMICON
#undef SM_CYSMICON
#undef WS_POPUP
#undef WS_CHILD
#undef WS_VISIBLE
#undef WS_DISABLED
#undef WS_CAPTION
#undef WS_BORDER
#undef WS_SYSMENU
#undef WS_GROUP
#undef WS_TABSTOP
#undef WS_EX_APPWINDOW
#undef DS_SETFONT
#undef DS_MODALFRAME
#undef BS_TYPEMASK
#undef BS_PUSHBUTTON
#undef BS_DEFPUSHBUTTON
#undef BS_AUTORADIOBUTTON
#undef ES_LEFT
#undef ES_CENTER
#undef ES_RIGHT
#undef ES_MULTILINE
#undef ES_AUTOHSCROLL
#undef ES_READONLY
#undef ES_WANTRETURN
#undef SS_TYPEMASK
#undef SS_LEFT
#undef SS_LEFTNOWORDWRAP
#undef SS_ICON
#undef SS_NOPREFIX
#undef DEFAULT_CHARSET

namespace framework {

using ::BOOL;
using ::UINT;
using ::UINT_PTR;
using ::INT_PTR;
using ::WPARAM;
using ::LPARAM;
using ::LRESULT;
using ::HWND;
using ::HICON;
using ::HCURSOR;
using ::HDC;
using ::HMENU;
using Rect = ::RECT;

}  // namespace framework

#else

namespace framework {

struct WindowHandle;
struct IconHandle;
struct DeviceContextHandle;
struct MenuHandle;

using BOOL = int;
using UINT = unsigned int;
using UINT_PTR = std::uintptr_t;
using INT_PTR = std::intptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using HWND = WindowHandle*;
using HICON = IconHandle*;
using HCURSOR = HICON;
using HDC = DeviceContextHandle*;
using HMENU = MenuHandle*;

struct Rect {
    int left;
    int top;
    int right;
    int bottom;
};

}  // namespace framework

#endif

namespace framework {

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;

constexpr WPARAM MAKEWPARAM(unsigned low, unsigned high)
{
    return static_cast<WPARAM>((low & 0xFFFFu) | ((high & 0xFFFFu) << 16));
}
constexpr unsigned LOWORD(WPARAM value) { return static_cast<unsigned>(value & 0xFFFFu); }
constexpr unsigned HIWORD(WPARAM value) { return static_cast<unsigned>((value >> 16) & 0xFFFFu); }

// Messages
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_ICONERASEBKGND = 0x0027;
constexpr UINT WM_QUERYDRAGICON = 0x0037;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;

// Notification codes
constexpr UINT BN_CLICKED = 0;

// Command ids
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// System commands
constexpr UINT SC_CLOSE = 0xF060;

// Menu item flags
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_SEPARATOR = 0x0800;

// Message box types: the button set in the low four bits, the icon in the next four.
constexpr UINT MB_OK = 0x00;
constexpr UINT MB_ICONSTOP = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr UINT MB_ICONMASK = 0xF0;

// System metrics
constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;
constexpr int SM_CXSMICON = 49;
constexpr int SM_CYSMICON = 50;

// Window styles
constexpr std::uint32_t WS_POPUP = 0x80000000u;
constexpr std::uint32_t WS_CHILD = 0x40000000u;
constexpr std::uint32_t WS_VISIBLE = 0x10000000u;
constexpr std::uint32_t WS_DISABLED = 0x08000000u;
constexpr std::uint32_t WS_CAPTION = 0x00C00000u;
constexpr std::uint32_t WS_BORDER = 0x00800000u;
constexpr std::uint32_t WS_SYSMENU = 0x00080000u;
constexpr std::uint32_t WS_GROUP = 0x00020000u;
constexpr std::uint32_t WS_TABSTOP = 0x00010000u;
constexpr std::uint32_t WS_EX_APPWINDOW = 0x00040000u;

// Dialog styles
constexpr std::uint32_t DS_SETFONT = 0x0040u;
constexpr std::uint32_t DS_MODALFRAME = 0x0080u;

// Button styles: the low four bits are the button type, not flags.
constexpr std::uint32_t BS_TYPEMASK = 0x000Fu;
constexpr std::uint32_t BS_PUSHBUTTON = 0x0000u;
constexpr std::uint32_t BS_DEFPUSHBUTTON = 0x0001u;
constexpr std::uint32_t BS_AUTORADIOBUTTON = 0x0009u;

// Edit styles
constexpr std::uint32_t ES_LEFT = 0x0000u;
constexpr std::uint32_t ES_CENTER = 0x0001u;
constexpr std::uint32_t ES_RIGHT = 0x0002u;
constexpr std::uint32_t ES_MULTILINE = 0x0004u;
constexpr std::uint32_t ES_AUTOHSCROLL = 0x0080u;
constexpr std::uint32_t ES_READONLY = 0x0800u;
constexpr std::uint32_t ES_WANTRETURN = 0x1000u;

// Static styles: the low five bits are the static type.
constexpr std::uint32_t SS_TYPEMASK = 0x001Fu;
constexpr std::uint32_t SS_LEFT = 0x0000u;
constexpr std::uint32_t SS_LEFTNOWORDWRAP = 0x000Cu;
constexpr std::uint32_t SS_ICON = 0x0003u;
constexpr std::uint32_t SS_NOPREFIX = 0x0080u;

// Character set of a template
constexpr int DEFAULT_CHARSET = 1;

// The framework's standard Help command, and the language of the templates:
// names the system leaves to the framework.
constexpr int ID_HELP = 0xE146;
constexpr int LANG_ENGLISH_US = 0x0409;

}  // namespace framework
