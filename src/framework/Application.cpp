/*
 * Keeps a process-wide pointer to the application object, through which dialogs pass on commands
 * they do not handle, and supplies start-up defaults that let a program carry on.
 */
#include "Application.h"

namespace framework {

namespace {
Application* current = nullptr;
}

Application::Application(const char* name) : appName(name), mainWindow(nullptr)
{
    current = this;
}

Application::~Application()
{
    // A later object may have taken the pointer over; its own destructor clears it then.
    if (current == this) current = nullptr;
}

BOOL Application::InitInstance() { return TRUE; }

int Application::ExitInstance() { return 0; }

const char* Application::CommandLineHelp() const { return nullptr; }

int Application::ParseCommandLine(int, char**) { return -1; }

void Application::EnableControlContainer(void*) {}

BOOL Application::Enable3dControls() { return TRUE; }

void Application::OnHelp() {}

Application* Application::Current() { return current; }

}  // namespace framework
