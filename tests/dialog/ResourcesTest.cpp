// The resources as the program's shell presents them: the main icon, the About
// entry's string and the version strings.
#include "PirvVersion.h"
#include "framework/Resource.h"
#include "framework/qt/QtHandles.h"
#include "resources/ResourceIds.h"

#include <QImage>
#include <gtest/gtest.h>
#include <cstring>
#include <set>

namespace {

// Joins exactly four parts, since the array reference accepts no other length: {1, 2, 0, 5} with
// ", " gives "1, 2, 0, 5". The separator lets one helper serve both spellings of the version
// checked below.
std::string dotted(const std::uint16_t (&parts)[4], const char* separator)
{
    std::string text = std::to_string(parts[0]);
    for (int i = 1; i < 4; ++i) text += separator + std::to_string(parts[i]);
    return text;
}

}  // namespace

TEST(Resources, Icon128HasA32And16PixelImageIn16Colours)
{
    const framework::IconResource* icon = framework::FindIconResource(ids::mainIcon);
    ASSERT_NE(icon, nullptr);
    std::vector<std::pair<int, int>> sizes;
    for (const framework::IconImage& image : icon->images) {
        sizes.emplace_back(image.width, image.height);
        // Rows are checked against the declared size before the conversion below; a missing or
        // ragged row ends the test here.
        ASSERT_EQ(image.rows.size(), static_cast<std::size_t>(image.height));
        for (const char* row : image.rows) ASSERT_EQ(std::strlen(row), static_cast<std::size_t>(image.width)) << row;
        QImage pixels = framework::qt::MakeIconImage(image);
        std::set<QRgb> colours;
        int opaque = 0;
        for (int y = 0; y < pixels.height(); ++y) {
            for (int x = 0; x < pixels.width(); ++x) {
                QRgb pixel = pixels.pixel(x, y);
                // Fully transparent pixels count neither as a colour nor towards the opaque total.
                if (qAlpha(pixel) == 0) continue;
                ++opaque;
                colours.insert(pixel);
            }
        }
        // The set is made anew for each image, so the limit of 16 holds per image, not for the
        // icon as a whole.
        EXPECT_LE(colours.size(), 16u);
        // More than half must be opaque: at least 513 of 1024 pixels at 32x32, 129 of 256 at
        // 16x16.
        EXPECT_GT(opaque, image.width * image.height / 2);
    }
    EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{32, 32}, {16, 16}}));
}

TEST(Resources, StringTableHoldsTheAboutEntry)
{
    EXPECT_EQ(framework::LoadString(ids::aboutMenuText), "&About PirvSample...");
    EXPECT_EQ(framework::LoadString(ids::mainDialog), "");  // a dialog's id, no string's
}

TEST(Resources, VersionResourceKeepsItsStringsInOrder)
{
    ASSERT_NE(framework::ModuleVersion(), nullptr);
    const framework::VersionResource& version = *framework::ModuleVersion();
    // Each form of the version is the project's one version.
    const std::string commas = dotted(version.fileVersion, ", ");
    // A vector of pairs, not a map, so that order and repeated keys count in the comparison.
    std::vector<std::pair<std::string, std::string>> strings;
    for (const framework::VersionString& entry : version.strings) strings.emplace_back(entry.key, entry.value);
    EXPECT_EQ(strings, (std::vector<std::pair<std::string, std::string>>{
                           {"CompanyName", ""},
                           {"FileDescription", "PirvSample MFC Application"},
                           {"FileVersion", commas},
                           {"InternalName", "PirvSample"},
                           {"LegalTrademarks", ""},
                           {"OriginalFilename", "PirvSample.EXE"},
                           {"ProductName", "PirvSample Application"},
                           {"ProductVersion", commas},
                       }));
    EXPECT_EQ(dotted(version.fileVersion, "."), projectVersion::text);
    EXPECT_EQ(dotted(version.productVersion, "."), projectVersion::text);
    // From here on the values are fixed literals, so a new project version leaves them as they
    // are.
    EXPECT_EQ(version.fileFlagsMask, 0x3Fu);
    EXPECT_EQ(version.fileFlags, 0x1u);
    EXPECT_EQ(version.fileOs, 0x4u);
    EXPECT_EQ(version.fileType, 0x1u);
    EXPECT_EQ(version.language, 0x0409);
    EXPECT_EQ(version.codePage, 0x04B0);
    EXPECT_STREQ(framework::FindVersionString("InternalName"), "PirvSample");
    // An absent key gives a null pointer, which differs from a key present with an empty value,
    // such as "CompanyName".
    EXPECT_EQ(framework::FindVersionString("Comments"), nullptr);
}

TEST(Resources, AboutBoxNamesTheProjectsMajorAndMinorVersion)
{
    const std::string project = projectVersion::text;
    const std::string expected = "PirvSample Version " + project.substr(0, project.find('.', project.find('.') + 1));
    std::vector<std::string> versionLines;
    for (const framework::ControlTemplate& control : framework::FindDialogTemplate(ids::aboutBox)->controls) {
        if (std::string(control.text).starts_with("PirvSample Version")) versionLines.push_back(control.text);
    }
    // Comparing the whole list fails on a missing line and on a second one, as well as on a wrong
    // number.
    EXPECT_EQ(versionLines, std::vector<std::string>{expected});
}
