// The serial devices of this machine that could stand for COM1, as `pirvctl
// ports` prints them and the Python module's list_ports() hands them on.
//
// Only the file system is read: no device is opened, so a listing never touches
// a line (opening a tty raises DTR and RTS, which some controllers take as a
// reset) and never waits. Any thread may call it; it keeps no state.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace comm {

struct PortInfo {
    std::string path;    // a name COM1 may be given: "/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_..."
    std::string device;  // the device node path leads to: "/dev/ttyUSB0"; path itself for a node
    int lockPid = 0;     // the process that holds the device's UUCP lock, 0 when none does
    bool mayOpen = false;  // this user may open the device for reading and writing
    std::string owner;     // the device node's owner and group, by name (the number when unnamed)
    std::string group;
    mode_t mode = 0;       // its type and permission bits, as stat gives them
};

// First each /dev/serial/by-id name in name order, then the device nodes
// /dev/ttyUSB*, /dev/ttyACM* and those /dev/ttyS* with a driver and a UART
// behind them (/sys/class/tty/ttySN/device/driver exists and its type is not 0,
// PORT_UNKNOWN), each kind in the order of its numbers. A by-id name whose link
// leads nowhere is left out.
//
// root stands for "/": the listing reads root/dev, root/sys and root/var/lock,
// so a test can point it at a tree of its own. The paths it reports are those
// seen from root ("/dev/ttyUSB0").
std::vector<PortInfo> listPorts(const std::string& root = "");

// "crw-rw----", as ls writes a node's mode.
std::string modeText(mode_t mode);
// The names of a node's owner and group; the number where the system has no name.
std::string ownerName(uid_t uid);
std::string groupName(gid_t gid);

}  // namespace comm
