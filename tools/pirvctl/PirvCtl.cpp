#include "PirvCtl.h"

#include "PirvVersion.h"

#include "controller/Protocol.h"
#include "controller/StageController.h"
#include "controller/ValueEntry.h"
#include "win32/CommBackend.h"
#include "win32/Deadline.h"
#include "win32/Win32Api.h"
#include "win32/PortNames.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace pirvctl {

namespace {

constexpr const char* usage =
    "Usage: pirvctl [--timeout SECONDS] COMMAND [AXIS] [VALUE]\n"
    "Drives the two-axis stage controller on port COM1.\n"
    "\n"
    "Commands:\n"
    "  org A|B          return the axis to its origin and wait until it settles\n"
    "  abs A|B VALUE    move the axis to VALUE and wait\n"
    "  rel+ A|B VALUE   move the axis by VALUE and wait\n"
    "  rel- A|B VALUE   move the axis by VALUE in the opposite direction and wait\n"
    "  pos              print the positions of axis A and axis B\n"
    "  status A|B       print the axis position and whether it is moving or idle\n"
    "  sensors          print the four sensor inputs of each axis\n"
    "  --help           print this text\n"
    "  --version        print the version\n"
    "\n"
    "Commands and AXIS may be written in any case.\n"
    "\n"
    "--timeout SECONDS bounds the whole command; without it a controller that does\n"
    "not answer is asked for about 5.5 minutes per query before pirvctl gives up.\n"
    "\n"
    "VALUE is judged as the dialog's Set Value: the whole of it must be one number\n"
    "of at most 18 characters, an optional sign then digits with at most one point,\n"
    "such as 1500, -12.5, +7, .5 or 7.; a negative VALUE is a value, not an option.\n"
    "\n"
#ifdef _WIN32
    "COM1 is the system's own port of that name, or a port served by ser2net when\n"
    "PIRVSAMPLE_COM1 is rfc2217://HOST:PORT or socket://HOST:PORT.\n"
#else
    "COM1 is the device in PIRVSAMPLE_COM1 when set, else /dev/ttyS0; it may\n"
    "also be a port served by ser2net: rfc2217://HOST:PORT or socket://HOST:PORT.\n"
#endif
    "\n"
    "Exit status: 0 done; 1 the controller did not answer, the wait gave up, the\n"
    "timeout ran out or the device went away; 2 bad usage or a rejected value;\n"
    "3 the port did not open.\n";

// A query unanswered this long is worth a word to someone watching.
constexpr std::uint64_t stillAskingAfterMs = 2000;
// Far beyond any wait of the controller, and well inside the clock's range.
constexpr double longestTimeoutSeconds = 1e6;

enum class Command { Org, Abs, RelPlus, RelMinus, Pos, Status, Sensors };

struct CommandEntry {
    std::string_view name;
    Command command;
    bool takesAxis;
    bool takesValue;
};

constexpr CommandEntry commands[] = {
    {"org", Command::Org, true, false},        {"abs", Command::Abs, true, true},
    {"rel+", Command::RelPlus, true, true},    {"rel-", Command::RelMinus, true, true},
    {"pos", Command::Pos, false, false},       {"status", Command::Status, true, false},
    {"sensors", Command::Sensors, false, false},
};

bool sameWord(std::string_view typed, std::string_view name)
{
    if (typed.size() != name.size()) return false;
    for (std::size_t i = 0; i < typed.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(typed[i])) != name[i]) return false;
    }
    return true;
}

int axisNumber(std::string_view text)
{
    if (sameWord(text, "a")) return 1;
    if (sameWord(text, "b")) return 2;
    return 0;
}

// A positive number of seconds, digits and at most one point, as milliseconds.
std::optional<std::uint64_t> timeoutMs(const char* text)
{
    if (std::strspn(text, "0123456789.") != std::strlen(text)) return std::nullopt;
    char* end = nullptr;
    double seconds = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 || seconds > longestTimeoutSeconds)
        return std::nullopt;
    return static_cast<std::uint64_t>(std::ceil(seconds * 1000.0));
}

// Whole numbers as the dialog shows them.
void printNumber(std::ostream& out, float value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", static_cast<double>(value));
    out << text;
}

void printSensors(std::ostream& out, const char* axis, int limitCw, int limitCcw, int bOrigin,
                  int origin)
{
    out << "axis " << axis << ": LIMIT CW " << limitCw << ", LIMIT CCW " << limitCcw
        << ", B-ORIGIN " << bOrigin << ", ORIGIN " << origin << "\n";
}

// Where the port leads, for messages: the device (or URL) it is mapped to on
// POSIX; on Windows its URL when it is on the network, else the system's own
// port name.
std::string portPath()
{
#ifdef _WIN32
    return win32::networkUrlForPort(protocol::portName).value_or(protocol::portName);
#else
    return win32::devicePathForPort(protocol::portName).value_or(protocol::portName);
#endif
}

int usageError(std::ostream& err, const std::string& message)
{
    err << "pirvctl: " << message << "\n" << "Try 'pirvctl --help'.\n";
    return exitUsage;
}

std::string needs(const CommandEntry& entry)
{
    std::string text(entry.name);
    if (!entry.takesAxis) return text + " takes no AXIS or VALUE";
    return text + (entry.takesValue ? " needs AXIS VALUE" : " needs AXIS");
}

// Bounds the command by --timeout and tells a person at the terminal when a
// query goes unanswered, both on the comm layer's clock, so a scripted clock
// drives them in tests.
class Patience {
public:
    Patience(std::optional<std::uint64_t> limitMs, bool tell, std::ostream& err)
        : command_(clock, limitMs.value_or(0)), tell_(tell && !limitMs), err_(err)
    {
    }

