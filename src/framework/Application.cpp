#include "Application.h"

#include "Icons.h"

#include <QApplication>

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
    if (current == this) current = nullptr;
}

BOOL Application::InitInstance() { return TRUE; }

int Application::Run()
{
    QApplication::exec();
    return ExitInstance();
}

int Application::ExitInstance() { return 0; }

void Application::EnableControlContainer(void*) {}

BOOL Application::Enable3dControls() { return TRUE; }

HICON Application::LoadIcon(int id) const { return LoadIconResource(id); }

void Application::OnHelp() {}

Application* Application::Current() { return current; }

}  // namespace framework
