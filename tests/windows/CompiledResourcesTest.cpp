// The Windows resources as the system reads them out of a program file: icon 128,
// string 101 and the version resource must say what the resource tables say,
// which the Linux build shows. Run on this test program, which links the
// compiled resources, on pirvsample.exe where the build has it, and on
// pirvctl.exe, which has the icon and the version under names of its own.
#include "platform/WindowsHeaders.h"

#include "framework/Resource.h"
#include "framework/win/TemplateBytes.h"
#include "resources/ResourceIds.h"
#include "resources/Resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The tables, handed over as the program hands them over.
const framework::ResourceRegistration registration(resources::Module());

// One program under test, the suite's parameter: every TEST_P below runs once for each Module that
// modules() lists.
struct Module {
    const char* name;  // a file beside the test programs' folder, or nullptr for this program
    bool aboutEntry;   // holds string 101, the dialog's
    // Version strings of its own: {key, value}; all others are the table's.
    std::vector<std::pair<const char*, const char*>> ownNames;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Module's namespace;
// failure messages then show the name instead of the struct's raw bytes.
void PrintTo(const Module& module, std::ostream* out) { *out << (module.name ? module.name : "this program"); }

std::string thisProgram()
{
    char path[MAX_PATH] = {};
    // The length returned leaves out the terminator; a failed call returns 0 and so gives an empty
    // path.
    DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, length);
}

std::string modulePath(const Module& module)
{
    // With this program at C:\out\tests\t.exe and a name of a.exe, the first cut leaves
    // C:\out\tests and the second C:\out, which gives C:\out\a.exe.
    std::string self = thisProgram();
    if (module.name == nullptr) return self;
    // The test programs are one folder below the programs.
    std::string dir = self.substr(0, self.find_last_of("\\/"));
    return dir.substr(0, dir.find_last_of("\\/")) + "\\" + module.name;
}

// Opens the program for its test in two ways: the resource functions take the module handle, while
// the version functions read the file by its path.
class CompiledResources : public ::testing::TestWithParam<Module> {
protected:
    void SetUp() override
    {
        path = modulePath(GetParam());
        if (GetParam().name == nullptr) {
            // This handle adds no reference to the running program, so it must not be freed;
            // loaded stays null for that reason.
            module = ::GetModuleHandleA(nullptr);
        } else {
            // Mapped as data only: none of the program's code runs and its imports are not
            // resolved, yet the resource functions accept the handle.
            module = ::LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
            loaded = module;
        }
        // A fatal failure here keeps the test body from running, but TearDown still runs, which is
        // why it checks loaded first.
        ASSERT_NE(module, nullptr) << path << ": error " << ::GetLastError();
    }
    void TearDown() override
    {
        if (loaded != nullptr) ::FreeLibrary(loaded);
    }

    std::string path;
    HMODULE module = nullptr;
    // Set only when SetUp loaded the file itself, and therefore the one handle TearDown has to
    // release.
    HMODULE loaded = nullptr;
};

// Matches on the exact size; null means either that the table has no such icon or that no image
// has that size. The pointer leads into the table, so the caller frees nothing.
const framework::IconImage* tableImage(int width, int height)
{
    const framework::IconResource* icon = framework::FindIconResource(ids::mainIcon);
    if (icon == nullptr) return nullptr;
    for (const framework::IconImage& image : icon->images) {
        if (image.width == width && image.height == height) return &image;
    }
    return nullptr;
}

