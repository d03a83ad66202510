/*
 * Builds the program's global objects and runs one modal dialog as the whole session.
 * ParseCommandLine stores the chosen port in the global controller, so it has to run before
 * InitInstance for the first open to use it. InitInstance hands that same controller to the
 * dialog, which opens the line while it initialises.
 */
#include "PirvSample.h"

#include "PirvSampleDlg.h"
#include "resources/ResourceIds.h"
#include "resources/Resources.h"
#include "comm/PortNames.h"

#include <cstdio>
#include <cstring>
#include <string>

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
    // The dialog lives in this stack frame, so the pointer is cleared before the dialog is
    // destroyed.
    mainWindow = &dialog;
    dialog.DoModal();
    mainWindow = nullptr;
    return FALSE;
}

// --port PATH|URL, --port=PATH|URL or -p PATH|URL names COM1's device for this
// run, before PIRVSAMPLE_COM1, so that a desktop entry can carry it.
int PirvSampleApp::ParseCommandLine(int argc, char** argv)
{
    // Starts at 1 to skip the program name. A repeated option overwrites the earlier port, so the
    // last one wins.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i] ? argv[i] : "";
        std::string path;
        if (arg == "--port" || arg == "-p") {
            // Advancing i consumes the value, so the loop does not examine it as an option. It is
            // taken whatever it looks like: "-p --help" names the port "--help". With nothing
            // after the option, path stays empty and is refused below.
            path = i + 1 < argc && argv[i + 1] ? argv[++i] : "";
        } else if (arg.rfind("--port=", 0) == 0) {
            // The prefix is 7 characters long, so "--port=/dev/ttyS1" leaves "/dev/ttyS1" and a
            // bare "--port=" leaves an empty path.
            path = arg.substr(7);
        } else {
            continue;
        }
        if (path.empty()) {
            std::fprintf(stderr, "pirvsample: --port needs PATH or URL\n");
            return 2;
        }
        stageController.portName = path;
    }
    // Also reached without a port option, and then portName keeps the value it had.
    return -1;
}

const char* PirvSampleApp::CommandLineHelp() const
{
    // The adjacent literals join into one static string, which the caller must not free.
    return "Usage: pirvsample [--port PATH|URL] [--help | --version]\n"
           "The operator dialog for a two-axis (A and B) motorised stage controller on\n"
           "the serial port COM1.\n"
           "\n"
           "  -p, --port PATH|URL  the device of COM1 for this run, before PIRVSAMPLE_COM1\n"
           "  --help               print this text and exit\n"
           "  --version            print the version and exit\n"
           "Any other argument is ignored.\n"
           "\n"
           "COM1 is the device --port names, else the one in PIRVSAMPLE_COM1 when set,\n"
           "else /dev/ttyS0; it may also be a port served by ser2net:\n"
           "rfc2217://HOST:PORT or socket://HOST:PORT, and either through TLS with ?tls\n"
           "and its options (ca=FILE, cert=FILE, key=FILE, name=TEXT; see the manual page).\n"
           "\n"
           "The About box is in the dialog's system menu, which opens on Alt+Space, on\n"
           "a right click anywhere on the dialog outside the edits, on Shift+F10 and on\n"
           "the Menu key.\n"
           "\n"
           "Enter ends the program as E N D does, also in a Set Value edit; on a push\n"
           "button that has the focus, Enter presses that button. To type a value and\n"
           "move, click the motion button, or Tab to it and press Space or Enter.\n"
           "Nothing in this program stops a moving stage: the controller has no stop.\n";
}
