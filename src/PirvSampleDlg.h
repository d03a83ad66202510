// The operator's dialog: two axes with their motion buttons, set and current
// values and sensor marks, polled once a second.
#pragma once

#include "framework/Dialog.h"
#include "framework/EditControl.h"
#include "controller/StageController.h"
#include "controller/ValueEntry.h"

#include <string>

// The program's one controller, defined beside the application object.
extern StageController stageController;

class PirvSampleDlg : public framework::Dialog {
public:
    // The dialog drives controller: the program's own, or one a test gives it.
    explicit PirvSampleDlg(StageController& controller = stageController, framework::Dialog* parent = nullptr);
    ~PirvSampleDlg() override;

    framework::EditControl positionReplyBox;
    framework::EditControl sensorReplyBox;
    std::string setValueA;
    std::string setValueB;
    std::string currentValueA;
    std::string currentValueB;
    framework::HICON icon;
    unsigned int timerId;
    int commandInProgress;

    void DoDataExchange(framework::DataExchange& exchange) override;
    framework::BOOL OnInitDialog() override;
    void OnOK() override;

    void OnSysCommand(framework::UINT id, framework::LPARAM param);
    void OnPaint();
    framework::HCURSOR OnQueryDragIcon();
    void OnAbsA();
    void OnRelMinusA();
    void OnRelPlusA();
    void OnAbsB();
    void OnOrgB();
    void OnRelMinusB();
    void OnRelPlusB();
    void OnOrgA();
    void OnTimer(framework::UINT id);

    void ShowValue(int controlId, float value);
    int ReadValue(int controlId, float* value, ValueEntry::Sent sent = ValueEntry::Sent::asTyped);

protected:
    const framework::MessageMap* GetMessageMap() const override;

private:
    // One value button: reads the axis's Set Value and runs move with it.
    void MoveByValue(int controlId, int axis, int (StageController::*move)(int, float));
    // "PirvSample", or "PirvSample - no line" while no line is open.
    void ShowLineState();
    // The tick's two queries and what they show; it stops early when the line
    // is lost or the operator asked to end.
    void Poll();
    // After a wait: the title, then a request to end made during the wait (it
    // stopped the wait) runs, as the command it was, now that nothing of the
    // controller's is in use. Else the keys and clicks made meanwhile reach the
    // dialog; a click runs its command only after a prompt wait, a poll whose
    // queries were each answered at once, as it ran after such a tick before.
    void AfterWait(bool prompt);
    bool askedAgain = false;  // a query of this wait was sent more than once

    StageController& controller;

    static const framework::MessageMapEntry messageEntries[];
    static const framework::MessageMap messageMap;
};
