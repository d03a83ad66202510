// The dialog templates, the About box and the operator dialog, control by
// control in template order.
#include "PirvVersion.h"
#include "Resources.h"
#include "framework/WindowsTypes.h"
#include "resources/ResourceIds.h"

#include <array>

using namespace framework;

namespace {

// "#128": an SS_ICON static names its icon resource by number.
template <int id>
constexpr std::array<char, 8> resourceNumber = [] {
    // The bound keeps the text in its eight chars: '#', at most six digits and the closing zero.
    static_assert(id > 0 && id < 1000000);
    std::array<char, 8> text{'#'};
    int digits = 0;
    for (int n = id; n > 0; n /= 10) ++digits;
    // Filled from the last digit back, since n % 10 gives the lowest first: 128 has three digits,
    // so '8' goes to text[3], '2' to text[2], '1' to text[1], after the '#' at 0.
    for (int n = id, i = digits; n > 0; n /= 10, --i) text[i] = static_cast<char>('0' + n % 10);
    return text;
}();

constexpr std::uint32_t child = WS_CHILD | WS_VISIBLE;
constexpr std::uint32_t valueEdit = child | WS_BORDER | WS_TABSTOP | ES_RIGHT | ES_MULTILINE | ES_AUTOHSCROLL;
// Disabled and without a tab stop, so the operator can neither focus nor edit it; the program can
// still set its text.
constexpr std::uint32_t currentEdit = child | WS_DISABLED | WS_BORDER | ES_RIGHT | ES_MULTILINE | ES_READONLY;
// Read-only but enabled: Tab passes it by, yet its text can be selected with the mouse and copied.
constexpr std::uint32_t replyEdit = child | WS_BORDER | ES_CENTER | ES_MULTILINE | ES_READONLY;
constexpr std::uint32_t label = child | SS_LEFT | WS_GROUP;
constexpr std::uint32_t button = child | WS_TABSTOP | BS_PUSHBUTTON;
// No WS_TABSTOP here: KeepTemplateTabStops takes this bit from the table and puts it back after
// the system sets it on a checked button.
constexpr std::uint32_t radio = child | BS_AUTORADIOBUTTON;

// The pointer to the icon's text can stand in a constant table because resourceNumber has static
// storage. Positions and sizes are in dialog units, so they scale with the template's font.
constexpr ControlTemplate aboutControls[] = {
    {ControlKind::Static, -1, resourceNumber<ids::mainIcon>.data(), 11, 17, 20, 20, child | SS_ICON},
    {ControlKind::Static, -1, "PirvSample Version " PIRV_VERSION_SHORT, 40, 10, 119, 8, label | SS_NOPREFIX},
    {ControlKind::Static, -1, "Stage controller operator program", 40, 25, 119, 8, label},
    {ControlKind::Button, IDOK, "OK", 178, 7, 50, 14, child | WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON},
};

// The order is the tab order, and FindControls pairs entries with windows by position. Tab goes
// from E N D through the ORG, ABS and REL buttons to the two set values. E N D must keep IDOK, by
// which PumpWhileBusy finds the button that ends a wait. The group that "Sensor" opens runs until
// "Axis", the next entry with WS_GROUP; a new label between them would split it for the arrow
// keys.
constexpr ControlTemplate mainControls[] = {
    {ControlKind::Button, IDOK, "E N D", 283, 85, 50, 14, child | WS_TABSTOP | BS_DEFPUSHBUTTON},
    {ControlKind::Static, -1, "Axis A", 10, 28, 20, 8, label},
    {ControlKind::Static, -1, "Current Value", 40, 5, 45, 8, label},
    {ControlKind::Static, -1, "Axis B", 10, 60, 19, 8, label},
    {ControlKind::Static, -1, "Set Value", 94, 5, 30, 8, label},
    {ControlKind::Static, -1, "Movement", 164, 5, 45, 8, label},
    {ControlKind::Static, -1, "Sensor", 268, 5, 45, 8, label},
    {ControlKind::Button, ids::orgA, "ORG", 136, 23, 24, 13, button},
    {ControlKind::Button, ids::orgB, "ORG", 136, 55, 24, 13, button},
    {ControlKind::Button, ids::absA, "ABS", 166, 23, 24, 13, button},
    {ControlKind::Button, ids::absB, "ABS", 166, 55, 24, 13, button},
    {ControlKind::Button, ids::relPlusA, "REL +", 195, 15, 24, 10, button},
    {ControlKind::Button, ids::relPlusB, "REL +", 195, 50, 24, 10, button},
    {ControlKind::Button, ids::relMinusA, "REL -", 195, 30, 24, 10, button},
    {ControlKind::Button, ids::relMinusB, "REL -", 195, 65, 24, 10, button},
    {ControlKind::Edit, ids::setValueA, "", 89, 23, 36, 11, valueEdit},
    {ControlKind::Edit, ids::currentValueA, "", 45, 23, 36, 11, currentEdit},
    {ControlKind::Edit, ids::setValueB, "", 89, 55, 36, 11, valueEdit},
    {ControlKind::Edit, ids::currentValueB, "", 45, 55, 36, 11, currentEdit},
    {ControlKind::Button, ids::limitCcwA, "LIMIT CCW", 278, 25, 45, 11, radio},
    {ControlKind::Button, ids::limitCwA, "LIMIT CW", 278, 15, 45, 11, radio},
    {ControlKind::Button, ids::originA, "ORIGIN", 228, 25, 45, 11, radio},
    {ControlKind::Button, ids::bOriginA, "B-ORIGIN", 228, 15, 45, 11, radio},
    {ControlKind::Button, ids::limitCcwB, "LIMIT CCW", 278, 60, 45, 11, radio},
    {ControlKind::Button, ids::limitCwB, "LIMIT CW", 278, 51, 45, 11, radio},
    {ControlKind::Button, ids::originB, "ORIGIN", 228, 60, 45, 11, radio},
    {ControlKind::Button, ids::bOriginB, "B-ORIGIN", 228, 51, 45, 11, radio},
    {ControlKind::Static, -1, "Axis", 10, 5, 25, 8, label},
    {ControlKind::Edit, ids::positionReply, "", 25, 85, 120, 11, replyEdit},
    {ControlKind::Edit, ids::sensorReply, "", 190, 85, 60, 11, replyEdit},
};

constexpr DialogTemplate aboutBox = {
    ids::aboutBox, false,
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT, 0,
    0, 0, 235, 55,
    "About PirvSample",
    8, "MS Sans Serif", 0, false, DEFAULT_CHARSET, LANG_ENGLISH_US,
    aboutControls,
};

// WS_VISIBLE shows the window even when Create makes it, with no ShowWindow call. WS_EX_APPWINDOW
// gives it a taskbar button even if it has an owner. Another font or size here resizes the whole
// dialog.
constexpr DialogTemplate mainDialog = {
    ids::mainDialog, true,
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT, WS_EX_APPWINDOW,
    0, 0, 344, 107,
    "PirvSample",
    12, "Times New Roman", 0, false, DEFAULT_CHARSET, LANG_ENGLISH_US,
    mainControls,
};

// A template can be reached from outside only through this list, so a new one must be added here.
constexpr const DialogTemplate* templates[] = {&aboutBox, &mainDialog};

}  // namespace

// The span refers to static data, so the pointers taken from it stay valid while dialogs keep
// them.
std::span<const DialogTemplate* const> resources::DialogTemplates() { return templates; }
