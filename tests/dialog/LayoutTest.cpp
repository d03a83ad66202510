// The dialogs as built from their templates: every control's kind, id,
// text, place and behaviour flags, held against the operator interface's tables.
#include "DialogIds.h"
#include "PirvVersion.h"
#include "FakeController.h"
#include "AboutDlg.h"
#include "PirvSampleDlg.h"
#include "framework/DialogUnits.h"
#include "framework/qt/QtFont.h"

#include <QApplication>
#include <QDialog>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QtTest/QTest>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Two pairs of kinds share a toolkit class, so kindMismatch separates them by state: DefaultButton
// from Button by isDefault(), and Icon from Label by whether the label holds a pixmap.
enum class Kind { DefaultButton, Button, Label, Icon, Edit, Radio };

// Bits of Row::flags. A missing bit is checked as well as a set one: a row without tabStop must
// refuse focus by Tab, and a row without disabled must be enabled. readOnly and center are looked
// at for edits only.
enum Flag : unsigned {
    tabStop = 1,
    disabled = 2,
    readOnly = 4,
    right = 8,
    center = 16,
};

// One expected control. The place and size are in dialog units, which expectControls converts with
// the dialog's own base units, so the tables hold no pixel values. An id of -1 marks a control
// that is not looked up by id.
struct Row {
    Kind kind;
    int id;
    const char* text;
    int x, y, w, h;
    unsigned flags;
};

// The order of the rows is part of the expectation: row i is held against the i-th child of the
// window. The edits are expected empty because the comparison follows directly on Create(), before
// any value is set.
constexpr Row mainDialogRows[] = {
    {Kind::DefaultButton, 1, "E N D", 283, 85, 50, 14, tabStop},
    {Kind::Label, -1, "Axis A", 10, 28, 20, 8, 0},
    {Kind::Label, -1, "Current Value", 40, 5, 45, 8, 0},
    {Kind::Label, -1, "Axis B", 10, 60, 19, 8, 0},
    {Kind::Label, -1, "Set Value", 94, 5, 30, 8, 0},
    {Kind::Label, -1, "Movement", 164, 5, 45, 8, 0},
    {Kind::Label, -1, "Sensor", 268, 5, 45, 8, 0},
    {Kind::Button, ids::orgA, "ORG", 136, 23, 24, 13, tabStop},
    {Kind::Button, ids::orgB, "ORG", 136, 55, 24, 13, tabStop},
    {Kind::Button, ids::absA, "ABS", 166, 23, 24, 13, tabStop},
    {Kind::Button, ids::absB, "ABS", 166, 55, 24, 13, tabStop},
    {Kind::Button, ids::relPlusA, "REL +", 195, 15, 24, 10, tabStop},
    {Kind::Button, ids::relPlusB, "REL +", 195, 50, 24, 10, tabStop},
    {Kind::Button, ids::relMinusA, "REL -", 195, 30, 24, 10, tabStop},
    {Kind::Button, ids::relMinusB, "REL -", 195, 65, 24, 10, tabStop},
    {Kind::Edit, ids::setValueA, "", 89, 23, 36, 11, tabStop | right},
    {Kind::Edit, ids::currentValueA, "", 45, 23, 36, 11, disabled | readOnly | right},
    {Kind::Edit, ids::setValueB, "", 89, 55, 36, 11, tabStop | right},
    {Kind::Edit, ids::currentValueB, "", 45, 55, 36, 11, disabled | readOnly | right},
    {Kind::Radio, ids::limitCcwA, "LIMIT CCW", 278, 25, 45, 11, 0},
    {Kind::Radio, ids::limitCwA, "LIMIT CW", 278, 15, 45, 11, 0},
    {Kind::Radio, ids::originA, "ORIGIN", 228, 25, 45, 11, 0},
    {Kind::Radio, ids::bOriginA, "B-ORIGIN", 228, 15, 45, 11, 0},
    {Kind::Radio, ids::limitCcwB, "LIMIT CCW", 278, 60, 45, 11, 0},
    {Kind::Radio, ids::limitCwB, "LIMIT CW", 278, 51, 45, 11, 0},
    {Kind::Radio, ids::originB, "ORIGIN", 228, 60, 45, 11, 0},
    {Kind::Radio, ids::bOriginB, "B-ORIGIN", 228, 51, 45, 11, 0},
    {Kind::Label, -1, "Axis", 10, 5, 25, 8, 0},
    {Kind::Edit, ids::positionReply, "", 25, 85, 120, 11, readOnly | center},
    {Kind::Edit, ids::sensorReply, "", 190, 85, 60, 11, readOnly | center},
};

