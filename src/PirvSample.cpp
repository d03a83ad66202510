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

    PirvSampleDlg dialog(nullptr);
    mainWindow = &dialog;
    dialog.DoModal();
    mainWindow = nullptr;
    return FALSE;
}

const MessageMap AboutDlg::messageMap = {&Dialog::messageMap, {}};

const MessageMap* AboutDlg::GetMessageMap() const { return &messageMap; }

AboutDlg::AboutDlg() : Dialog(ids::aboutBox, nullptr) {}

AboutDlg::~AboutDlg() = default;

void AboutDlg::DoDataExchange(DataExchange& exchange) { Dialog::DoDataExchange(exchange); }