    bool keepAsking(int attempt)
    {
        std::uint64_t now = clock();
        if (attempt == 0) queryStartMs_ = now;
        if (command_.expired()) {
            expired_ = true;
            return false;
        }
        if (tell_ && !told_ && now - queryStartMs_ >= stillAskingAfterMs) {
            err_ << "pirvctl: no answer from the controller yet; still asking, for about 5.5 minutes "
                    "at most per query (--timeout SECONDS sets a bound)\n";
            err_.flush();
            told_ = true;
        }
        return true;
    }
    bool expired() const { return expired_; }

private:
    static std::uint64_t clock() { return win32::GetTickCount64(); }

    win32::Deadline command_;
    std::uint64_t queryStartMs_ = 0;
    bool tell_;
    bool told_ = false;
    bool expired_ = false;
    std::ostream& err_;
};

}  // namespace

int run(int argc, const char* const* argv, StageController& controller, std::ostream& out,
        std::ostream& err, bool errIsTerminal)
{
    int first = 1;
    const char* timeoutText = nullptr;
    std::optional<std::uint64_t> limitMs;
    if (argc > first && argv[first] && std::string_view(argv[first]) == "--timeout") {
        if (argc <= first + 1 || !argv[first + 1]) return usageError(err, "--timeout needs SECONDS");
        timeoutText = argv[first + 1];
        limitMs = timeoutMs(timeoutText);
        if (!limitMs) {
            return usageError(err, std::string("invalid timeout '") + timeoutText +
                                       "': a number of seconds above 0");
        }
        first += 2;
    }
    if (argc <= first || !argv[first]) return usageError(err, "missing command");
    std::string_view name = argv[first];
    if (name == "--help" || name == "-h") {
        out << usage;
        return exitDone;
    }
    if (name == "--version") {
        out << "pirvctl " << projectVersion::text << "\n";
        return exitDone;
    }
    const CommandEntry* entry = nullptr;
    for (const CommandEntry& candidate : commands) {
        if (sameWord(name, candidate.name)) entry = &candidate;
    }
    if (!entry) return usageError(err, "unknown command '" + std::string(name) + "'");
    int expected = first + 1 + (entry->takesAxis ? 1 : 0) + (entry->takesValue ? 1 : 0);
    if (argc != expected) return usageError(err, needs(*entry));

    int axis = 0;
    if (entry->takesAxis) {
        axis = axisNumber(argv[first + 1]);
        if (axis == 0) return usageError(err, std::string("invalid axis '") + argv[first + 1] + "': A or B");
    }
    float value = 0;
    if (entry->takesValue) {
        const char* text = argv[first + 2];
        if (!ValueEntry::Read(text, std::strlen(text), value)) {
            return usageError(err, std::string("invalid value '") + text +
                                       "': a number such as 1500, -12.5 or +7");
        }
    }

    Patience patience(limitMs, errIsTerminal, err);
    // The bound covers the open too: a server that connects and then says
    // nothing must not outlast it.
    if (limitMs) win32::LimitOpens(*limitMs);
    int opened = controller.Open();
    if (opened != StageController::done) {
        std::string cause = StageController::OpenFailureCause(opened);
        err << "pirvctl: " << StageController::OpenFailureMessage(cause) << "\n";
        controller.Close();
        return exitNoPort;
    }
    controller.keepAsking = [&patience](int attempt) { return patience.keepAsking(attempt); };
    int result = 0;
    switch (entry->command) {
    case Command::Org: result = controller.MoveToOrigin(axis); break;
    case Command::Abs: result = controller.MoveAbsolute(axis, value); break;
    case Command::RelPlus: result = controller.MoveRelativePlus(axis, value); break;
    case Command::RelMinus: result = controller.MoveRelativeMinus(axis, value); break;
    case Command::Pos:
        result = controller.QueryPositions();
        if (result == 0) {
            printNumber(out, controller.positionA);
            out << " ";
            printNumber(out, controller.positionB);
            out << "\n";
        }
        break;
    case Command::Status:
        // Its result cannot tell "moving" from "gave up".
        controller.QueryAxisStatus(axis);
        result = controller.LastQueryAnswered() ? 0 : 1;
        if (result == 0) {
            printNumber(out, axis == 1 ? controller.positionA : controller.positionB);
            out << (controller.busy ? " moving\n" : " idle\n");
        }
        break;
    case Command::Sensors:
        result = controller.QuerySensors();
        if (result == 0) {
            printSensors(out, "A", controller.limitCwA, controller.limitCcwA, controller.bOriginA,
                         controller.originA);
            printSensors(out, "B", controller.limitCwB, controller.limitCcwB, controller.bOriginB,
                         controller.originB);
        }
        break;
    }
    controller.keepAsking = nullptr;
    StageController::Outcome outcome = controller.LastOutcome();
    controller.Close();
    if (result != 0 && outcome == StageController::Outcome::lineLost) {
        err << "pirvctl: the device went away: " << portPath() << "\n";
        return exitNoAnswer;
    }
    if (result != 0 && outcome == StageController::Outcome::stopped) {
        err << "pirvctl: no answer from the controller within " << timeoutText << " s\n";
        return exitNoAnswer;
    }
    if (result != 0) {
        err << "pirvctl: the controller did not answer\n";
        return exitNoAnswer;
    }
    return exitDone;
}

}  // namespace pirvctl
