#include "TemplateBytes.h"

#include <cstdlib>

#include "framework/WindowsTypes.h"

namespace framework::win {

namespace {

// The predefined window classes by atom, as a template names them.
constexpr std::uint16_t buttonClass = 0x0080;
constexpr std::uint16_t editClass = 0x0081;
constexpr std::uint16_t staticClass = 0x0082;

// A template's text or resource field: 0xFFFF and a number names a resource.
constexpr std::uint16_t ordinalMark = 0xFFFF;

// DS_SETFONT: the template carries its font.
constexpr std::uint32_t setFont = 0x0040u;

class Writer {
public:
    void word(std::uint16_t value) { words.push_back(value); }
    void dword(std::uint32_t value)
    {
        word(static_cast<std::uint16_t>(value & 0xFFFFu));
        word(static_cast<std::uint16_t>(value >> 16));
    }
    void coordinate(int value) { word(static_cast<std::uint16_t>(static_cast<std::int16_t>(value))); }
    void text(const char* value)
    {
        for (const char* p = value != nullptr ? value : ""; *p != '\0'; ++p) {
            word(static_cast<unsigned char>(*p));
        }
        word(0);
    }
    // Items start on a 32-bit boundary.
    void align()
    {
        if (words.size() % 2 != 0) word(0);
    }

    std::vector<std::uint16_t> words;
};

std::uint16_t classOf(ControlKind kind)
{
    switch (kind) {
    case ControlKind::Button:
        return buttonClass;
    case ControlKind::Edit:
        return editClass;
    case ControlKind::Static:
        break;
    }
    return staticClass;
}

// "#128" names resource 128, as a resource script writes it; any other text is
// the control's own.
void writeItemText(Writer& out, const char* text)
{
    if (text != nullptr && text[0] == '#' && text[1] != '\0') {
        out.word(ordinalMark);
        out.word(static_cast<std::uint16_t>(std::atoi(text + 1)));
    } else {
        out.text(text);
    }
}

}  // namespace

// The labels are one line tall, so a label the dialog manager wraps loses its
// last word: "Axis A" in its 20 units runs a pixel wide in Times New Roman 12
// and showed as "Axis". On one line it is clipped by that pixel at worst.
std::uint32_t ItemStyle(const ControlTemplate& item)
{
    bool leftLabel = item.kind == ControlKind::Static && (item.style & SS_TYPEMASK) == SS_LEFT;
    return leftLabel ? item.style | SS_LEFTNOWORDWRAP : item.style;
}

std::vector<std::uint16_t> TemplateBytes(const DialogTemplate& dialogTemplate)
{
    const DialogTemplate& t = dialogTemplate;
    Writer out;
    if (t.extended) {
        out.word(1);            // version
        out.word(ordinalMark);  // signature of the extended form
        out.dword(0);           // help id
        out.dword(t.exStyle);
        out.dword(t.style);
    } else {
        out.dword(t.style);
        out.dword(t.exStyle);
    }
    out.word(static_cast<std::uint16_t>(t.controls.size()));
    out.coordinate(t.x);
    out.coordinate(t.y);
    out.coordinate(t.w);
    out.coordinate(t.h);
    out.word(0);  // no menu
    out.word(0);  // the default dialog class
    out.text(t.caption);
    if ((t.style & setFont) != 0) {
        out.word(static_cast<std::uint16_t>(t.pointSize));
        if (t.extended) {
            out.word(static_cast<std::uint16_t>(t.weight));
            out.word(static_cast<std::uint16_t>((t.italic ? 1u : 0u) | (static_cast<unsigned>(t.charset) << 8)));
        }
        out.text(t.typeface);
    }
    for (const ControlTemplate& item : t.controls) {
        out.align();
        if (t.extended) {
            out.dword(0);  // help id
            out.dword(0);  // extended style
            out.dword(ItemStyle(item));
        } else {
            out.dword(ItemStyle(item));
            out.dword(0);
        }
        out.coordinate(item.x);
        out.coordinate(item.y);
        out.coordinate(item.w);
        out.coordinate(item.h);
        // -1 sets every bit of the id field, 32 of them in the extended form.
        if (t.extended) out.dword(static_cast<std::uint32_t>(item.id));
        else out.word(static_cast<std::uint16_t>(item.id));
        out.word(ordinalMark);
        out.word(classOf(item.kind));
        writeItemText(out, item.text);
        out.word(0);  // no creation data
    }
    return std::move(out.words);
}

}  // namespace framework::win
