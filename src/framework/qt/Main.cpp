// The process entry: the toolkit's start-up, then the one application object's
// InitInstance, as the classic framework's entry did it.
#include "framework/Application.h"
#include "framework/Resource.h"
#include "comm/posix/UucpLock.h"

#include <QApplication>
#include <xcb/xcb.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// The command's name, in its messages and as its desktop entry.
constexpr const char* commandName = "pirvsample";

QString versionText(const std::uint16_t (&version)[4])
{
    return QString("%1.%2.%3.%4").arg(version[0]).arg(version[1]).arg(version[2]).arg(version[3]);
}

bool hasArgument(int argc, char* argv[], std::string_view wanted)
{
    for (int i = 1; i < argc; ++i) {
        if (argv[i] != nullptr && wanted == argv[i]) return true;
    }
    return false;
}

bool xDisplayOpens()
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    bool opened = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return opened;
}

// Whether one of the platforms the toolkit will try can start: QT_QPA_PLATFORM
// (a list tried in order, each name perhaps with ":options"), else X, or
// Wayland when the session is one. Without this the toolkit aborts.
bool platformCanStart()
{
    std::string platforms = std::getenv("QT_QPA_PLATFORM") != nullptr ? std::getenv("QT_QPA_PLATFORM") : "";
    if (platforms.empty()) platforms = "xcb";
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    bool waylandSession = (wayland != nullptr && *wayland != '\0') ||
                          (std::getenv("XDG_SESSION_TYPE") != nullptr &&
                           std::strcmp(std::getenv("XDG_SESSION_TYPE"), "wayland") == 0);
    std::string_view rest = platforms;
    while (!rest.empty()) {
        std::string_view name = rest.substr(0, rest.find(';'));
        rest.remove_prefix(name.size() < rest.size() ? name.size() + 1 : rest.size());
        name = name.substr(0, name.find(':'));
        if (name.empty()) continue;
        if (name == "xcb") {
            if (xDisplayOpens()) return true;
        } else if (name.rfind("wayland", 0) == 0) {
            if (waylandSession) return true;
        } else {
            // offscreen, minimal, vnc, a framebuffer: none needs a display server.
            return true;
        }
    }
    return false;
}

// The toolkit's own failures at start-up end the process with status 1 and
// its message, not with an abort.
void startUpMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    if (type == QtFatalMsg) std::_Exit(1);
}

}  // namespace

int main(int argc, char* argv[])
{
    framework::Application* application = framework::Application::Current();
    const framework::VersionResource* version = framework::ModuleVersion();

    if (hasArgument(argc, argv, "--help")) {
        const char* help = application != nullptr ? application->CommandLineHelp() : nullptr;
        std::fputs(help != nullptr ? help : "", stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (hasArgument(argc, argv, "--version")) {
        if (version == nullptr) return 1;
        std::printf("%s %s\n", commandName, versionText(version->fileVersion).toLatin1().constData());
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    if (application != nullptr) {
        if (int status = application->ParseCommandLine(argc, argv); status >= 0) return status;
    }

    if (!platformCanStart()) {
        const char* display = std::getenv("DISPLAY");
        if (display != nullptr && *display != '\0') {
            std::fprintf(stderr, "%s: cannot open display %s\n", commandName, display);
        } else {
            std::fprintf(stderr, "%s: cannot open display (DISPLAY is not set)\n", commandName);
        }
        return 1;
    }

    // Qt sees the program's name alone: the program takes no other arguments, and
    // none may change how it starts. QApplication keeps argc and argv, so both
    // outlive it.
    static std::string programName = argc > 0 && argv[0] != nullptr ? argv[0] : commandName;
    static int qtArgc = 1;
    static char* qtArgv[] = {programName.data(), nullptr};
    QtMessageHandler usual = qInstallMessageHandler(startUpMessage);
    QApplication qtApplication(qtArgc, qtArgv);
    qInstallMessageHandler(usual);
    // QApplication switches to the user's locale; the controller code formats and
    // reads numbers with atof and printf, which must keep '.' as the decimal point.
    std::setlocale(LC_NUMERIC, "C");

    if (const char* name = framework::FindVersionString("InternalName")) {
        QCoreApplication::setApplicationName(QString::fromLatin1(name));
    }
    if (version != nullptr) QCoreApplication::setApplicationVersion(versionText(version->fileVersion));
    QGuiApplication::setDesktopFileName(commandName);

    if (application == nullptr) return 1;
    // A kill, Ctrl+C in the terminal it was started from, or that terminal
    // closing would otherwise leave the line's lock file behind.
    comm::removeUucpLocksOnStopSignals();
    if (!application->InitInstance()) return application->ExitInstance();
    return application->Run();
}