// Turns one character of a table row into its palette entry: '7' gives 7 and 'C' gives 12.
// Anything else, lowercase letters included, gives -1, which the drawing test takes as a pixel
// that lets the background through.
int paletteIndex(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

#pragma pack(push, 2)
// One entry as it lies in the resource, 14 bytes long. Without the 2-byte packing the struct would
// be padded to 16, and every entry after the first would be read from the wrong place.
struct GroupIconEntry {
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

// The icon group lists one image per image of the table, each 16 colours.
TEST_P(CompiledResources, Icon128HoldsTheTablesImagesIn16Colours)
{
    // The type is given as a number because the RT_ macros follow the UNICODE setting, while the A
    // functions need the narrow form.
    HRSRC group = ::FindResourceA(module, MAKEINTRESOURCEA(ids::mainIcon), MAKEINTRESOURCEA(14));  // RT_GROUP_ICON
    ASSERT_NE(group, nullptr) << "no icon group " << ids::mainIcon;
    // The locked bytes belong to the module and last as long as it stays loaded; there is nothing
    // to unlock or free.
    const BYTE* bytes = static_cast<const BYTE*>(::LockResource(::LoadResource(module, group)));
    ASSERT_NE(bytes, nullptr);
    WORD count = 0;
    // The group starts with three words, the last of which is the count, so the entries begin at
    // byte 6: the first at 6, the second at 20.
    std::memcpy(&count, bytes + 4, sizeof count);

    const framework::IconResource* table = framework::FindIconResource(ids::mainIcon);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(count, table->images.size());
    for (WORD i = 0; i < count; ++i) {
        GroupIconEntry entry;
        std::memcpy(&entry, bytes + 6 + i * sizeof entry, sizeof entry);
        SCOPED_TRACE(std::to_string(entry.width) + "x" + std::to_string(entry.height));
        EXPECT_NE(tableImage(entry.width, entry.height), nullptr) << "an image the table does not have";
        EXPECT_EQ(entry.colours, 16);
        EXPECT_EQ(entry.bitCount, 4);
        // The group entry only describes the image; its id leads to the separate resource with the
        // pixels, whose own header must agree with the entry.
        HRSRC image = ::FindResourceA(module, MAKEINTRESOURCEA(entry.id), MAKEINTRESOURCEA(3));  // RT_ICON
        ASSERT_NE(image, nullptr);
        BITMAPINFOHEADER header;
        std::memcpy(&header, ::LockResource(::LoadResource(module, image)), sizeof header);
        EXPECT_EQ(header.biBitCount, 4);
        EXPECT_EQ(header.biWidth, entry.width);
        // An icon's bitmap header counts both stacked parts, so an image 32 pixels high says 64
        // here.
        EXPECT_EQ(header.biHeight, 2 * entry.height) << "colour bits and mask";
    }
}

// Each image, loaded and drawn by the system on a background none of its pixels
// has, shows the table's colours where the table has a pixel and the background
// where it has none.
TEST_P(CompiledResources, Icon128DrawsAsTheTablesPixels)
{
    const framework::IconResource* table = framework::FindIconResource(ids::mainIcon);
    ASSERT_NE(table, nullptr);
    // Must stay out of the table's palettes: a transparent pixel wrongly drawn in this very colour
    // would otherwise pass.
    constexpr DWORD background = 0x123456;
    for (const framework::IconImage& image : table->images) {
        SCOPED_TRACE(std::to_string(image.width) + "x" + std::to_string(image.height));
        // Asked for at the image's own size, so that the system has no need to scale another one.
        // The icon is not shared, so the loop destroys it.
        HICON icon = static_cast<HICON>(
            ::LoadImageA(module, MAKEINTRESOURCEA(ids::mainIcon), IMAGE_ICON, image.width, image.height, 0));
        ASSERT_NE(icon, nullptr) << "error " << ::GetLastError();

        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = image.width;
        info.bmiHeader.biHeight = -image.height;  // top-down, as the table's rows
        info.bmiHeader.biPlanes = 1;
        // At 32 bits a pixel fills one DWORD and rows need no padding, which is what lets y *
        // width + x find a pixel below.
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        HDC dc = ::CreateCompatibleDC(nullptr);
        // The pixel memory belongs to the bitmap and goes with it, so bits is not to be used after
        // DeleteObject.
        HBITMAP bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        ASSERT_NE(bitmap, nullptr);
        // Kept so that it can be selected back before the bitmap is deleted; a bitmap still
        // selected into a device context cannot be deleted.
        HGDIOBJ old = ::SelectObject(dc, bitmap);
        auto* pixels = static_cast<DWORD*>(bits);
        std::fill(pixels, pixels + image.width * image.height, background);
        // GDI may queue drawing calls; the flush that follows makes sure that the pixels have
        // reached memory before they are read directly.
        EXPECT_TRUE(::DrawIconEx(dc, 0, 0, icon, image.width, image.height, 0, nullptr, DI_NORMAL));
        ::GdiFlush();

        int wrong = 0;
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                int index = paletteIndex(image.rows[static_cast<std::size_t>(y)][x]);
                DWORD want = index < 0 ? background : image.palette[index];
                // The top byte of a 32-bit BI_RGB pixel carries no colour, so it is masked off
                // before the comparison.
                DWORD got = pixels[y * image.width + x] & 0xFFFFFF;
                // Every wrong pixel is counted, but only the first five are reported one by one;
                // the total comes after the loop. A 32x32 icon that is wrong throughout gives five
                // such lines, not 1024.
                if (got != want && ++wrong <= 5) {
                    ADD_FAILURE() << "pixel " << x << "," << y << ": 0x" << std::hex << got << ", wanted 0x" << want;
                }
            }
        }
        EXPECT_EQ(wrong, 0) << "pixels unlike the table";

        ::SelectObject(dc, old);
        ::DeleteObject(bitmap);
        ::DeleteDC(dc);
        ::DestroyIcon(icon);
    }
}

