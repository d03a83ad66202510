/*
 * Creates pseudo terminals and gives a device path a COM1 name through a symbolic link in a fresh
 * temporary directory. Both functions undo their partial work on failure and return a result left
 * at its defaults.
 */
#include "PseudoTerminal.h"

#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

PseudoTerminal openPseudoTerminal()
{
    PseudoTerminal pty;
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return pty;
    char name[128];
    // The slave side can be opened only after grantpt and unlockpt.
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
        ::close(master);
        return pty;
    }
    pty.master = master;
    pty.slavePath = name;
    return pty;
}

Com1Link linkAsCom1(const std::string& target, const std::string& prefix)
{
    const char* base = std::getenv("TMPDIR");
    std::string dirTemplate = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    if (::mkdtemp(dirTemplate.data()) == nullptr) return {};
    // mkdtemp has replaced the X's in place, so dirTemplate now names the real directory.
    std::string link = dirTemplate + "/COM1";
    if (::symlink(target.c_str(), link.c_str()) != 0) {
        ::rmdir(dirTemplate.c_str());
        return {};
    }
    return {dirTemplate, link};
}
