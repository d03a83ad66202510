// The process entry of a GUI program: the one application object's
// InitInstance, as the classic framework's entry did it.
#include "framework/Application.h"

#include <cstdlib>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    framework::Application* application = framework::Application::Current();
    if (application == nullptr) return 1;
    // The C runtime's split of the command line, as main would have it.
    if (int status = application->ParseCommandLine(__argc, __argv); status >= 0) return status;
    if (!application->InitInstance()) return application->ExitInstance();
    return application->Run();
}