TEST_P(CompiledResources, String101IsTheTablesAboutEntry)
{
    if (!GetParam().aboutEntry) GTEST_SKIP() << "a program without the dialog's strings";
    const char* want = framework::FindStringResource(ids::aboutMenuText);
    ASSERT_NE(want, nullptr);
    char text[256] = {};
    // Returns the characters copied without the terminator, and 0 if the string is missing. A text
    // too long for the buffer is cut to fit, so the length check below catches that too.
    int length = ::LoadStringA(module, ids::aboutMenuText, text, sizeof text);
    EXPECT_EQ(length, static_cast<int>(std::strlen(want)));
    EXPECT_STREQ(text, want);
}

// One node of a version block: its key, its value and where its children start.
struct VersionNode {
    std::wstring key;
    // This and the pointers below lead into the version block, so a node must not outlive the
    // buffer it was read from.
    const BYTE* value;
    WORD valueLength;  // characters for a text, bytes otherwise
    const BYTE* children;
    const BYTE* end;
};

// Rounds the offset from base, not the address, up to a multiple of four, since the block's
// padding is counted from its start: offset 38 becomes 40, and 40 stays.
const BYTE* alignUp(const BYTE* p, const BYTE* base)
{
    return base + ((p - base + 3) & ~std::ptrdiff_t{3});
}

// Reads the three header words (length, value length, type) and the key that follows, then works
// out where value and children start. For the root, the 15 letters of VS_VERSION_INFO and a
// terminator end at 6 + 32 = 38, so the value starts at 40; its 52 bytes put the children at 92.
// The caller must pass the start of a whole node, as no bounds are checked here.
VersionNode readNode(const BYTE* at, const BYTE* base)
{
    VersionNode node;
    WORD length = 0, type = 0;
    std::memcpy(&length, at, 2);
    std::memcpy(&node.valueLength, at + 2, 2);
    std::memcpy(&type, at + 4, 2);
    const auto* key = reinterpret_cast<const wchar_t*>(at + 6);
    node.key = key;
    node.value = alignUp(at + 6 + (node.key.size() + 1) * 2, base);
    // Type 1 marks a text, whose length counts two-byte characters; otherwise the length is
    // already in bytes.
    node.children = alignUp(node.value + node.valueLength * (type == 1 ? 2 : 1), base);
    node.end = at + length;
    return node;
}

std::vector<VersionNode> childrenOf(const VersionNode& parent, const BYTE* base)
{
    std::vector<VersionNode> children;
    // Goes on only while a full header of 6 bytes fits before the parent's end; a node without
    // children starts at or past that end and gives an empty list.
    for (const BYTE* at = parent.children; at + 6 <= parent.end;) {
        children.push_back(readNode(at, base));
        WORD length = 0;
        std::memcpy(&length, at, 2);
        // A length of zero would leave the position where it is and the loop would never end.
        if (length == 0) break;
        // A node's length leaves out the padding after it: a child at offset 40 with length 30
        // ends at 70, and the next starts at 72.
        at = alignUp(at + length, base);
    }
    return children;
}

