// Writes the Windows resource script of the program and the icon file it names,
// both from the same tables the Linux build compiles in: icon 128, the version
// resource, the string table and dialog templates 100 and 102. Built for the build machine and run there, so
// windres gets the one source of each resource.
//
// usage: pirvsample-rc DIR  (writes DIR/pirvsample.rc and DIR/pirvsample.ico)
//        pirvsample-rc DIR NAME KEY=VALUE...  (writes DIR/NAME.rc for another
//        program: the same icon and version, the version strings KEY its own)
#include "framework/Resource.h"
#include "framework/WindowsTypes.h"
#include "framework/win/TemplateBytes.h"
#include "resources/ResourceIds.h"
#include "resources/Resources.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace framework;

namespace {

void put16(std::string& out, unsigned value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

int paletteIndex(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One image as an icon file holds it: a bitmap header of twice the height (the
// colour bits and the mask), the palette, the 4-bit colour rows and the 1-bit
// mask rows, both bottom-up and padded to 32 bits. A transparent pixel is set in
// the mask and black in the colours, so that drawing leaves the screen as it was.
bool iconImageBits(const IconImage& image, std::string& out, std::string& error)
{
    int black = -1;
    for (int i = 0; i < 16 && black < 0; ++i) {
        if (image.palette[i] == 0x000000) black = i;
    }
    if (black < 0) {
        error = "the palette has no black for the transparent pixels";
        return false;
    }
    const int colourStride = (image.width * 4 + 31) / 32 * 4;
    const int maskStride = (image.width + 31) / 32 * 4;
    std::string colours(static_cast<std::size_t>(colourStride * image.height), '\0');
    std::string mask(static_cast<std::size_t>(maskStride * image.height), '\0');
    if (static_cast<int>(image.rows.size()) != image.height) {
        error = "the rows do not match the height";
        return false;
    }
    for (int y = 0; y < image.height; ++y) {
        const std::string row = image.rows[static_cast<std::size_t>(y)];
        if (static_cast<int>(row.size()) != image.width) {
            error = "a row does not match the width";
            return false;
        }
        const int line = image.height - 1 - y;
        for (int x = 0; x < image.width; ++x) {
            int index = paletteIndex(row[static_cast<std::size_t>(x)]);
            if (index < 0) {
                index = black;
                mask[static_cast<std::size_t>(line * maskStride + x / 8)] |= static_cast<char>(0x80 >> (x % 8));
            }
            char& pair = colours[static_cast<std::size_t>(line * colourStride + x / 2)];
            pair = static_cast<char>(pair | (x % 2 == 0 ? index << 4 : index));
        }
    }
    put32(out, 40);
    put32(out, static_cast<std::uint32_t>(image.width));
    put32(out, static_cast<std::uint32_t>(image.height * 2));
    put16(out, 1);  // planes
    put16(out, 4);  // bits per pixel
    put32(out, 0);  // BI_RGB
    put32(out, static_cast<std::uint32_t>(colours.size() + mask.size()));
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    for (int i = 0; i < 16; ++i) {
        const std::uint32_t rgb = image.palette[i];
        out += static_cast<char>(rgb & 0xFF);
        out += static_cast<char>((rgb >> 8) & 0xFF);
        out += static_cast<char>((rgb >> 16) & 0xFF);
        out += '\0';
    }
    out += colours;
    out += mask;
    return true;
}

bool iconFile(const IconResource& icon, std::string& out, std::string& error)
{
    std::vector<std::string> bits;
    for (const IconImage& image : icon.images) {
        if (image.width > 255 || image.height > 255) {
            error = "an image is larger than an icon file can say";
            return false;
        }
        bits.emplace_back();
        if (!iconImageBits(image, bits.back(), error)) return false;
    }
    put16(out, 0);
    put16(out, 1);  // icon
    put16(out, static_cast<unsigned>(bits.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(bits.size());
    for (std::size_t i = 0; i < bits.size(); ++i) {
        out += static_cast<char>(icon.images[i].width);
        out += static_cast<char>(icon.images[i].height);
        out += static_cast<char>(16);  // colours
        out += '\0';
        put16(out, 1);
        put16(out, 4);
        put32(out, static_cast<std::uint32_t>(bits[i].size()));
        put32(out, offset);
        offset += static_cast<std::uint32_t>(bits[i].size());
    }
    for (const std::string& b : bits) out += b;
    return true;
}

// A string as the resource compiler reads it: quotes doubled, backslashes
// escaped. Only printable ASCII is taken, so no code page can change a byte.
bool quoted(const char* text, std::string& out)
{
    out.assign(1, '"');
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < 0x20 || *p > 0x7E) return false;
        if (*p == '"') out += '"';
        if (*p == '\\') out += '\\';
        out += *p;
    }
    out += '"';
    return true;
}

std::string hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

std::string dotted(const std::uint16_t (&parts)[4])
{
    return std::to_string(parts[0]) + "," + std::to_string(parts[1]) + "," + std::to_string(parts[2]) + "," +
           std::to_string(parts[3]);
}

// The predefined window classes by atom, as the in-memory template names them;
// windres would write a class name as a string.
unsigned classAtom(ControlKind kind)
{
    switch (kind) {
    case ControlKind::Button:
        return 0x80;
    case ControlKind::Edit:
        return 0x81;
    case ControlKind::Static:
        break;
    }
    return 0x82;
}

// A dialog template as a DIALOGEX statement (DIALOG for one that is not
// extended), each control a CONTROL line with the styles the program gives
// the dialog manager, so that the compiled resource is the template it runs.
bool dialogScript(const DialogTemplate& t, std::ostringstream& rc, std::string& error)
{
    std::string caption, typeface;
    if (!quoted(t.caption, caption) || !quoted(t.typeface, typeface)) {
        error = "dialog " + std::to_string(t.id) + ": a caption or font that is not printable ASCII";
        return false;
    }
    rc << t.id << (t.extended ? " DIALOGEX " : " DIALOG ") << t.x << ", " << t.y << ", " << t.w << ", " << t.h << "\n"
       << "STYLE " << hex(t.style) << "\n";
    if (t.exStyle != 0) rc << "EXSTYLE " << hex(t.exStyle) << "\n";
    rc << "CAPTION " << caption << "\n";
    if ((t.style & DS_SETFONT) != 0) {
        rc << "FONT " << t.pointSize << ", " << typeface;
        if (t.extended) rc << ", " << t.weight << ", " << (t.italic ? 1 : 0) << ", " << t.charset;
        rc << "\n";
    }
    rc << "// Classes by atom: 0x80 Button, 0x81 Edit, 0x82 Static.\nBEGIN\n";
    for (const ControlTemplate& item : t.controls) {
        std::string text;
        // "#128" names a resource by number, which the script writes bare.
        if (item.text != nullptr && item.text[0] == '#' && item.text[1] != '\0') {
            text = item.text + 1;
        } else if (!quoted(item.text != nullptr ? item.text : "", text)) {
            error = "dialog " + std::to_string(t.id) + ": a control text that is not printable ASCII";
            return false;
        }
        rc << "  CONTROL " << text << ", " << item.id << ", " << hex(classAtom(item.kind)) << ", "
           << hex(win::ItemStyle(item)) << ", " << item.x << ", " << item.y << ", " << item.w << ", " << item.h << "\n";
    }
    rc << "END\n\n";
    return true;
}

// The value a version string takes: its own, or the one an argument KEY=VALUE
// gives it.
using Overrides = std::vector<std::pair<std::string, std::string>>;

const char* versionValue(const VersionString& entry, const Overrides& overrides)
{
    for (const auto& [key, value] : overrides) {
        if (key == entry.key) return value.c_str();
    }
    return entry.value;
}

// The program's script: icon, string table, dialogs and version. Another
// program's (overrides given): icon and version only, some version strings its own.
bool resourceScript(const std::string& iconPath, const Overrides& overrides, std::string& out,
                    std::string& error)
{
    const VersionResource& version = resources::Version();
    for (const auto& entry : overrides) {
        bool known = false;
        for (const VersionString& string : version.strings) known = known || entry.first == string.key;
        if (!known) {
            error = "no version string " + entry.first;
            return false;
        }
    }
    const char* menuText = FindStringResource(ids::aboutMenuText);
    std::string iconName, text;
    if (menuText == nullptr) {
        error = "no string " + std::to_string(ids::aboutMenuText);
        return false;
    }
    if (version.fileDate != 0) {
        error = "the resource compiler writes no file date";
        return false;
    }
    if (!quoted(iconPath.c_str(), iconName)) {
        error = "the icon's path is not printable ASCII";
        return false;
    }
    char block[16];
    std::snprintf(block, sizeof block, "%04x%04x", version.language, version.codePage);

    std::ostringstream rc;
    rc << "// Written by pirvsample-rc from the program's resource tables.\n"
       << "LANGUAGE " << hex(version.language & 0x3FFu) << ", " << hex(version.language >> 10u) << "\n\n"
       << ids::mainIcon << " ICON " << iconName << "\n\n";
    if (overrides.empty()) {
        if (!quoted(menuText, text)) {
            error = "string " + std::to_string(ids::aboutMenuText) + " is not printable ASCII";
            return false;
        }
        rc << "STRINGTABLE\nBEGIN\n  " << ids::aboutMenuText << ", " << text << "\nEND\n\n";
        // The program runs its templates from memory; these are for resource
        // tools and translators, who find them where they look.
        for (const DialogTemplate* dialog : resources::DialogTemplates()) {
            if (!dialogScript(*dialog, rc, error)) return false;
        }
    }
    rc << "1 VERSIONINFO\n"
       << "FILEVERSION " << dotted(version.fileVersion) << "\n"
       << "PRODUCTVERSION " << dotted(version.productVersion) << "\n"
       << "FILEFLAGSMASK " << hex(version.fileFlagsMask) << "\n"
       << "FILEFLAGS " << hex(version.fileFlags) << "\n"
       << "FILEOS " << hex(version.fileOs) << "\n"
       << "FILETYPE " << hex(version.fileType) << "\n"
       << "FILESUBTYPE " << hex(version.fileSubtype) << "\n"
       << "BEGIN\n"
       << "  BLOCK \"StringFileInfo\"\n  BEGIN\n"
       << "    BLOCK \"" << block << "\"\n    BEGIN\n";
    for (const VersionString& entry : version.strings) {
        std::string key, value;
        if (!quoted(entry.key, key) || !quoted(versionValue(entry, overrides), value)) {
            error = std::string("version string ") + entry.key + " is not printable ASCII";
            return false;
        }
        rc << "      VALUE " << key << ", " << value << "\n";
    }
    rc << "    END\n  END\n"
       << "  BLOCK \"VarFileInfo\"\n  BEGIN\n"
       << "    VALUE \"Translation\", " << hex(version.language) << ", " << hex(version.codePage) << "\n"
       << "  END\nEND\n";
    out = rc.str();
    return true;
}

bool writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    return !file.fail();
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 2 || argc == 3) {
        std::fprintf(stderr, "usage: %s DIR [NAME KEY=VALUE...]\n", argc > 0 ? argv[0] : "pirvsample-rc");
        return 2;
    }
    const std::string dir = argv[1];
    ResourceRegistration registration(resources::Module());
    std::string error;
    if (argc > 3) {
        // Another program's script, beside the program's own, naming its icon file.
        Overrides overrides;
        for (int i = 3; i < argc; ++i) {
            const std::string argument = argv[i];
            const std::size_t equals = argument.find('=');
            if (equals == std::string::npos) {
                std::fprintf(stderr, "pirvsample-rc: not KEY=VALUE: %s\n", argv[i]);
                return 2;
            }
            overrides.emplace_back(argument.substr(0, equals), argument.substr(equals + 1));
        }
        const std::string path = dir + "/" + argv[2] + ".rc";
        std::string rc;
        if (resourceScript(dir + "/pirvsample.ico", overrides, rc, error)) {
            if (writeFile(path, rc)) return 0;
            error = "cannot write " + path;
        }
        std::fprintf(stderr, "pirvsample-rc: %s\n", error.c_str());
        return 1;
    }
    const IconResource* icon = FindIconResource(ids::mainIcon);
    std::string ico, rc;
    if (icon == nullptr) {
        error = "no icon " + std::to_string(ids::mainIcon);
    } else if (iconFile(*icon, ico, error) && resourceScript(dir + "/pirvsample.ico", {}, rc, error)) {
        if (writeFile(dir + "/pirvsample.ico", ico) && writeFile(dir + "/pirvsample.rc", rc)) return 0;
        error = "cannot write " + dir + "/pirvsample.ico or pirvsample.rc";
    }
    std::fprintf(stderr, "pirvsample-rc: %s\n", error.c_str());
    return 1;
}