// The version text is joined from adjacent literals at compile time, so PIRV_VERSION_SHORT has to
// be a string literal. The icon's 20 by 20 is not used as its size; expectControls puts 32 by 32
// pixels in its place.
constexpr Row aboutBoxRows[] = {
    {Kind::Icon, -1, "", 11, 17, 20, 20, 0},
    {Kind::Label, -1, "PirvSample Version " PIRV_VERSION_SHORT, 40, 10, 119, 8, 0},
    {Kind::Label, -1, "Stage controller operator program", 40, 25, 119, 8, 0},
    {Kind::DefaultButton, 1, "OK", 178, 7, 50, 14, tabStop},
};

// Returns an empty string on a match and otherwise the class found, so that a failed comparison
// with "" prints what the widget really is. The widget must not be null, since a mismatch reads
// its meta object.
std::string kindMismatch(Kind kind, QWidget* widget)
{
    auto* button = qobject_cast<QPushButton*>(widget);
    auto* label = qobject_cast<QLabel*>(widget);
    bool ok = false;
    switch (kind) {
    case Kind::DefaultButton: ok = button != nullptr && button->isDefault(); break;
    case Kind::Button: ok = button != nullptr && !button->isDefault(); break;
    case Kind::Label: ok = label != nullptr && label->pixmap().isNull(); break;
    case Kind::Icon: ok = label != nullptr && !label->pixmap().isNull(); break;
    case Kind::Edit: ok = qobject_cast<QLineEdit*>(widget) != nullptr; break;
    case Kind::Radio: ok = qobject_cast<QRadioButton*>(widget) != nullptr; break;
    }
    return ok ? "" : std::string("wrong kind: ") + widget->metaObject()->className();
}

QString widgetText(QWidget* widget)
{
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
    // QAbstractButton is the common base of push buttons and radio buttons, so this one cast
    // serves both.
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
    return {};
}

// The dialog must have been created already, as its window is used without a null check. Failed
// EXPECTs let the loop go on, so one run reports every differing control.
void expectControls(framework::Dialog& dialog, std::span<const Row> rows)
{
    // Direct children only, so that widgets a control makes inside itself are not counted. The
    // list follows the order of creation as long as no child is raised or lowered.
    QList<QWidget*> widgets = windowOf(dialog)->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // The counts must agree before the loop, which uses the row number as index into the widgets.
    // A failed ASSERT leaves this helper only, not the test that called it.
    ASSERT_EQ(widgets.size(), static_cast<qsizetype>(rows.size()));
    framework::DialogBaseUnits units = dialog.GetBaseUnits();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        QWidget* widget = widgets[static_cast<qsizetype>(i)];
        SCOPED_TRACE(testing::Message() << "control " << i + 1 << " (id " << row.id << ", \"" << row.text << "\")");
        EXPECT_EQ(kindMismatch(row.kind, widget), "");
        if (row.id != -1) {
            // Kind and text cannot tell the two ORG buttons apart, for example; looking up the id
            // shows that it leads to the very widget standing at this row.
            EXPECT_EQ(itemOf(dialog, row.id), widget);
        }
        if (row.kind != Kind::Icon) {
            EXPECT_EQ(widgetText(widget).toStdString(), row.text);
        }
        // An icon static takes its icon's size at the template's place.
        QRect expected = framework::qt::ToQRect(framework::DialogUnitsToPixels(row.x, row.y, row.w, row.h, units));
        if (row.kind == Kind::Icon) expected.setSize(QSize(32, 32));
        EXPECT_EQ(widget->geometry(), expected);
        // Only the Tab bit is compared, so a control without a tab stop may still take the focus
        // by a click.
        EXPECT_EQ((widget->focusPolicy() & Qt::TabFocus) != 0, (row.flags & tabStop) != 0);
        EXPECT_EQ(widget->isEnabled(), (row.flags & disabled) == 0);
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            EXPECT_EQ(edit->isReadOnly(), (row.flags & readOnly) != 0);
            // alignment() also carries the vertical bits, which would spoil a comparison with a
            // purely horizontal value.
            Qt::Alignment horizontal = edit->alignment() & Qt::AlignHorizontal_Mask;
            // Each edit row carries either right or center, so an edit that is not centred is
            // expected at the right.
            EXPECT_EQ(horizontal, (row.flags & center) != 0 ? Qt::AlignHCenter : Qt::AlignRight);
            EXPECT_TRUE(edit->hasFrame());
        }
    }
}

}  // namespace

TEST(Layout, MainDialogHasEveryControlOfTemplate102InOrder)
{
    // The controller is declared first so that it is destroyed last: the dialog is constructed
    // with its stage.
    FakeController controller;
    PirvSampleDlg dialog(controller.stage);
    ASSERT_TRUE(dialog.Create());
    expectControls(dialog, mainDialogRows);
}