// Stops at the first null even within length, because a text value's length counts its terminator.
// Only the low byte of each character is kept, which is enough for ASCII.
std::string narrow(const wchar_t* text, std::size_t length)
{
    std::string out;
    for (std::size_t i = 0; i < length && text[i] != L'\0'; ++i) out += static_cast<char>(text[i]);
    return out;
}

// Templates 100 and 102 are in the resource section for resource tools and
// translators, as DIALOGEX (102) and DIALOG (100) resources written from the
// table: word for word the in-memory templates the program runs, so that what
// a tool shows is what the operator sees.
TEST_P(CompiledResources, Dialogs100And102AreTheTemplatesTheProgramRuns)
{
    if (!GetParam().aboutEntry) GTEST_SKIP() << "a program without the dialogs";
    for (int id : {ids::aboutBox, ids::mainDialog}) {
        SCOPED_TRACE(testing::Message() << "dialog " << id);
        const framework::DialogTemplate* table = framework::FindDialogTemplate(id);
        ASSERT_NE(table, nullptr);
        // Looks in the table's language explicitly; the plain lookup would choose a language by
        // the system's own search order.
        HRSRC found = ::FindResourceExA(module, MAKEINTRESOURCEA(5), MAKEINTRESOURCEA(id),  // RT_DIALOG
                                        static_cast<WORD>(table->language));
        ASSERT_NE(found, nullptr) << "no dialog resource " << id << " in language " << table->language;
        const auto* bytes = static_cast<const std::uint16_t*>(::LockResource(::LoadResource(module, found)));
        ASSERT_NE(bytes, nullptr);
        const std::size_t words = ::SizeofResource(module, found) / 2;
        std::vector<std::uint16_t> want = framework::win::TemplateBytes(*table);
        // The resource compiler pads the last item to a 32-bit boundary.
        std::vector<std::uint16_t> got(bytes, bytes + std::min(words, want.size()));
        // The copy above is cut to the shorter of the two, so a resource that is too short fails
        // here and is not read past its end.
        EXPECT_GE(words, want.size());
        EXPECT_LE(words, want.size() + 1);
        EXPECT_EQ(got, want);
        // The extended form's signature, or its absence in the classic one.
        EXPECT_EQ(bytes[0] == 1 && bytes[1] == 0xFFFF, table->extended);
    }
}

