#include "PirvSampleDlg.h"

#include "AboutDlg.h"
#include "controller/ValueEntry.h"
#include "framework/Application.h"
#include "framework/DataExchange.h"
#include "framework/Menu.h"
#include "framework/PaintContext.h"
#include "framework/Resource.h"
#include "framework/SystemMetrics.h"
#include "resources/ResourceIds.h"
#include "comm/Win32Api.h"

#include <cstdint>
#include <cstdio>
#include <string>

using namespace framework;

namespace {

struct SensorMark {
    std::int32_t StageController::*flag;
    int button;
};

// In the order a tick sets them.
constexpr SensorMark sensorMarks[] = {
    {&StageController::limitCwA, ids::limitCwA},   {&StageController::limitCcwA, ids::limitCcwA},
    {&StageController::bOriginA, ids::bOriginA},   {&StageController::originA, ids::originA},
    {&StageController::limitCwB, ids::limitCwB},   {&StageController::limitCcwB, ids::limitCcwB},
    {&StageController::bOriginB, ids::bOriginB},   {&StageController::originB, ids::originB},
};

constexpr unsigned pollPeriodMs = 1000;
constexpr unsigned pauseBetweenQueriesMs = 100;

// The title says whether the values shown are live.
constexpr const char* titleWithLine = "PirvSample";
constexpr const char* titleWithoutLine = "PirvSample - no line";

}  // namespace

const MessageMapEntry PirvSampleDlg::messageEntries[] = {
    SysCommandEntry(&PirvSampleDlg::OnSysCommand),
    PaintEntry(&PirvSampleDlg::OnPaint),
    QueryDragIconEntry(&PirvSampleDlg::OnQueryDragIcon),
    ButtonClickedEntry(ids::absA, &PirvSampleDlg::OnAbsA),
    ButtonClickedEntry(ids::relMinusA, &PirvSampleDlg::OnRelMinusA),
    ButtonClickedEntry(ids::relPlusA, &PirvSampleDlg::OnRelPlusA),
    ButtonClickedEntry(ids::absB, &PirvSampleDlg::OnAbsB),
    ButtonClickedEntry(ids::orgB, &PirvSampleDlg::OnOrgB),
    ButtonClickedEntry(ids::relMinusB, &PirvSampleDlg::OnRelMinusB),
    ButtonClickedEntry(ids::relPlusB, &PirvSampleDlg::OnRelPlusB),
    ButtonClickedEntry(ids::orgA, &PirvSampleDlg::OnOrgA),
    TimerEntry(&PirvSampleDlg::OnTimer),
};

const MessageMap PirvSampleDlg::messageMap = {&Dialog::messageMap, PirvSampleDlg::messageEntries};

const MessageMap* PirvSampleDlg::GetMessageMap() const { return &messageMap; }

// timerId and commandInProgress start at 0 so that nothing ever reads them
// unset; OnInitDialog gives them their values when the link opens.
PirvSampleDlg::PirvSampleDlg(StageController& controller, Dialog* parent)
    : Dialog(ids::mainDialog, parent), positionReplyBox(), sensorReplyBox(), setValueA(), setValueB(),
      currentValueA(), currentValueB(), icon(nullptr), timerId(0), commandInProgress(0), controller(controller)
{
    setValueA = "";
    setValueB = "";
    currentValueA = "";
    currentValueB = "";
    Application* application = Application::Current();
    icon = application != nullptr ? application->LoadIcon(ids::mainIcon) : nullptr;
}

PirvSampleDlg::~PirvSampleDlg() { controller.keepAsking = nullptr; }

void PirvSampleDlg::DoDataExchange(DataExchange& exchange)
{
    Dialog::DoDataExchange(exchange);
    exchange.Attach(ids::positionReply, positionReplyBox);
    exchange.Attach(ids::sensorReply, sensorReplyBox);
    exchange.Text(ids::setValueA, setValueA);
    exchange.Text(ids::setValueB, setValueB);
    exchange.Text(ids::currentValueA, currentValueA);
    exchange.Text(ids::currentValueB, currentValueB);
}

BOOL PirvSampleDlg::OnInitDialog()
{
    Dialog::OnInitDialog();

    if (Menu* systemMenu = GetSystemMenu(FALSE)) {
        std::string aboutText = LoadString(ids::aboutMenuText);
        if (!aboutText.empty()) {
            systemMenu->AppendMenu(MF_SEPARATOR);
            systemMenu->AppendMenu(MF_STRING, ids::aboutCommand, aboutText.c_str());
        }
    }

    SetIcon(icon, TRUE);
    SetIcon(icon, FALSE);

    // Before each attempt of a wait, what the operator did meanwhile is handled:
    // the window paints, and a request to end stops the wait (AfterWait).
    controller.keepAsking = [this](int attempt) {
        askedAgain = askedAgain || attempt > 0;
        return PumpWhileBusy() == 0;
    };

    int opened = controller.Open();
    ShowLineState();
    if (opened != StageController::done) {
        // The box keeps its words and adds the cause on a line of its own.
        std::string cause = controller.OpenFailureCause(opened);
        std::fprintf(stderr, "pirvsample: %s\n", StageController::OpenFailureMessage(cause).c_str());
        MessageBox(StageController::OpenFailureMessage(cause, "\n", "").c_str(), "Error", MB_OK | MB_ICONQUESTION);
    }
    commandInProgress = 0;
    // Without a line too: each tick looks for the device (OnTimer).
    timerId = static_cast<unsigned int>(SetTimer(1, pollPeriodMs));
    return opened == StageController::done ? TRUE : FALSE;
}

