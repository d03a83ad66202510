// The process entry of a GUI program: the one application object's
// InitInstance, as the classic framework's entry did it.
#include "framework/Application.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    framework::Application* application = framework::Application::Current();
    if (application == nullptr) return 1;
    if (!application->InitInstance()) return application->ExitInstance();
    return application->Run();
}
