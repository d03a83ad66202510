// A dialog template as the dialog manager reads it: the window, its font and its
// controls in template order, positions and sizes in dialog units.
#pragma once

#include <cstdint>
#include <span>

namespace framework {

// The window class of a control; its styles say which kind of button or static.
enum class ControlKind { Button, Edit, Static };

struct ControlTemplate {
    ControlKind kind;
    int id;            // -1: a static that no code addresses
    const char* text;  // "#128" names icon resource 128 for an SS_ICON static
    int x;
    int y;
    int w;
    int h;
    std::uint32_t style;
};

struct DialogTemplate {
    int id;
    bool extended;
    std::uint32_t style;
    std::uint32_t exStyle;
    int x;
    int y;
    int w;
    int h;
    const char* caption;
    int pointSize;
    const char* typeface;
    int weight;  // 0: the default weight
    bool italic;
    int charset;
    int language;
    std::span<const ControlTemplate> controls;
};

}  // namespace framework
