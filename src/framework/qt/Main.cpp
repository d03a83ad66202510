// The process entry: the toolkit's start-up, then the one application object's
// InitInstance, as the classic framework's entry did it.
#include "framework/Application.h"
#include "framework/Resource.h"

#include <QApplication>
#include <clocale>
#include <string>

namespace {

QString versionText(const std::uint16_t (&version)[4])
{
    return QString("%1.%2.%3.%4").arg(version[0]).arg(version[1]).arg(version[2]).arg(version[3]);
}

}  // namespace

int main(int argc, char* argv[])
{
    // Qt sees the program's name alone: the program takes no arguments, and none
    // may change how it starts. QApplication keeps argc and argv, so both outlive it.
    static std::string programName = argc > 0 && argv[0] != nullptr ? argv[0] : "pirvsample";
    static int qtArgc = 1;
    static char* qtArgv[] = {programName.data(), nullptr};
    QApplication qtApplication(qtArgc, qtArgv);
    // QApplication switches to the user's locale; the controller code formats and
    // reads numbers with atof and printf, which must keep '.' as the decimal point.
    std::setlocale(LC_NUMERIC, "C");

    if (const framework::VersionResource* version = framework::ModuleVersion()) {
        QCoreApplication::setApplicationVersion(versionText(version->fileVersion));
    }
    if (const char* name = framework::FindVersionString("InternalName")) {
        QCoreApplication::setApplicationName(QString::fromLatin1(name));
    }
    QGuiApplication::setDesktopFileName("pirvsample");

    framework::Application* application = framework::Application::Current();
    if (application == nullptr) return 1;
    if (!application->InitInstance()) return application->ExitInstance();
    return application->Run();
}