TEST_P(CompiledResources, VersionResourceIsTheTablesVersion)
{
    ASSERT_NE(framework::ModuleVersion(), nullptr);
    const framework::VersionResource& want = *framework::ModuleVersion();
    DWORD ignored = 0;
    DWORD size = ::GetFileVersionInfoSizeA(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << path << " has no version resource";
    std::vector<BYTE> block(size);
    ASSERT_TRUE(::GetFileVersionInfoA(path.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    // The pointers that VerQueryValueA hands back lead into block; they need no freeing and are
    // valid only while it lives.
    ASSERT_TRUE(::VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &fixedSize));
    ASSERT_GE(fixedSize, sizeof *fixed);
    EXPECT_EQ(fixed->dwFileVersionMS, DWORD(want.fileVersion[0]) << 16 | want.fileVersion[1]);
    EXPECT_EQ(fixed->dwFileVersionLS, DWORD(want.fileVersion[2]) << 16 | want.fileVersion[3]);
    EXPECT_EQ(fixed->dwProductVersionMS, DWORD(want.productVersion[0]) << 16 | want.productVersion[1]);
    EXPECT_EQ(fixed->dwProductVersionLS, DWORD(want.productVersion[2]) << 16 | want.productVersion[3]);
    EXPECT_EQ(fixed->dwFileFlagsMask, want.fileFlagsMask);
    EXPECT_EQ(fixed->dwFileFlags, want.fileFlags);
    EXPECT_EQ(fixed->dwFileOS, want.fileOs);
    EXPECT_EQ(fixed->dwFileType, want.fileType);
    EXPECT_EQ(fixed->dwFileSubtype, want.fileSubtype);
    EXPECT_EQ(fixed->dwFileDateMS, DWORD(want.fileDate >> 32));
    EXPECT_EQ(fixed->dwFileDateLS, DWORD(want.fileDate & 0xFFFFFFFF));

    WORD* translation = nullptr;
    UINT translationSize = 0;
    ASSERT_TRUE(::VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                                 &translationSize));
    // Four bytes are exactly one pair of language and code page; a second translation would make
    // this fail.
    ASSERT_EQ(translationSize, 4u);
    EXPECT_EQ(translation[0], want.language);
    EXPECT_EQ(translation[1], want.codePage);

    // The strings by the system's lookup, and all of them, in order, by the block itself.
    char table[9];
    // The string table's name is eight hex digits, hence the nine characters with the terminator:
    // language 0x0409 with code page 1252 gives 040904e4.
    std::snprintf(table, sizeof table, "%04x%04x", want.language, want.codePage);
    std::vector<std::pair<std::string, std::string>> wantStrings, gotStrings;
    for (const framework::VersionString& entry : want.strings) {
        const char* wantValue = entry.value;
        // A program's own value takes the place of the table's, but the key keeps its position in
        // the list. A key in ownNames that the table lacks has no effect.
        for (const auto& [key, value] : GetParam().ownNames) {
            if (std::strcmp(key, entry.key) == 0) wantValue = value;
        }
        wantStrings.emplace_back(entry.key, wantValue);
        std::string query = std::string("\\StringFileInfo\\") + table + "\\" + entry.key;
        char* value = nullptr;
        UINT length = 0;
        EXPECT_TRUE(::VerQueryValueA(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length)) << query;
        // The lookup above does not end the test when it fails, so the remaining keys are still
        // tried; value is then null and must not be read.
        if (value != nullptr) {
            EXPECT_EQ(std::string(value), wantValue) << query;
        }
    }
    const BYTE* base = block.data();
    // The lookup by name can only confirm keys that are asked for. Walking the nodes also shows
    // extra, repeated or reordered strings, which the final comparison then rejects.
    VersionNode root = readNode(base, base);
    EXPECT_EQ(root.key, L"VS_VERSION_INFO");
    for (const VersionNode& info : childrenOf(root, base)) {
        // The translation's branch sits beside this one and was checked above.
        if (info.key != L"StringFileInfo") continue;
        for (const VersionNode& strings : childrenOf(info, base)) {
            // Compared with letter case, so the block must spell the digits in lowercase as the
            // format above does.
            EXPECT_EQ(narrow(strings.key.c_str(), strings.key.size()), table);
            for (const VersionNode& entry : childrenOf(strings, base)) {
                gotStrings.emplace_back(narrow(entry.key.c_str(), entry.key.size()),
                                        narrow(reinterpret_cast<const wchar_t*>(entry.value), entry.valueLength));
            }
        }
    }
    EXPECT_EQ(gotStrings, wantStrings);
}

// This program is always in the list; the others join only when the build defines their file
// names. The client goes in without the dialog's strings, so the tests of string 101 and of the
// dialogs skip it.
std::vector<Module> modules()
{
    std::vector<Module> list = {{nullptr, true, {}}};
#ifdef PIRV_PROGRAM_FILE
    list.push_back({PIRV_PROGRAM_FILE, true, {}});
#endif
#ifdef PIRV_CLIENT_FILE
    list.push_back({PIRV_CLIENT_FILE,
                    false,
                    {{"FileDescription", "PirvSample command-line client"},
                     {"InternalName", "pirvctl"},
                     {"OriginalFilename", "pirvctl.exe"}}});
#endif
    return list;
}

// GoogleTest allows only letters, digits and underscores in these names and needs each to be
// unique, so pirvctl.exe becomes pirvctl_exe.
INSTANTIATE_TEST_SUITE_P(, CompiledResources, ::testing::ValuesIn(modules()),
                         [](const ::testing::TestParamInfo<Module>& info) {
                             std::string name = info.param.name == nullptr ? "ThisProgram" : info.param.name;
                             for (char& c : name) {
                                 // The cast matters because isalnum is undefined for negative
                                 // values, which a plain char can hold.
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

}  // namespace
