#include "comm/PortList.h"

#include "comm/posix/UucpLock.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace comm {

namespace {

// The kinds of node listed, in the order they are listed. Only ttyS needs its
// hardware checked: Linux makes a ttyS node for every slot the 8250 driver
// reserves, most with no UART behind them.
struct NodeKind {
    std::string_view prefix;
    bool checkUart;
};

constexpr NodeKind nodeKinds[] = {
    {"ttyUSB", false},
    {"ttyACM", false},
    {"ttyS", true},
};

// Links of a by-id name followed at most this far: udev makes one, a loop never ends.
constexpr int maxLinks = 8;

std::vector<std::string> entries(const std::string& directory)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The number after prefix when the rest of name is all digits, else -1.
long numberAfter(const std::string& name, std::string_view prefix)
{
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return -1;
    long number = 0;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9' || number > 100000) return -1;
        number = number * 10 + (name[i] - '0');
    }
    return number;
}

bool exists(const std::string& path)
{
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0;
}

// A UART the 8250 driver found: a driver bound and a port type other than 0.
bool hasUart(const std::string& root, const std::string& name)
{
    std::string sys = root + "/sys/class/tty/" + name;
    if (!exists(sys + "/device/driver")) return false;
    std::ifstream typeFile(sys + "/type");
    int type = 0;
    return typeFile >> type && type != 0;
}

// "a/./b/../c" as "a/c", without asking the file system.
std::string lexicallyNormal(const std::string& path)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string normal;
    for (const std::string& part : parts) normal += "/" + part;
    return normal.empty() ? "/" : normal;
}

// Where a chain of links from path (seen from root) ends, seen from root; ""
// when a link cannot be read or the chain is too long.
std::string resolve(const std::string& root, std::string path)
{
    for (int link = 0; link <= maxLinks; ++link) {
        struct stat info{};
        if (::lstat((root + path).c_str(), &info) != 0) return "";
        if (!S_ISLNK(info.st_mode)) return path;
        char target[4096];
        ssize_t length = ::readlink((root + path).c_str(), target, sizeof target - 1);
        if (length <= 0) return "";
        std::string next(target, static_cast<std::size_t>(length));
        if (next[0] != '/') next = path.substr(0, path.rfind('/') + 1) + next;
        path = lexicallyNormal(next);
    }
    return "";
}

// The holder of the name's or the device's UUCP lock. In a tree of a test's
// own, its var/lock is read the way ser2net writes a lock: the PID in ASCII,
// counted only while that process lives.
int lockHolder(const std::string& root, const std::string& path, const std::string& device)
{
    if (root.empty()) return static_cast<int>(uucpLockHolder(path).value_or(0));
    for (const std::string& locked : {path, device}) {
        std::string name = uucpLockName(locked);
        if (name.empty()) continue;
        std::ifstream file(root + uucpLockDirectory + "/" + name);
        long pid = 0;
        if (file >> pid && pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM))
            return static_cast<int>(pid);
    }
    return 0;
}

PortInfo describe(const std::string& root, const std::string& path, const std::string& device)
{
    PortInfo port;
    port.path = path;
    port.device = device;
    std::string node = root + device;
    struct stat info{};
    if (::stat(node.c_str(), &info) == 0) {
        port.owner = ownerName(info.st_uid);
        port.group = groupName(info.st_gid);
        port.mode = info.st_mode;
    }
    port.mayOpen = ::faccessat(AT_FDCWD, node.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
    port.lockPid = lockHolder(root, path, device);
    return port;
}

}  // namespace

std::vector<PortInfo> listPorts(const std::string& root)
{
    std::vector<PortInfo> ports;
    const std::string byId = "/dev/serial/by-id";
    for (const std::string& name : entries(root + byId)) {
        std::string device = resolve(root, byId + "/" + name);
        if (!device.empty() && exists(root + device)) ports.push_back(describe(root, byId + "/" + name, device));
    }
    std::vector<std::string> devNames = entries(root + "/dev");
    for (const NodeKind& kind : nodeKinds) {
        std::vector<std::pair<long, std::string>> found;
        for (const std::string& name : devNames) {
            long number = numberAfter(name, kind.prefix);
            if (number < 0 || (kind.checkUart && !hasUart(root, name))) continue;
            if (exists(root + "/dev/" + name)) found.emplace_back(number, name);
        }
        std::sort(found.begin(), found.end());
        for (const auto& [number, name] : found) ports.push_back(describe(root, "/dev/" + name, "/dev/" + name));
    }
    return ports;
}

std::string modeText(mode_t mode)
{
    std::string text = S_ISCHR(mode)    ? "c"
                       : S_ISBLK(mode)  ? "b"
                       : S_ISDIR(mode)  ? "d"
                       : S_ISLNK(mode)  ? "l"
                       : S_ISFIFO(mode) ? "p"
                       : S_ISSOCK(mode) ? "s"
                                        : "-";
    const char* letters = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit) text += (mode & (0400 >> bit)) ? letters[bit] : '-';
    return text;
}

std::string ownerName(uid_t uid)
{
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) return found->pw_name;
    return std::to_string(uid);
}

std::string groupName(gid_t gid)
{
    group entry{};
    group* found = nullptr;
    char buffer[4096];
    if (::getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found) return found->gr_name;
    return std::to_string(gid);
}

}  // namespace comm
