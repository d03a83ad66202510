// The main icon: a stage plate with a crosshair, 32 x 32 and 16 x 16 pixels in the
// 16 colours of the standard palette.
#include "framework/Resource.h"
#include "resources/ResourceIds.h"

using namespace framework;

namespace {

// Black, dark red, dark green, olive, navy, purple, teal, light grey, grey, red,
// green, yellow, blue, magenta, cyan, white.
constexpr std::uint32_t palette[16] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

// Each character is one pixel: a hexadecimal digit in upper case indexes the palette, so '7' is
// light grey and 'C' is blue, and a dot is transparent. Rows run from top to bottom. Their number
// and length must equal the height and width given in images, or the resource script's writer
// refuses the icon.
constexpr const char* large[32] = {
    "................................",
    "................................",
    "..0000000000000000000000000000..",
    "..0FFFFFFFFFFFFFFFFFFFFFFFFFF0..",
    "..0F77777777777777777777777780..",
    "..0F77777777777997777777777780..",
    "..0F77777777777997777777777780..",
    "..0F777777777CC99CC77777777780..",
    "..0F7777777CC779977CC777777780..",
    "..0F777777C7777997777C77777780..",
    "..0F77777C777779977777C7777780..",
    "..0F7777C77777799777777C777780..",
    "..0F7777C77777799777777C777780..",
    "..0F777C7777777777777777C77780..",
    "..0F777C7777777777777777C77780..",
    "..0F79999999977997799999999780..",
    "..0F79999999977997799999999780..",
    "..0F777C7777777777777777C77780..",
    "..0F777C7777777777777777C77780..",
    "..0F7777C77777799777777C777780..",
    "..0F7777C77777799777777C777780..",
    "..0F77777C777779977777C7777780..",
    "..0F777777C7777997777C77777780..",
    "..0F7777777CC779977CC777777780..",
    "..0F777777777CC99CC77777777780..",
    "..0F77777777777997777777777780..",
    "..0F77777777777997777777777780..",
    "..0F77777777777777777777777780..",
    "..0F88888888888888888888888880..",
    "..0000000000000000000000000000..",
    "................................",
    "................................",
};

// Drawn by hand rather than scaled from the large one. The crosshair is two pixels thick, in
// columns 7 and 8, because an even width has no middle column.
constexpr const char* small[16] = {
    "................",
    ".00000000000000.",
    ".0FFFFFFFFFFFF0.",
    ".0F777799777780.",
    ".0F77CC99CC7780.",
    ".0F7C779977C780.",
    ".0FC77799777C80.",
    ".0F999999999980.",
    ".0F999999999980.",
    ".0FC77799777C80.",
    ".0F7C779977C780.",
    ".0F77CC99CC7780.",
    ".0F777799777780.",
    ".0F888888888880.",
    ".00000000000000.",
    "................",
};

// An icon file lists and stores the images in this order. The shared palette must keep a black
// entry, which the icon file needs for transparent pixels.
constexpr IconImage images[] = {
    {32, 32, palette, large},
    {16, 16, palette, small},
};

constexpr IconResource icons[] = {
    {ids::mainIcon, images},
};

}  // namespace

// Searches the table in order. The result points into static data, so it stays valid while the
// program runs and nobody frees it; an unknown id gives null, which callers must check.
const IconResource* framework::FindIconResource(int id)
{
    for (const IconResource& icon : icons) {
        if (icon.id == id) return &icon;
    }
    return nullptr;
}
