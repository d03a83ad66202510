// The list of serial devices that could be COM1: on a tree of fake nodes and
// links, where every rule is seen, and on this machine's own /dev.
#include "comm/PortList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A directory that stands for "/": files made in it, removed with it.
class FakeRoot {
public:
    FakeRoot()
    {
        char pattern[] = "/tmp/pirv-ports-XXXXXX";
        root_ = ::mkdtemp(pattern) ? pattern : "";
        // An unprivileged user must see into it.
        ::chmod(root_.c_str(), 0755);
    }
    ~FakeRoot()
    {
        std::error_code ignored;
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }
    const std::string& path() const { return root_; }

    void file(const std::string& path, const std::string& text = "", mode_t mode = 0660)
    {
        directories(path);
        std::ofstream(root_ + path) << text;
        ::chmod((root_ + path).c_str(), mode);
    }
    void link(const std::string& path, const std::string& target)
    {
        directories(path);
        ASSERT_EQ(::symlink(target.c_str(), (root_ + path).c_str()), 0) << path;
    }
    // A ttyS slot as the 8250 driver leaves it in sysfs.
    void serialSlot(const std::string& name, bool driver, int type)
    {
        file("/dev/" + name);
        std::string sys = "/sys/class/tty/" + name;
        file(sys + "/type", std::to_string(type) + "\n", 0444);
        // In sysfs device and driver are links; a directory stands for them here.
        if (driver) file(sys + "/device/driver/bind");
    }

private:
    void directories(const std::string& path)
    {
        for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
            ::mkdir((root_ + path.substr(0, at)).c_str(), 0755);
        }
    }
    std::string root_;
};

std::vector<std::string> pathsAndDevices(const std::vector<comm::PortInfo>& ports)
{
    std::vector<std::string> lines;
    for (const comm::PortInfo& port : ports) lines.push_back(port.path + " " + port.device);
    return lines;
}

TEST(PortList, ListsByIdNamesThenTheNodesOfEachKindInNumberOrder)
{
    FakeRoot root;
    ASSERT_FALSE(root.path().empty());
    for (const char* node : {"ttyUSB10", "ttyUSB2", "ttyUSB0", "ttyACM0", "tty0", "ttyUSBx", "ttyprintk", "console"})
        root.file(std::string("/dev/") + node);
    root.serialSlot("ttyS0", true, 4);   // a 16550A found by the driver
    root.serialSlot("ttyS1", true, 0);   // a slot reserved, nothing behind it
    root.serialSlot("ttyS2", false, 4);  // no driver bound
    root.serialSlot("ttyS10", true, 4);
    root.link("/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0", "../../ttyUSB0");
    root.link("/dev/serial/by-id/usb-Acme_CDC-if00", "/dev/ttyACM0");  // absolute, inside the root
    root.link("/dev/serial/by-id/usb-Gone-if00", "../../ttyUSB9");     // leads nowhere
    root.link("/dev/serial/by-id/usb-Loop-if00", "usb-Loop-if00");     // never ends

    std::vector<std::string> expected = {
        "/dev/serial/by-id/usb-Acme_CDC-if00 /dev/ttyACM0",
        "/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0 /dev/ttyUSB0",
        "/dev/ttyUSB0 /dev/ttyUSB0",
        "/dev/ttyUSB2 /dev/ttyUSB2",
        "/dev/ttyUSB10 /dev/ttyUSB10",
        "/dev/ttyACM0 /dev/ttyACM0",
        "/dev/ttyS0 /dev/ttyS0",
        "/dev/ttyS10 /dev/ttyS10",
    };
    EXPECT_EQ(pathsAndDevices(comm::listPorts(root.path())), expected);
}