TEST(Layout, AboutBoxHasEveryControlOfTemplate100InOrder)
{
    AboutDlg about;
    ASSERT_TRUE(about.Create());
    expectControls(about, aboutBoxRows);
}

// What a template fixes for the whole window: w and h are in dialog units, pixelSize is in pixels,
// and family is the face the font resolves to, not the one asked for.
struct DialogFrame {
    int templateId;
    const char* caption;
    int w, h;
    const char* family;
    int pixelSize;
};

// The test library finds this by argument-dependent lookup, so it has to stay in the namespace of
// DialogFrame. Without it a failure would print the struct's raw bytes.
void PrintTo(const DialogFrame& frame, std::ostream* out) { *out << frame.templateId; }

class DialogFrameTest : public testing::TestWithParam<DialogFrame> {};

// The client area is exactly the template's size in units of the template's
// font, the face resolved to its metric twin and the size taken at 96 dpi.
TEST_P(DialogFrameTest, ClientAreaIsTheTemplateSizeInItsFontsUnits)
{
    const DialogFrame& frame = GetParam();
    FakeController controller;
    std::unique_ptr<framework::Dialog> dialog;
    // Every id other than mainDialog gets the about box, so a further template needs a branch here
    // besides its row below.
    if (frame.templateId == ids::mainDialog) dialog = std::make_unique<PirvSampleDlg>(controller.stage);
    else dialog = std::make_unique<AboutDlg>();
    ASSERT_TRUE(dialog->Create());
    QDialog* window = windowOf(*dialog);
    EXPECT_EQ(window->windowTitle().toStdString(), frame.caption);
    // QFontInfo tells which font was actually matched on this machine, where font() alone repeats
    // the request. The expected families must therefore be installed.
    EXPECT_EQ(QFontInfo(window->font()).family().toStdString(), frame.family);
    // pixelSize() is -1 for a font sized in points, so this also holds the dialog to a size set in
    // pixels.
    EXPECT_EQ(window->font().pixelSize(), frame.pixelSize);

    framework::DialogBaseUnits units = dialog->GetBaseUnits();
    QFontMetrics metrics(window->font());
    int letters = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The horizontal unit is the average width of the 52 letters, rounded to the nearest pixel by
    // adding half the divisor: a total of 370 gives 396 / 52 = 7, and 390 gives 416 / 52 = 8.
    EXPECT_EQ(units.x, (letters + 26) / 52);
    EXPECT_EQ(units.y, metrics.height());
    // A horizontal dialog unit is a quarter of units.x and a vertical one an eighth of units.y.
    // With base units of 8 by 16, for example, 344 by 107 becomes 688 by 214 pixels.
    EXPECT_EQ(window->size(), QSize(framework::MulDiv(frame.w, units.x, 4), framework::MulDiv(frame.h, units.y, 8)));
    // Fixed size, no minimize or maximize box.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_FALSE(window->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(window->windowFlags() & Qt::WindowSystemMenuHint);
}

INSTANTIATE_TEST_SUITE_P(Templates, DialogFrameTest,
                         testing::Values(DialogFrame{ids::mainDialog, "PirvSample", 344, 107, "Liberation Serif", 16},
                                         DialogFrame{ids::aboutBox, "About PirvSample", 235, 55, "Liberation Sans", 11}),
                         [](const testing::TestParamInfo<DialogFrame>& info) {
                             // A parameterised test's name may hold only letters, digits and
                             // underscores, and must be unique within the suite; the template id
                             // gives both.
                             return "Template" + std::to_string(info.param.templateId);
                         });

// A text wider than its control is drawn narrower; one that fits keeps the
// dialog's font as it is.
TEST(Layout, TextsFitTheirControls)
{
    FakeController controller;
    PirvSampleDlg dialog(controller.stage);
    ASSERT_TRUE(dialog.Create());
    // These texts arrive after Create(), so the test covers the fitting of a text set later as
    // well as of those that come from the template.
    dialog.SetDlgItemText(ids::sensorReply, "Sensor:10101010101");
    dialog.SetDlgItemText(ids::currentValueA, "-1.000000e+19");
    for (QWidget* widget : windowOf(dialog)->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        QString text = widgetText(widget);
        if (text.isEmpty()) continue;
        SCOPED_TRACE(text.toStdString());
        int room = widget->width();
        if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
            // A radio button draws its indicator and a gap inside its own width, and the text gets
            // the rest: a width of 90 with an indicator of 16 and a gap of 4 leaves 70.
            room -= radio->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) +
                    radio->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing);
        }
        // Measured in the widget's own font, since the narrowing shows there and not in the
        // dialog's font.
        EXPECT_LE(QFontMetrics(widget->font()).horizontalAdvance(text), room);
    }
    auto* end = itemOf(dialog, framework::IDOK);
    EXPECT_EQ(end->font().stretch(), windowOf(dialog)->font().stretch());
}

