// The application's calls that reach the toolkit: its message loop and the
// resources it loads.
#include "framework/Application.h"

#include "Icons.h"
#include "framework/Resource.h"

#include <QApplication>

namespace framework {

int Application::Run()
{
    QApplication::exec();
    return ExitInstance();
}

HICON Application::LoadIcon(int id) const { return qt::LoadIconResource(id); }

std::string LoadString(int id)
{
    const char* text = FindStringResource(id);
    return text != nullptr ? text : "";
}

}  // namespace framework
