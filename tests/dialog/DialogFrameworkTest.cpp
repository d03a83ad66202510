// The framework's own rules where the program leans on them: bounded item text,
// one-button radio marks, the units arithmetic, message boxes and the maps.
#include "DialogFixture.h"
#include "DialogIds.h"
#include "FakeController.h"
#include "ModalWatcher.h"
#include "PirvSample.h"
#include "PirvSampleDlg.h"
#include "framework/DialogUnits.h"
#include "framework/Resource.h"
#include "resources/Resources.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QLineEdit>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// gtest builds this fixture anew for each test, and each row of a parameterized one, so item texts
// and radio marks set in one test can't leak into the next.
class Framework : public DialogFixture {};

// One read of an edit: what it holds, the capacity passed to GetDlgItemText, and the bytes
// expected back. The length of copied is also the expected return value, so the count leaves out
// the terminator.
struct ItemText {
    const char16_t* text;
    int capacity;
    const char* copied;
};

// gtest finds PrintTo by argument lookup and uses it in failure messages, where it would otherwise
// dump the struct's raw bytes.
void PrintTo(const ItemText& item, std::ostream* out) { *out << '"' << item.copied << '"'; }

class ItemTexts : public Framework, public testing::WithParamInterface<ItemText> {};

}  // namespace

TEST_P(ItemTexts, CopiesAtMostCapacityLessOneCharactersAndTerminates)
{
    const ItemText& item = GetParam();
    // The text goes straight into the widget, as typing would leave it, so only the reading side
    // of the framework is under test.
    editOf(dialog, ids::setValueA)->setText(QString::fromUtf16(item.text));
    // The read starts at buffer + 1, which leaves a guard byte in front and the rest behind. With
    // capacity 19 the call may touch indexes 1 to 19, and 20 to 39 must still hold 'Z'; with
    // capacity 0 or -5 everything from index 1 on must.
    char buffer[40];
    std::memset(buffer, 'Z', sizeof buffer);
    int n = dialog.GetDlgItemText(ids::setValueA, buffer + 1, item.capacity);
    EXPECT_EQ(n, static_cast<int>(std::strlen(item.copied)));
    EXPECT_EQ(buffer[0], 'Z');
    // With no capacity not even a terminator may be written, so the buffer then holds only 'Z'
    // bytes and a string comparison would run past its end.
    if (item.capacity > 0) {
        EXPECT_STREQ(buffer + 1, item.copied);
    }
    // Nothing written past the capacity.
    for (int i = 1 + std::max(item.capacity, 0); i < static_cast<int>(sizeof buffer); ++i) ASSERT_EQ(buffer[i], 'Z') << i;
}

// Twenty digits at capacity 19 give 18 characters plus the terminator; at capacity 1 only the
// terminator fits. Zero and negative capacities both return 0.
INSTANTIATE_TEST_SUITE_P(Texts, ItemTexts,
                         testing::Values(ItemText{u"1500", 19, "1500"},
                                         ItemText{u"12345678901234567890", 19, "123456789012345678"},
                                         ItemText{u"12345678901234567890", 1, ""},
                                         ItemText{u"1500", 0, ""}, ItemText{u"1500", -5, ""},
                                         ItemText{u"", 19, ""},
                                         // One byte a character; what Latin-1 lacks becomes '?'.
                                         ItemText{u"5\u20ac\u00e9", 19, "5?\xe9"}),
                         [](const testing::TestParamInfo<ItemText>& info) {
                             // The index keeps the names unique, since capacity 19 occurs in
                             // several rows. gtest allows only letters, digits and underscores in
                             // a name, so the minus sign of -5 can't go in as it stands.
                             return "Case" + std::to_string(info.index) + "Capacity" +
                                    caseName(std::to_string(info.param.capacity));
                         });