namespace {

// Contrast as the accessibility guidelines (WCAG 2) define it, from relative
// luminance: 1 for equal colours, 21 for black on white.
double contrast(const QColor& a, const QColor& b)
{
    auto luminance = [](const QColor& colour) {
        // Undoes the sRGB transfer curve, which is a straight line near black and a power curve
        // above it. The weights below apply to linear light only.
        auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        QColor rgb = colour.toRgb();
        return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
    };
    double la = luminance(a), lb = luminance(b);
    // Taking the larger luminance on top makes the order of the arguments irrelevant. The 0.05
    // keeps black from dividing by zero and sets the upper end: 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colours of one simulated desktop. The face alone decides whether they are applied, so a face
// written as 0x000000 would leave the toolkit's palette in place.
struct Desktop {
    const char* name;
    QRgb face, text, disabledText;  // 0 for the toolkit's own palette
};

void PrintTo(const Desktop& desktop, std::ostream* out) { *out << desktop.name; }

class DisabledText : public testing::TestWithParam<Desktop> {};

}  // namespace

// The Current Value edits stay disabled, drawn on the dialog's face as the
// classic look draws them, in a text the operator can read: 4.5 to 1 at least,
// on a light desktop and a dark one.
TEST_P(DisabledText, CurrentValuesAreReadableOnTheDialogsFace)
{
    // The palette belongs to the whole application and would carry over into later tests, so it is
    // kept here to be put back at the end.
    QPalette before = QApplication::palette();
    if (GetParam().face != 0) {
        QPalette palette = before;
        for (QPalette::ColorRole role : {QPalette::Window, QPalette::Button, QPalette::Base}) {
            palette.setColor(role, QColor(GetParam().face));
        }
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
            palette.setColor(role, QColor(GetParam().text));
            // This has to follow the line above, which sets the role for every colour group and
            // would overwrite the disabled colour.
            palette.setColor(QPalette::Disabled, role, QColor(GetParam().disabledText));
        }
        QApplication::setPalette(palette);
    }
    {
        // The dialog is made only after the palette is set, so that it meets the desktop's colours
        // from the start, and the block ends its life before the old palette returns.
        FakeController controller;
        PirvSampleDlg dialog(controller.stage);
        ASSERT_TRUE(dialog.Create());
        // Shown, as the operator sees it: showing polishes the window again.
        windowOf(dialog)->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(windowOf(dialog)));
        for (int id : {ids::currentValueA, ids::currentValueB}) {
            QLineEdit* edit = editOf(dialog, id);
            ASSERT_FALSE(edit->isEnabled());
            const QPalette& palette = edit->palette();
            QColor face = windowOf(dialog)->palette().color(QPalette::Active, QPalette::Window);
            EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Base), face) << id;
            EXPECT_GE(contrast(palette.color(QPalette::Disabled, QPalette::Text), face), 4.5) << id;
            // And drawn so: the strokes of a shown value stand out as much.
            edit->setText("1500");
            QImage shot = edit->grab().toImage();
            double strongest = 0;
            for (int y = 0; y < shot.height(); ++y) {
                // Antialiasing blends the edges of the strokes into the face, so the strongest
                // pixel is taken; an average would be pulled down by the background.
                for (int x = 0; x < shot.width(); ++x) strongest = std::max(strongest, contrast(shot.pixelColor(x, y), face));
            }
            EXPECT_GE(strongest, 4.5) << id;
        }
    }
    QApplication::setPalette(before);
}

// None of the given disabled texts reaches 4.5 on its face: the pale grey has about 1.6, the dim
// grey 1.5 and the one on mid grey 1.2, so the dialog must choose another. On mid grey black gives
// about 5.3 but white only 3.9, so a light text would not do there.
INSTANTIATE_TEST_SUITE_P(Desktops, DisabledText,
                         testing::Values(Desktop{"ToolkitsOwn", 0, 0, 0},
                                         Desktop{"LightWithPaleGrey", 0xEFEFEF, 0x000000, 0xBEBEBE},
                                         Desktop{"DarkWithDimGrey", 0x353535, 0xFFFFFF, 0x505050},
                                         Desktop{"MidGrey", 0x808080, 0x000000, 0x909090}),
                         [](const testing::TestParamInfo<Desktop>& info) { return std::string(info.param.name); });
