// Tab order, and the keys and window controls that end the dialog: Enter (with
// the port closed, as "E N D" does) and the cancel path (port left open).
#include "DialogIds.h"
#include "FakeController.h"
#include "ModalWatcher.h"
#include "PirvSampleDlg.h"

#include <QDialog>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using framework::IDCANCEL;
using framework::IDOK;

TEST(Keyboard, TabVisitsTheTabStopsInTemplateOrderAndWraps)
{
    FakeController controller;
    PirvSampleDlg dialog(controller.stage);
    std::vector<int> forward, backward;
    runModal(dialog, [&] {
        QDialog* window = windowOf(dialog);
        for (int i = 0; i < 12; ++i) {
            forward.push_back(idOf(dialog, window->focusWidget()));
            QTest::keyClick(window->focusWidget(), Qt::Key_Tab);
        }
        for (int i = 0; i < 2; ++i) {
            QTest::keyClick(window->focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            backward.push_back(idOf(dialog, window->focusWidget()));
        }
        dialog.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(forward, (std::vector<int>{IDOK, ids::orgA, ids::orgB, ids::absA, ids::absB, ids::relPlusA, ids::relPlusB,
                                         ids::relMinusA, ids::relMinusB, ids::setValueA, ids::setValueB, IDOK}));
    // The twelfth Tab left the focus on ORG of axis A: back to "E N D", then round to Set Value B.
    EXPECT_EQ(backward, (std::vector<int>{IDOK, ids::setValueB}));
}

struct Ending {
    const char* name;
    void (*act)(PirvSampleDlg& dialog);
    int result;
    bool portClosed;
    const char* setValueA;  // as exchanged out of the edits, or left alone
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

void typeThenPress(PirvSampleDlg& dialog, int editId, Qt::Key key)
{
    QWidget* edit = itemOf(dialog, editId);
    edit->setFocus();
    QTest::keyClicks(edit, "12");
    QTest::keyClick(edit, key);
}

const Ending endings[] = {
    {"EnterInSetValueA", [](PirvSampleDlg& d) { typeThenPress(d, ids::setValueA, Qt::Key_Return); }, IDOK, true, "12"},
    {"KeypadEnterInSetValueB", [](PirvSampleDlg& d) { typeThenPress(d, ids::setValueB, Qt::Key_Enter); }, IDOK, true, ""},
    {"EnterOnASensorButton",
     [](PirvSampleDlg& d) {
         QWidget* radio = itemOf(d, ids::limitCcwB);
         radio->setFocus();
         QTest::keyClick(radio, Qt::Key_Return);
     },
     IDOK, true, ""},
    {"ClickOnEnd", [](PirvSampleDlg& d) { click(d, IDOK); }, IDOK, true, ""},
    {"EscapeInSetValueA", [](PirvSampleDlg& d) { typeThenPress(d, ids::setValueA, Qt::Key_Escape); }, IDCANCEL, false, ""},
    {"CloseBox", [](PirvSampleDlg& d) { windowOf(d)->close(); }, IDCANCEL, false, ""},
    {"SystemMenuClose", [](PirvSampleDlg& d) { d.SendMessage(framework::WM_SYSCOMMAND, framework::SC_CLOSE, 0); },
     IDCANCEL, false, ""},
};

class KeyboardEnding : public testing::TestWithParam<Ending> {};

TEST_P(KeyboardEnding, EndsTheDialogAsTheOperatorExpects)
{
    const Ending& ending = GetParam();
    FakeController controller;
    PirvSampleDlg dialog(controller.stage);
    long long result = runModal(dialog, [&] { ending.act(dialog); });
    EXPECT_EQ(result, ending.result);
    EXPECT_EQ(controller.stage.port == nullptr, ending.portClosed);
    EXPECT_EQ(controller.backend.deviceOpen, !ending.portClosed);
    EXPECT_EQ(dialog.setValueA, ending.setValueA);
    EXPECT_EQ(windowOf(dialog), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyboardEnding, testing::ValuesIn(endings),
                         [](const testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

// A push button with the focus takes Enter itself; once the focus has moved on
// to an edit, Enter is "E N D" again.
TEST(Keyboard, EnterClicksAFocusedPushButtonAndEndsFromAnEditAfterwards)
{
    FakeController controller;
    PirvSampleDlg dialog(controller.stage);
    std::size_t originsBeforeEnd = 0;
    int stillRunning = 0;
    long long result = runModal(dialog, [&] {
        QWidget* orgA = itemOf(dialog, ids::orgA);
        orgA->setFocus();
        QTest::keyClick(orgA, Qt::Key_Return);
        stillRunning = windowOf(dialog) != nullptr && windowOf(dialog)->isVisible();
        originsBeforeEnd = controller.count("H:A");
        QWidget* setValueB = itemOf(dialog, ids::setValueB);
        setValueB->setFocus();
        QTest::keyClick(setValueB, Qt::Key_Return);
    });
    EXPECT_EQ(originsBeforeEnd, 1u);
    EXPECT_TRUE(stillRunning);
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(controller.count("H:A"), 1u);
    EXPECT_EQ(controller.stage.port, nullptr);
}