void PirvSampleDlg::ShowLineState()
{
    const char* title = controller.LineOpen() && !controller.OpenFailed() ? titleWithLine : titleWithoutLine;
    if (GetWindowText() != title) SetWindowText(title);
}

void PirvSampleDlg::AfterWait(bool prompt)
{
    ShowLineState();
    bool runClicks = prompt && !askedAgain;
    askedAgain = false;
    if (int command = FinishBusy(runClicks)) {
        SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(command), BN_CLICKED), 0);
    }
}

void PirvSampleDlg::OnOK()
{
    controller.Close();
    Dialog::OnOK();
}

void PirvSampleDlg::OnTimer(UINT)
{
    if (commandInProgress != 0) return;
    // A line that hung up, or that never opened, is opened by itself, quietly
    // and at most once a tick; until it is there, every display keeps what it
    // showed last. The tick that loses the line makes no attempt.
    if (controller.RetryOpen() != StageController::done) return;
    ShowLineState();
    Poll();
    AfterWait(true);
}

void PirvSampleDlg::Poll()
{
    // Room for the longer prefix and anything the reply buffer can hold.
    char line[sizeof "Position:" + sizeof controller.reply];
    if (controller.QueryPositions() == StageController::done) {
        std::snprintf(line, sizeof line, "Position:%s", controller.reply);
        positionReplyBox.SetWindowText(line);
        ShowValue(ids::currentValueA, controller.positionA);
        ShowValue(ids::currentValueB, controller.positionB);
    }
    if (EndRequest() != 0 || controller.LineLost()) return;
    comm::Sleep(pauseBetweenQueriesMs);

    controller.QuerySensors();
    if (EndRequest() != 0 || controller.LineLost()) return;
    std::snprintf(line, sizeof line, "Sensor:%s", controller.reply);
    sensorReplyBox.SetWindowText(line);
    for (const SensorMark& mark : sensorMarks) {
        CheckRadioButton(mark.button, mark.button, controller.*mark.flag != 0 ? mark.button : 0);
    }
}

void PirvSampleDlg::ShowValue(int controlId, float value)
{
    char text[20];
    double widened = value;
    // Values of 1e19 and more, or -1e18 and less, have more digits than the
    // buffer holds; they are shown in exponent form rather than cut short.
    int length = std::snprintf(text, sizeof text, "%.0f", widened);
    if (length < 0 || length >= static_cast<int>(sizeof text)) std::snprintf(text, sizeof text, "%.6e", widened);
    SetDlgItemText(controlId, text);
}

int PirvSampleDlg::ReadValue(int controlId, float* value, ValueEntry::Sent sent)
{
    char text[20];
    // The whole text is judged: one too long for the buffer is refused, not cut
    // to a number nobody typed. A NUL inside makes the read shorter than the text.
    int length = GetDlgItemTextLength(controlId);
    int n = 0;
    if (length <= static_cast<int>(ValueEntry::maxChars)) {
        n = GetDlgItemText(controlId, text, static_cast<int>(ValueEntry::maxChars) + 1);
    }
    if (n != length || !ValueEntry::Read(text, static_cast<std::size_t>(n), *value, sent)) {
        MessageBox(" Invalid value.", "WARNING", MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    return 1;
}

void PirvSampleDlg::MoveByValue(int controlId, int axis, int (StageController::*move)(int, float))
{
    commandInProgress = 1;
    float value = 0.0f;
    bool negated = move == &StageController::MoveRelativeMinus;
    if (ReadValue(controlId, &value, negated ? ValueEntry::Sent::negated : ValueEntry::Sent::asTyped) == 0) {
        commandInProgress = 0;
        return;
    }
    (controller.*move)(axis, value);
    commandInProgress = 0;
    AfterWait(false);
}

void PirvSampleDlg::OnAbsA() { MoveByValue(ids::setValueA, 1, &StageController::MoveAbsolute); }
void PirvSampleDlg::OnAbsB() { MoveByValue(ids::setValueB, 2, &StageController::MoveAbsolute); }
void PirvSampleDlg::OnRelPlusA() { MoveByValue(ids::setValueA, 1, &StageController::MoveRelativePlus); }
void PirvSampleDlg::OnRelPlusB() { MoveByValue(ids::setValueB, 2, &StageController::MoveRelativePlus); }
void PirvSampleDlg::OnRelMinusA() { MoveByValue(ids::setValueA, 1, &StageController::MoveRelativeMinus); }
void PirvSampleDlg::OnRelMinusB() { MoveByValue(ids::setValueB, 2, &StageController::MoveRelativeMinus); }

void PirvSampleDlg::OnOrgA()
{
    commandInProgress = 1;
    controller.MoveToOrigin(1);
    commandInProgress = 0;
    AfterWait(false);
}

void PirvSampleDlg::OnOrgB()
{
    commandInProgress = 1;
    controller.MoveToOrigin(2);
    commandInProgress = 0;
    AfterWait(false);
}

void PirvSampleDlg::OnSysCommand(UINT id, LPARAM param)
{
    if ((id & 0xFFF0) == ids::aboutCommand) {
        AboutDlg about;
        about.DoModal();
    } else {
        Dialog::OnSysCommand(id, param);
    }
}

void PirvSampleDlg::OnPaint()
{
    if (!IsIconic()) {
        Dialog::OnPaint();
        return;
    }
    PaintContext dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    int cx = GetSystemMetrics(SM_CXICON);
    int cy = GetSystemMetrics(SM_CYICON);
    Rect rect;
    GetClientRect(&rect);
    int width = rect.right - rect.left;
    int height = rect.bottom - rect.top;
    int x = (width - cx + 1) / 2;
    int y = (height - cy + 1) / 2;
    dc.DrawIcon(x, y, icon);
}

HCURSOR PirvSampleDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(icon); }