TEST(PortList, SaysWhoOwnsANodeAndWhetherThisUserMayOpenIt)
{
    FakeRoot root;
    root.file("/dev/ttyUSB0", "", 0666);
    root.file("/dev/ttyUSB1", "", 0600);
    // Opening takes reading and writing: either alone is not enough.
    root.file("/dev/ttyUSB2", "", 0644);
    root.file("/dev/ttyUSB3", "", 0622);
    root.link("/dev/serial/by-id/usb-X", "../../ttyUSB1");

    // As an unprivileged user: root may open anything.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        std::string said;
        for (const comm::PortInfo& port : comm::listPorts(root.path()))
            said += port.path + " " + (port.mayOpen ? "yes" : "no") + "\n";
        ssize_t written = ::write(pipeEnds[1], said.data(), said.size());
        ::_exit(written == static_cast<ssize_t>(said.size()) ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(said, "/dev/serial/by-id/usb-X no\n/dev/ttyUSB0 yes\n/dev/ttyUSB1 no\n/dev/ttyUSB2 no\n/dev/ttyUSB3 no\n");

    std::vector<comm::PortInfo> ports = comm::listPorts(root.path());
    ASSERT_EQ(ports.size(), 5u);
    // The by-id name tells of the node it leads to, not of the link.
    EXPECT_EQ(comm::modeText(ports[0].mode), "-rw-------");
    EXPECT_EQ(comm::modeText(ports[1].mode), "-rw-rw-rw-");
    EXPECT_EQ(ports[1].owner, comm::ownerName(::geteuid()));
    EXPECT_EQ(ports[1].group, comm::groupName(::getegid()));
    EXPECT_EQ(ports[1].lockPid, 0);
}

// A lock in the tree's var/lock, as ser2net writes it, names its holder while
// that process lives; a by-id name shows its device's lock.
TEST(PortList, TellsWhichProcessHoldsTheLock)
{
    FakeRoot root;
    root.file("/dev/ttyUSB0");
    root.file("/dev/ttyUSB1");
    root.file("/dev/ttyACM0");
    root.link("/dev/serial/by-id/usb-X", "../../ttyUSB0");
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
    root.file("/var/lock/LCK..ttyUSB0", text, 0644);
    // A process that has ended: its lock is stale.
    pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(gone));
    root.file("/var/lock/LCK..ttyUSB1", text, 0644);

    std::vector<std::string> holders;
    for (const comm::PortInfo& port : comm::listPorts(root.path()))
        holders.push_back(port.path + " " + std::to_string(port.lockPid));
    const std::string self = std::to_string(::getpid());
    EXPECT_EQ(holders, (std::vector<std::string>{"/dev/serial/by-id/usb-X " + self, "/dev/ttyUSB0 " + self,
                                                 "/dev/ttyUSB1 0", "/dev/ttyACM0 0"}));
}

TEST(PortList, NamesAndModesAsLsWritesThem)
{
    EXPECT_EQ(comm::modeText(S_IFCHR | 0660), "crw-rw----");
    EXPECT_EQ(comm::modeText(S_IFCHR | 0600), "crw-------");
    EXPECT_EQ(comm::ownerName(0), "root");
    EXPECT_EQ(comm::groupName(0), "root");
    // A number with no name stays a number.
    EXPECT_EQ(comm::groupName(54321), "54321");
}

TEST(PortList, ListsOnlyTerminalsOfThisMachine)
{
    for (const comm::PortInfo& port : comm::listPorts()) {
        SCOPED_TRACE(port.path);
        struct stat info{};
        ASSERT_EQ(::stat(port.device.c_str(), &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode));
        EXPECT_EQ(port.device.rfind("/dev/tty", 0), 0u);
        EXPECT_EQ(comm::modeText(port.mode), comm::modeText(info.st_mode));
        std::string name = port.device.substr(5);
        if (name.rfind("ttyS", 0) == 0) {
            EXPECT_EQ(::access(("/sys/class/tty/" + name + "/device/driver").c_str(), F_OK), 0);
            std::ifstream type("/sys/class/tty/" + name + "/type");
            int number = 0;
            EXPECT_TRUE(type >> number && number != 0);
        }
    }
    // Every ttyS with a UART behind it is there.
    std::vector<std::string> listed = pathsAndDevices(comm::listPorts());
    for (int n = 0; n < 64; ++n) {
        std::string name = "ttyS" + std::to_string(n);
        std::ifstream type("/sys/class/tty/" + name + "/type");
        int number = 0;
        if (!(type >> number) || number == 0 || ::access(("/dev/" + name).c_str(), F_OK) != 0) continue;
        if (::access(("/sys/class/tty/" + name + "/device/driver").c_str(), F_OK) != 0) continue;
        EXPECT_NE(std::find(listed.begin(), listed.end(), "/dev/" + name + " /dev/" + name), listed.end()) << name;
    }
}

}  // namespace
