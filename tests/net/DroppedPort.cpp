#include "DroppedPort.h"

#include <atomic>
#include <cstdlib>

#include <unistd.h>

namespace nettest {

namespace {

// Runs nft with a script on its standard input; whether it took it.
bool nft(const std::string& script)
{
    std::string command = "nft -f - >/dev/null 2>&1 <<'EOF'\n" + script + "\nEOF\n";
    return std::system(command.c_str()) == 0;
}

// A name of its own for each table, also for two in one process.
std::string tableName(const char* what)
{
    static std::atomic<int> count{0};
    return std::string("pirvsample_") + what + "_" + std::to_string(::getpid()) + "_" + std::to_string(count++);
}

}  // namespace

DroppedPort::DroppedPort(std::uint16_t port) : table_(tableName("drop"))
{
    std::string p = std::to_string(port);
    installed_ = nft("table inet " + table_ + " {\n chain out {\n  type filter hook output priority 0;\n"
                     "  tcp dport " + p + " drop\n  tcp sport " + p + " drop\n }\n}");
}

DroppedPort::~DroppedPort()
{
    if (installed_) nft("delete table inet " + table_);
}

bool DroppedPort::usable()
{
    std::string probe = tableName("probe");
    return nft("table inet " + probe + " {}\ndelete table inet " + probe);
}

}  // namespace nettest
