// The application base: one object per program, created before the process
// entry runs; the entry calls its InitInstance once.
#pragma once

#include "CommandTarget.h"

namespace framework {

class Dialog;

class Application : public CommandTarget {
public:
    explicit Application(const char* appName = nullptr);
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The program's start-up. False ends the application without a message loop.
    virtual BOOL InitInstance();
    // The message loop, for a program whose InitInstance returns true.
    virtual int Run();
    // The process's exit status.
    virtual int ExitInstance();
    // What --help prints, before the toolkit starts; nullptr for nothing.
    virtual const char* CommandLineHelp() const;
    // The program's own options, read before the toolkit starts (after --help
    // and --version): -1 to go on, else the process's exit status.
    virtual int ParseCommandLine(int argc, char** argv);

    // Stand-ins: both backends always have what these once switched on.
    void EnableControlContainer(void* containerManager = nullptr);
    BOOL Enable3dControls();

    HICON LoadIcon(int id) const;

    // The default Help command: the program names no help file, so it does nothing.
    void OnHelp();

    // The one application object, or nullptr before it is constructed.
    static Application* Current();

    const char* appName;
    Dialog* mainWindow;
};

}  // namespace framework