TEST_F(Framework, UnknownItemGivesAnEmptyText)
{
    // The buffer starts out filled so that an empty result proves the call wrote a terminator even
    // though it found no item.
    char buffer[8] = "xxxxxxx";
    EXPECT_EQ(dialog.GetDlgItemText(4711, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    // Writing to an id the dialog lacks has to be harmless; the test asks only that the call
    // returns.
    dialog.SetDlgItemText(4711, "ignored");
}

// A line break ends what a one-line edit shows; reading back gives the whole text.
TEST_F(Framework, EditShowsTheFirstLineAndKeepsTheWholeText)
{
    dialog.SetDlgItemText(ids::positionReply, "Position:  1,  2\r\n");
    EXPECT_EQ(editOf(dialog, ids::positionReply)->text().toStdString(), "Position:  1,  2");
    EXPECT_EQ(textOf(dialog, ids::positionReply), "Position:  1,  2\r\n");
    dialog.SetDlgItemText(ids::setValueA, "12\r\n");
    // The text set before had a line end the widget doesn't show. Once the widget's text changes,
    // that kept text must no longer be returned: the result is "13", not "12\r\n" or "13\r\n".
    editOf(dialog, ids::setValueA)->setText("13");
    EXPECT_EQ(textOf(dialog, ids::setValueA), "13");
}

TEST_F(Framework, RadioMarkOverOneIdTouchesOnlyThatButton)
{
    // With first and last id equal, the range is a single button, so marks can be set
    // independently and several buttons stay checked at once.
    dialog.CheckRadioButton(ids::limitCwA, ids::limitCwA, ids::limitCwA);
    dialog.CheckRadioButton(ids::originB, ids::originB, ids::originB);
    dialog.CheckRadioButton(ids::limitCcwA, ids::limitCcwA, ids::limitCcwA);
    // Id 0 matches no button in the range, so this call only clears: limitCcwA, checked one line
    // earlier, ends unchecked while the other two keep their marks.
    dialog.CheckRadioButton(ids::limitCcwA, ids::limitCcwA, 0);
    EXPECT_EQ(dialog.IsDlgButtonChecked(ids::limitCwA), 1u);
    EXPECT_EQ(dialog.IsDlgButtonChecked(ids::originB), 1u);
    EXPECT_EQ(dialog.IsDlgButtonChecked(ids::limitCcwA), 0u);
    // Over a range: the one checked, every other in the range cleared.
    dialog.CheckRadioButton(ids::limitCcwA, ids::bOriginB, ids::bOriginA);
    for (int id : sensorButtons) EXPECT_EQ(dialog.IsDlgButtonChecked(id), id == ids::bOriginA ? 1u : 0u) << id;
}

struct MulDivCase {
    int number, numerator, denominator, result;
};

void PrintTo(const MulDivCase& c, std::ostream* out)
{
    *out << c.number << "*" << c.numerator << "/" << c.denominator << "=" << c.result;
}

class MulDivTest : public testing::TestWithParam<MulDivCase> {};

// Exact halves move away from zero: 3*3/2 is 4.5 and gives 5, -4.5 gives -5 whichever operand
// carries the sign. Other fractions go to the nearest integer: 107*17/8 is 227.375 and gives 227,
// 8*96/72 is 10.67 and gives 11.
TEST_P(MulDivTest, RoundsHalfAwayFromZero)
{
    const MulDivCase& c = GetParam();
    EXPECT_EQ(framework::MulDiv(c.number, c.numerator, c.denominator), c.result);
}

// The last two rows return -1 as the failure value. 0x40000000*4/2 is 2^31, one more than an int
// holds, and the other divides by zero. A caller can't tell this -1 from a true quotient of -1.
INSTANTIATE_TEST_SUITE_P(Cases, MulDivTest,
                         testing::Values(MulDivCase{344, 9, 4, 774}, MulDivCase{107, 17, 8, 227},
                                         MulDivCase{10, 17, 8, 21}, MulDivCase{3, 3, 2, 5},
                                         MulDivCase{-3, 3, 2, -5}, MulDivCase{3, -3, 2, -5},
                                         MulDivCase{3, 3, -2, -5}, MulDivCase{12, 96, 72, 16},
                                         MulDivCase{8, 96, 72, 11}, MulDivCase{0x40000000, 4, 2, -1},
                                         MulDivCase{7, 1, 0, -1}));

struct BoxIcon {
    framework::UINT type;
    framework::UINT icon;  // as the watcher reads the box's icon back
};

void PrintTo(const BoxIcon& box, std::ostream* out) { *out << box.type; }

class MessageBoxIcons : public Framework, public testing::WithParamInterface<BoxIcon> {};

TEST_P(MessageBoxIcons, ShowTheIconTheTypeNamesWithOneOkButton)
{
    // The watcher has to exist before MessageBox is called: the call returns only after the box
    // has closed, so nothing below it could observe or dismiss the box.
    ModalWatcher watcher;
    EXPECT_EQ(dialog.MessageBox("text", "caption", GetParam().type), framework::IDOK);
    ASSERT_EQ(watcher.seen.size(), 1u);
    EXPECT_EQ(watcher.seen[0].icon, GetParam().icon);
    EXPECT_EQ(watcher.seen[0].buttons, 1);
    EXPECT_EQ(watcher.seen[0].text, "text");
    EXPECT_EQ(watcher.seen[0].caption, "caption");
}

INSTANTIATE_TEST_SUITE_P(Types, MessageBoxIcons,
                         testing::Values(BoxIcon{0x00, 0}, BoxIcon{0x10, framework::MB_ICONSTOP},
                                         BoxIcon{0x20, framework::MB_ICONQUESTION}, BoxIcon{0x30, framework::MB_ICONEXCLAMATION},
                                         BoxIcon{0x40, framework::MB_ICONINFORMATION}),
                         [](const testing::TestParamInfo<BoxIcon>& info) { return "Type" + std::to_string(info.param.type); });

struct BoxCaption {
    const char* text;
    const char* caption;
    framework::UINT type;
};

void PrintTo(const BoxCaption& box, std::ostream* out) { *out << box.caption; }

class MessageBoxFrames : public Framework, public testing::WithParamInterface<BoxCaption> {};

// What a window manager draws from: a title and a close box, nothing to
// minimize or maximize, and a box wide enough for its whole caption in the
// title font with room for the window's icon and buttons.
TEST_P(MessageBoxFrames, HaveATitleAndCloseBoxOnlyAndRoomForTheCaption)
{
    Qt::WindowFlags flags;
    int width = 0;
    // The box exists only while MessageBox runs, so its flags and width are copied out from inside
    // the callback and judged afterwards.
    ModalWatcher watcher([&](framework::HWND box) {
        flags = framework::qt::Widget(box)->windowFlags();
        width = framework::qt::Widget(box)->width();
    });
    dialog.MessageBox(GetParam().text, GetParam().caption, GetParam().type);
    ASSERT_EQ(watcher.seen.size(), 1u);
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    QFont titleFont = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    // Bold must be set before the metrics are built, because QFontMetrics keeps the font it was
    // constructed with. The room for icon and buttons is reckoned as three line heights of that
    // font.
    titleFont.setBold(true);
    QFontMetrics title(titleFont);
    EXPECT_GE(width, title.horizontalAdvance(GetParam().caption) + 3 * title.height());
}

INSTANTIATE_TEST_SUITE_P(Boxes, MessageBoxFrames,
                         testing::Values(BoxCaption{"Can not open COM1 port.", "Error", 0x20},
                                         BoxCaption{" Invalid value.", "WARNING", 0x30},
                                         BoxCaption{"x", "A caption far longer than the text of its box", 0x00}),
                         [](const testing::TestParamInfo<BoxCaption>& info) {
                             // The long caption contains spaces, which a gtest name can't, so type
                             // 0 stands in for it. A second row with type 0 would get the same
                             // name and clash.
                             return std::string(info.param.type == 0 ? "LongCaption" : info.param.caption);
                         });

// The main dialog's map in the order its handlers are listed; its base is the
// dialog base's, which turns ids 1 and 2 into OK and cancel.
TEST(MessageMaps, MainDialogMapListsItsEntriesInOrder)
{
    using namespace framework;
    // The dialog is never created: its message map can be read and searched without a window.
    PirvSampleDlg dialog;
    const MessageMap* map = static_cast<const CommandTarget&>(dialog).GetMessageMap();
    std::vector<std::pair<UINT, int>> entries;
    for (const MessageMapEntry& entry : map->entries) {
        // Only command entries are told apart by id; for other messages the id is recorded as 0,
        // so their firstId plays no part in the comparison.
        entries.emplace_back(entry.message, entry.message == WM_COMMAND ? entry.firstId : 0);
    }
    // The comparison is exact in order and number, so adding, removing or moving a handler in the
    // dialog's map means changing this list too.
    EXPECT_EQ(entries, (std::vector<std::pair<UINT, int>>{{0x0112, 0},
                                                          {0x000F, 0},
                                                          {0x0037, 0},
                                                          {0x0111, ids::absA},
                                                          {0x0111, ids::relMinusA},
                                                          {0x0111, ids::relPlusA},
                                                          {0x0111, ids::absB},
                                                          {0x0111, ids::orgB},
                                                          {0x0111, ids::relMinusB},
                                                          {0x0111, ids::relPlusB},
                                                          {0x0111, ids::orgA},
                                                          {0x0113, 0}}));
    ASSERT_NE(map->base, nullptr);
    // The list above has no entry for OK or cancel, so the search must go on from the dialog's own
    // map to its base to find these two.
    const MessageMapEntry* ok = dialog.FindMessageEntry(WM_COMMAND, BN_CLICKED, IDOK);
    const MessageMapEntry* cancel = dialog.FindMessageEntry(WM_COMMAND, BN_CLICKED, IDCANCEL);
    ASSERT_NE(ok, nullptr);
    ASSERT_NE(cancel, nullptr);
    EXPECT_NE(ok, cancel);
    // No map in the chain handles a click on this button, and the search then ends in null rather
    // than in some catch-all entry.
    EXPECT_EQ(dialog.FindMessageEntry(WM_COMMAND, BN_CLICKED, ids::limitCcwA), nullptr);
}

TEST(MessageMaps, ApplicationRoutesTheHelpCommand)
{
    using namespace framework;
    const MessageMapEntry* help = theApp.FindMessageEntry(WM_COMMAND, 0, ID_HELP);
    ASSERT_NE(help, nullptr);
    // First and last id are equal, so the entry covers this one command and not a range.
    EXPECT_EQ(help->firstId, 0xE146);
    EXPECT_EQ(help->lastId, 0xE146);
    EXPECT_TRUE(theApp.OnCmdMsg(ID_HELP, 0));
}

// "E N D" reaches the program's OnOK through the dialog base's map entry.
TEST_F(Framework, CommandOneReachesTheProgramsOk)
{
    // The low word carries the control id and the high word the notification code, which is the
    // form a click on button 1 arrives in.
    dialog.SendMessage(framework::WM_COMMAND, framework::MAKEWPARAM(1, framework::BN_CLICKED), 0);
    // Ending by OK closes the port, unlike the cancel path, which leaves it open.
    EXPECT_FALSE(controller.backend.deviceOpen);
    EXPECT_EQ(windowOf(dialog)->result(), framework::IDOK);
}

// The framework finds templates, icons and strings only in the module the
// program handed over: another module's template 102 is the one it builds.
TEST(Resources, DialogsComeFromTheModuleTheProgramHandsOver)
{
    using namespace framework;
    // This template reuses number 102 but has a single button with id 1, so the controls found in
    // the dialog tell which module it was built from.
    static constexpr ControlTemplate controls[] = {{ControlKind::Button, 1, "Only", 0, 0, 20, 10, WS_CHILD | WS_VISIBLE}};
    static constexpr DialogTemplate other = {102, false, WS_POPUP | WS_CAPTION, 0, 0, 0, 40, 20, "Other", 8,
                                      "MS Sans Serif", 0, false, DEFAULT_CHARSET, LANG_ENGLISH_US, controls};
    // The address of other is a constant expression only because other has static storage; as a
    // plain local it couldn't be used here.
    static constexpr const DialogTemplate* dialogs[] = {&other};
    const ResourceModule module{dialogs, {}, {}, nullptr};
    {
        ResourceRegistration registration(module);
        Dialog dialog(102, nullptr);
        ASSERT_TRUE(dialog.Create());
        EXPECT_EQ(textOf(dialog, 1), "Only");
        // The program's own template 102 does have a control 110, as the end of the test shows, so
        // its absence here rules that template out.
        EXPECT_EQ(dialog.GetDlgItem(110), nullptr);
        EXPECT_EQ(LoadString(101), "");
        EXPECT_EQ(theApp.LoadIcon(4711), nullptr);
        Dialog about(100, nullptr);
        // With no template DoModal returns -1 at once and no box opens, so no watcher is needed to
        // close one.
        EXPECT_EQ(about.DoModal(), -1) << "the other module has no template 100";
    }
    // With the program's module handed over again, the same number 102 builds the program's
    // dialog, control 110 included.
    ResourceRegistration back(resources::Module());
    Dialog dialog(102, nullptr);
    ASSERT_TRUE(dialog.Create());
    EXPECT_NE(dialog.GetDlgItem(110), nullptr);
}
