#include "PirvSample.h"

#include "PirvSampleDlg.h"
#include "resources/ResourceIds.h"
#include "resources/Resources.h"

using namespace framework;

// The program's resources go to the framework first, then come the application
// object and the controller: one source file keeps that order of construction.
static ResourceRegistration resourceModule(resources::Module());
PirvSampleApp theApp;
StageController stageController;

const MessageMapEntry PirvSampleApp::messageEntries[] = {
    CommandRangeEntry(0, ID_HELP, ID_HELP, &Application::OnHelp),
};

const MessageMap PirvSampleApp::messageMap = {&Application::messageMap, PirvSampleApp::messageEntries};

const MessageMap* PirvSampleApp::GetMessageMap() const { return &messageMap; }

PirvSampleApp::PirvSampleApp() : Application(nullptr) {}

PirvSampleApp::~PirvSampleApp() = default;

BOOL PirvSampleApp::InitInstance()
{
    EnableControlContainer(nullptr);
    Enable3dControls();

    PirvSampleDlg dialog(stageController, nullptr);
    mainWindow = &dialog;
    dialog.DoModal();
    mainWindow = nullptr;
    return FALSE;
}

const char* PirvSampleApp::CommandLineHelp() const
{
    return "Usage: pirvsample [--help | --version]\n"
           "The operator dialog for a two-axis (A and B) motorised stage controller on\n"
           "the serial port COM1.\n"
           "\n"
           "  --help     print this text and exit\n"
           "  --version  print the version and exit\n"
           "Any other argument is ignored.\n"
           "\n"
           "COM1 is the device in PIRVSAMPLE_COM1 when set, else /dev/ttyS0; it may\n"
           "also be a port served by ser2net: rfc2217://HOST:PORT or socket://HOST:PORT.\n"
           "\n"
           "The About box is in the dialog's system menu, which opens on Alt+Space, on\n"
           "a right click anywhere on the dialog outside the edits, on Shift+F10 and on\n"
           "the Menu key.\n"
           "\n"
           "Enter ends the program as E N D does, also in a Set Value edit. To type a\n"
           "value and move, click the motion button, or Tab to it and press Space.\n";
}
