// The application object and the About box.
#pragma once

#include "controller/StageController.h"
#include "framework/Application.h"
#include "framework/Dialog.h"

class PirvSampleApp : public framework::Application {
public:
    PirvSampleApp();
    ~PirvSampleApp() override;

    framework::BOOL InitInstance() override;
    const char* CommandLineHelp() const override;

protected:
    const framework::MessageMap* GetMessageMap() const override;

private:
    static const framework::MessageMapEntry messageEntries[];
    static const framework::MessageMap messageMap;
};

class AboutDlg : public framework::Dialog {
public:
    AboutDlg();
    ~AboutDlg() override;

    void DoDataExchange(framework::DataExchange& exchange) override;

protected:
    const framework::MessageMap* GetMessageMap() const override;

private:
    static const framework::MessageMap messageMap;
};

// The program's two globals, constructed in this order before the framework starts.
extern PirvSampleApp theApp;
extern StageController stageController;
