// The application object.
#pragma once

#include "framework/Application.h"

class PirvSampleApp : public framework::Application {
public:
    PirvSampleApp();
    ~PirvSampleApp() override;

    framework::BOOL InitInstance() override;
    const char* CommandLineHelp() const override;
    int ParseCommandLine(int argc, char** argv) override;

protected:
    const framework::MessageMap* GetMessageMap() const override;

private:
    static const framework::MessageMapEntry messageEntries[];
    static const framework::MessageMap messageMap;
};

// The program's two globals, constructed in this order before the framework
// starts; the controller is declared with the dialog that drives it.
extern PirvSampleApp theApp;
