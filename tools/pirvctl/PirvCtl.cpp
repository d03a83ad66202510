#include "PirvCtl.h"

#include "PirvVersion.h"

#include "controller/Protocol.h"
#include "controller/StageController.h"
#include "controller/ValueEntry.h"
#include "comm/CommBackend.h"
#include "comm/Deadline.h"
#include "comm/PortNames.h"
#include "comm/Win32Api.h"
#ifndef _WIN32
#include "comm/PortList.h"
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace pirvctl {

volatile std::sig_atomic_t interruptSignal = 0;

namespace {

// A query unanswered this long is worth a word in the log or on the terminal.
// Far beyond any wait of the controller, and well inside the clock's range.
constexpr double longestTimeoutSeconds = 1e6;
// What send writes must fit the driver's output queue with its CR LF.
constexpr std::size_t maxSendChars = protocol::outQueueSize - 2;

// The exit statuses, for --help; the README's table has the same words.
struct ExitEntry {
    int exit;
    const char* meaning;
};

constexpr ExitEntry exits[] = {
    {exitDone, "done"},
    {exitNoAnswer, "no answer: the controller stayed silent, or its replies were noise"},
    {exitUsage, "bad usage or a rejected value; the port is not touched"},
    {exitNoPort, "the port did not open"},
    {exitAtLimit, "the axis stopped at a limit, short of where it was sent"},
    {exitStillMoving, "the timeout came while the stage was still moving"},
    {exitLineLost, "the device went away"},
    {exitNotWritten, "the output could not be written (a full disk, a closed standard output)"},
    {exitSignalBase + SIGINT, "interrupted by SIGINT (Ctrl+C); 143 for SIGTERM, 129 for SIGHUP"},
};

std::string exitTable()
{
    std::string table = "Exit status:\n";
    for (const ExitEntry& entry : exits) {
        char line[160];
        std::snprintf(line, sizeof line, "  %-4d %s\n", entry.exit, entry.meaning);
        table += line;
    }
    return table;
}

constexpr const char* usageHead =
    "Usage: pirvctl [OPTION]... COMMAND [AXIS] [VALUE]\n"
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
    "  send TEXT        write TEXT and CR LF once and print what came back, control\n"
    "                   bytes as \\r, \\n and \\xNN; TEXT may be a motion command\n"
#ifndef _WIN32
    "  ports            list the serial devices that could be COM1: name, device,\n"
    "                   PID of the program that holds it or -, whether you may open\n"
    "                   it (yes or no), owner, group and mode\n"
#endif
    "\n"
    "Options, anywhere on the line (-- ends them):\n"
    "  -t, --timeout SECONDS  bound the whole command; without it a controller that\n"
    "                         does not answer is asked for about 5.5 minutes per\n"
    "                         query before pirvctl gives up\n"
    "  -p, --port PATH|URL    the device of COM1 for this run, before PIRVSAMPLE_COM1\n"
    "      --fixed-wait       wait for each reply as the dialog does, 100 ms after\n"
    "                         its command and then 10 ms of quiet, for a controller\n"
    "                         that needs that pause; without it a reply is read as\n"
    "                         soon as it is all in, within the same 100 ms\n"
    "  -h, --help             print this text\n"
    "      --version          print the version\n"
    "\n"
    "Commands and AXIS may be written in any case.\n"
    "\n"
    "VALUE is judged as the dialog's Set Value: the whole of it must be one number\n"
    "of at most 18 characters, an optional sign then digits with at most one point,\n"
    "such as 1500, -12.5, +7, .5 or 7.; a negative VALUE is a value, not an option.\n"
    "The controller takes whole steps: a fraction is rounded, and pirvctl says so.\n"
    "Nothing here stops a moving stage: the controller has no stop command.\n"
    "\n"
#ifdef _WIN32
    "COM1 is the system's own port of that name, the port --port names (COM3), or\n"
    "a port served by ser2net when --port or PIRVSAMPLE_COM1 is rfc2217://HOST:PORT\n"
    "or socket://HOST:PORT.\n"
#else
    "COM1 is the device --port names, else the one in PIRVSAMPLE_COM1 when set,\n"
    "else /dev/ttyS0; it may also be a port served by ser2net: rfc2217://HOST:PORT\n"
    "or socket://HOST:PORT, and either through TLS with ?tls and its options\n"
    "(ca=FILE, cert=FILE, key=FILE, name=TEXT; see the manual page).\n"
#endif
    "\n";

enum class Command { Org, Abs, RelPlus, RelMinus, Pos, Status, Sensors, Send, Ports };

struct CommandEntry {
    std::string_view name;
    Command command;
    const char* operands;  // as the usage error names them
    int count;
    bool moves;
};

constexpr CommandEntry commands[] = {
    {"org", Command::Org, "AXIS", 1, true},
    {"abs", Command::Abs, "AXIS VALUE", 2, true},
    {"rel+", Command::RelPlus, "AXIS VALUE", 2, true},
    {"rel-", Command::RelMinus, "AXIS VALUE", 2, true},
    {"pos", Command::Pos, "", 0, false},
    {"status", Command::Status, "AXIS", 1, false},
    {"sensors", Command::Sensors, "", 0, false},
    {"send", Command::Send, "TEXT", 1, false},
    {"ports", Command::Ports, "", 0, false},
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

// The command line, options taken out wherever they stand.
struct Arguments {
    std::vector<std::string> operands;
    std::optional<std::string> timeout;
    std::optional<std::string> port;
    bool help = false;
    bool version = false;
    bool fixedWait = false;
};

// An option is "-" or "--" and then a letter; "-5", "--5" and "-.5" are
// operands, so that a negative VALUE needs no "--" (a wrong one is judged as a value).
bool isOption(std::string_view arg)
{
    std::size_t at = arg.rfind("--", 0) == 0 ? 2 : 1;
    return arg.size() > at && arg[0] == '-' && std::isalpha(static_cast<unsigned char>(arg[at]));
}

struct OptionEntry {
    std::string_view longName;
    char shortName;
    std::optional<std::string> Arguments::*value;  // null for a flag
    bool Arguments::*flag;
    const char* needs;
};

constexpr OptionEntry options[] = {
    {"timeout", 't', &Arguments::timeout, nullptr, "SECONDS"},
    {"port", 'p', &Arguments::port, nullptr, "PATH or URL"},
    {"fixed-wait", 0, nullptr, &Arguments::fixedWait, nullptr},
    {"help", 'h', nullptr, &Arguments::help, nullptr},
    {"version", 0, nullptr, &Arguments::version, nullptr},
};

// As GNU getopt_long takes them: "--name VALUE", "--name=VALUE", "-n VALUE" and
// "-nVALUE", in any place; "--" ends them. An empty string on success, else what
// was wrong.
std::string parse(int argc, const char* const* argv, Arguments& args)
{
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i] ? argv[i] : "";
        if (optionsEnd || !isOption(arg)) {
            if (!optionsEnd && arg == "--") optionsEnd = true;
            else args.operands.emplace_back(arg);
            continue;
        }
        const OptionEntry* entry = nullptr;
        std::optional<std::string_view> attached;
        std::string name;
        if (arg[1] == '-') {
            std::string_view body = arg.substr(2);
            std::size_t equals = body.find('=');
            if (equals != std::string_view::npos) attached = body.substr(equals + 1);
            for (const OptionEntry& candidate : options) {
                if (candidate.longName == body.substr(0, equals)) entry = &candidate;
            }
            name = "--" + std::string(body.substr(0, equals));
        } else {
            for (const OptionEntry& candidate : options) {
                if (candidate.shortName == arg[1]) entry = &candidate;
            }
            if (arg.size() > 2) attached = arg.substr(2);
            name = std::string(arg.substr(0, 2));
        }
        if (!entry) return "unknown option '" + name + "'";
        if (entry->flag) {
            if (attached) return "option '" + name + "' takes no value";
            args.*(entry->flag) = true;
            continue;
        }
        if (!attached) {
            if (i + 1 >= argc || !argv[i + 1]) return name + " needs " + entry->needs;
            attached = argv[++i];
        }
        args.*(entry->value) = std::string(*attached);
    }
    return "";
}

// A positive number of seconds, digits and at most one point, as milliseconds.
std::string timeoutMs(const std::string& text, std::uint64_t& ms)
{
    const std::string rule = "invalid timeout '" + text + "': ";
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos || text == ".")
        return rule + "a number of seconds above 0";
    char* end = nullptr;
    double seconds = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !std::isfinite(seconds) || seconds <= 0)
        return rule + "a number of seconds above 0";
    if (seconds > longestTimeoutSeconds) return rule + "too large (at most 1000000 s)";
    ms = static_cast<std::uint64_t>(std::ceil(seconds * 1000.0));
    return "";
}

// Whole numbers as the dialog shows them.
std::string number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

void printSensors(std::ostream& out, const char* axis, const StageController::AxisSensors& sensors)
{
    out << "axis " << axis << ": LIMIT CW " << sensors.limitCw << ", LIMIT CCW " << sensors.limitCcw
        << ", B-ORIGIN " << sensors.bOrigin << ", ORIGIN " << sensors.origin << "\n";
}

// Bytes as a terminal program shows them: printable ASCII as it is, the rest escaped.
std::string escaped(const std::string& bytes)
{
    std::string text;
    for (char c : bytes) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\r') text += "\\r";
        else if (c == '\n') text += "\\n";
        else if (c == '\\') text += "\\\\";
        else if (byte >= 0x20 && byte < 0x7f) text += c;
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            text += hex;
        }
    }
    return text;
}

int usageError(std::ostream& err, const std::string& message)
{
    err << "pirvctl: " << message << "\n" << "Try 'pirvctl --help'.\n";
    return exitUsage;
}

std::string needs(const CommandEntry& entry)
{
    std::string text(entry.name);
    if (entry.count == 0) return text + " takes no AXIS or VALUE";
    return text + " needs " + entry.operands;
}

// Bounds the command by --timeout, ends it when a signal asks, and says once in
// the log when a query goes unanswered; all on the comm layer's clock, so a
// scripted clock drives them in tests.
class Patience {
public:
    // port: where the line leads, for the operator's eyes.
    Patience(std::optional<std::uint64_t> limitMs, std::string bound, std::string port, std::ostream& err)
        : command_(clock, limitMs.value_or(0)), bound_(std::move(bound)), port_(std::move(port)), err_(err)
    {
    }

    bool keepAsking(int attempt)
    {
        std::uint64_t now = clock();
        if (attempt == 0) {
            queryStartMs_ = now;
        }
        if (interruptSignal != 0) return false;
        if (command_.expired()) return false;
        if (!told_ && now - queryStartMs_ >= protocol::stillAskingAfterMs) {
            err_ << "pirvctl: no answer from the controller on " << port_ << " yet; still asking, "
                 << (bound_.empty() ? "for about 5.5 minutes at most per query (--timeout SECONDS sets a bound)"
                                    : "until the timeout of " + bound_ + " s")
                 << "\n";
            err_.flush();
            told_ = true;
        }
        return true;
    }
    double secondsSinceQueryStart() const { return static_cast<double>(clock() - queryStartMs_) / 1000.0; }

private:
    static std::uint64_t clock() { return comm::GetTickCount64(); }

    comm::Deadline command_;
    std::string bound_;
    std::string port_;
    std::uint64_t queryStartMs_ = 0;
    bool told_ = false;
    std::ostream& err_;
};

const char* axisName(int axis) { return axis == 1 ? "A" : "B"; }

// The limit sensor that is on for the axis, from one sensor query; "" when
// the query failed or neither is on.
std::string limitSensor(StageController& controller, int axis)
{
    if (controller.QuerySensors() != StageController::done) return "";
    StageController::AxisSensors sensors = controller.SensorsOf(axis);
    return sensors.limitCw ? "LIMIT CW" : sensors.limitCcw ? "LIMIT CCW" : "";
}

#ifndef _WIN32
int listPorts(std::ostream& out, std::ostream& err)
{
    std::vector<comm::PortInfo> ports = comm::listPorts();
    if (ports.empty()) err << "pirvctl: no serial devices found\n";
    printPorts(out, ports);
    return exitDone;
}
#endif

}  // namespace

#ifndef _WIN32
void printPorts(std::ostream& out, const std::vector<comm::PortInfo>& ports)
{
    std::vector<std::vector<std::string>> rows;
    for (const comm::PortInfo& port : ports) {
        rows.push_back({port.path, port.device, port.lockPid > 0 ? std::to_string(port.lockPid) : "-",
                        port.mayOpen ? "yes" : "no", port.owner, port.group, comm::modeText(port.mode)});
    }
    std::vector<std::size_t> widths(7, 0);
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        out << line << "\n";
    }
}
#endif

namespace {

// What the command line asks for, judged before the port is touched.
struct Request {
    const CommandEntry* entry = nullptr;
    int axis = 0;
    float value = 0;
    std::string text;                     // for send
    std::optional<std::uint64_t> limitMs;  // --timeout
    std::string timeout;                  // --timeout as typed, "" without it
    std::optional<std::string> port;      // --port
    std::string typed;                    // VALUE as typed
    bool fixedWait = false;               // --fixed-wait
};

// Reads the command line into request: nothing when the command is to run, else
// the exit status of the run (--help, --version, a usage error).
std::optional<int> parseRequest(int argc, const char* const* argv, Request& request, std::ostream& out,
                                std::ostream& err)
{
    Arguments args;
    if (std::string problem = parse(argc, argv, args); !problem.empty()) return usageError(err, problem);
    if (args.help) {
        out << usageHead << exitTable();
        return exitDone;
    }
    if (args.version) {
        out << "pirvctl " << projectVersion::text << "\n";
        return exitDone;
    }
    if (args.timeout) {
        std::uint64_t ms = 0;
        if (std::string problem = timeoutMs(*args.timeout, ms); !problem.empty()) return usageError(err, problem);
        request.limitMs = ms;
        request.timeout = *args.timeout;
    }
    if (args.port && args.port->empty()) return usageError(err, "--port needs PATH or URL");
    request.port = args.port;
    request.fixedWait = args.fixedWait;
    if (args.operands.empty()) return usageError(err, "missing command");
    const std::string& name = args.operands[0];
    for (const CommandEntry& candidate : commands) {
        if (sameWord(name, candidate.name)) request.entry = &candidate;
    }
    const CommandEntry* entry = request.entry;
    if (!entry) return usageError(err, "unknown command '" + name + "'");
    if (args.operands.size() != static_cast<std::size_t>(entry->count) + 1) return usageError(err, needs(*entry));

    if (entry->command == Command::Send) {
        request.text = args.operands[1];
        if (request.text.find_first_of("\r\n") != std::string::npos)
            return usageError(err, "invalid text: one line, without CR or LF");
        if (request.text.size() > maxSendChars)
            return usageError(err, "invalid text: too long (at most " + std::to_string(maxSendChars) + " characters)");
    } else if (entry->count > 0) {
        request.axis = axisNumber(args.operands[1]);
        if (request.axis == 0) return usageError(err, "invalid axis '" + args.operands[1] + "': A or B");
    }
    if (entry->count == 2) {
        const std::string& typed = args.operands[2];
        ValueEntry::Sent sent =
            entry->command == Command::RelMinus ? ValueEntry::Sent::negated : ValueEntry::Sent::asTyped;
        ValueEntry::Verdict verdict = ValueEntry::Judge(typed.c_str(), typed.size(), request.value, sent);
        if (verdict != ValueEntry::Verdict::accepted)
            return usageError(err, "invalid value '" + typed + "': " + ValueEntry::RuleBroken(verdict));
        request.typed = typed;
    }
#ifdef _WIN32
    // Windows lists its ports itself, in the Device Manager.
    if (entry->command == Command::Ports)
        return usageError(err, "ports: listing the serial devices is Linux only; on Windows the Device Manager lists the COM ports");
#endif
    return std::nullopt;
}

// A fraction is rounded to the whole step the controller takes: said only when
// that changed the number.
void noteRounding(const Request& request, std::ostream& err)
{
    const Command command = request.entry->command;
    double sent = command == Command::RelMinus ? static_cast<double>(request.value * -1.0f) : request.value;
    double typed = std::strtod(request.typed.c_str(), nullptr);
    if (command == Command::RelMinus) typed = -typed;
    std::string whole = number(sent);
    if (std::strtod(whole.c_str(), nullptr) != typed) {
        err << "pirvctl: moving " << (command == Command::Abs ? "to " : "by ") << whole << ": "
            << (typed == std::floor(typed) ? "the controller's values are 32-bit floats"
                                           : "the controller takes whole steps")
            << "\n";
    }
}

// What the report of a command that ran needs besides the controller's fields.
struct Ran {
    StageController::Ending ending = StageController::Ending::done;
    std::string received;  // what send got back
    std::string sensor;    // the limit sensor on after a motion stopped at a limit
};

// Runs the command on the open line; the controller's fields keep what it read.
Ran execute(const Request& request, StageController& controller, Patience& patience)
{
    controller.keepAsking = [&patience](int attempt) { return patience.keepAsking(attempt); };
    Ran ran;
    const int axis = request.axis;
    switch (request.entry->command) {
    case Command::Org: controller.MoveToOrigin(axis); break;
    case Command::Abs: controller.MoveAbsolute(axis, request.value); break;
    case Command::RelPlus: controller.MoveRelativePlus(axis, request.value); break;
    case Command::RelMinus: controller.MoveRelativeMinus(axis, request.value); break;
    case Command::Pos: controller.QueryPositions(); break;
    case Command::Status: controller.QueryAxisStatus(axis); break;
    case Command::Sensors: controller.QuerySensors(); break;
    case Command::Send: controller.SendLine(request.text, ran.received); break;
    case Command::Ports: break;
    }
    ran.ending = controller.LastEnding();
    if (ran.ending == StageController::Ending::atLimit) ran.sensor = limitSensor(controller, axis);
    controller.keepAsking = nullptr;
    return ran;
}

// What a command that ended prints on standard output.
void printResult(const Request& request, const Ran& ran, const StageController& controller, std::ostream& out)
{
    const int axis = request.axis;
    switch (request.entry->command) {
    case Command::Pos: out << number(controller.positionA) << " " << number(controller.positionB) << "\n"; break;
    case Command::Status:
        out << number(axis == 1 ? controller.positionA : controller.positionB)
            << (controller.busy ? " moving\n" : " idle\n");
        break;
    case Command::Sensors:
        printSensors(out, "A", controller.SensorsOf(1));
        printSensors(out, "B", controller.SensorsOf(2));
        break;
    case Command::Send: out << escaped(ran.received) << "\n"; break;
    default: break;
    }
}

// What the words of an ending name.
struct Said {
    const Request& request;
    const Ran& ran;
    const StageController& controller;
    const std::string& port;  // the device or URL COM1 led to
    double askedSeconds;      // how long the last query was asked
};

std::string noWords(const Said&) { return ""; }

std::string stoppedAtLimit(const Said& s)
{
    const int axis = s.request.axis;
    return std::string("axis ") + axisName(axis) + " stopped at " + (s.ran.sensor.empty() ? "a limit" : s.ran.sensor) +
           ", at " + number(axis == 1 ? s.controller.positionA : s.controller.positionB);
}

std::string movedTooLong(const std::string& within)
{
    return "the move did not end within " + within + " s; the stage may still be moving";
}

std::string waitRanOut(const Said&) { return movedTooLong(number(protocol::silentQuerySeconds)); }

std::string waitStopped(const Said& s) { return movedTooLong(s.request.timeout); }

std::string askedInVain(const Said& s)
{
    if (s.request.entry->command == Command::Send)
        return "nothing came back from " + s.port + " within the reply wait (" +
               std::to_string(protocol::replyWaitMs) + " ms)";
    char asked[64];
    std::snprintf(asked, sizeof asked, "%.0f", s.askedSeconds);
    return "no answer from the controller on " + s.port + "; asked " + std::to_string(protocol::readingAttempts) +
           " times over " + asked + " s";
}

std::string timedOut(const Said& s)
{
    return "no answer from the controller on " + s.port + " within " + s.request.timeout + " s";
}

// Bytes came, but none made a reply: most often a line at another speed.
constexpr const char* notTheControllers = ": replies were not the controller's (is it set to 9600 8N1?)";

std::string askedInVainGarbled(const Said& s) { return askedInVain(s) + notTheControllers; }

std::string timedOutGarbled(const Said& s) { return timedOut(s) + notTheControllers; }

std::string deviceGone(const Said& s) { return "the device went away: " + s.port; }

// The controller's ending of a command that ran, as a script sees it and as
// pirvctl says it. A stop is a signal's when one came, else the --timeout's.
struct ControllerEndingEntry {
    StageController::Ending ending;
    int exit;
    std::string (*words)(const Said&);
};

constexpr ControllerEndingEntry controllerEndings[] = {
    {StageController::Ending::done, exitDone, noWords},
    {StageController::Ending::atLimit, exitAtLimit, stoppedAtLimit},
    {StageController::Ending::stillMoving, exitStillMoving, waitRanOut},
    {StageController::Ending::stoppedMoving, exitStillMoving, waitStopped},
    {StageController::Ending::silent, exitNoAnswer, askedInVain},
    {StageController::Ending::garbled, exitNoAnswer, askedInVainGarbled},
    {StageController::Ending::stopped, exitNoAnswer, timedOut},
    {StageController::Ending::stoppedGarbled, exitNoAnswer, timedOutGarbled},
    {StageController::Ending::lineLost, exitLineLost, deviceGone},
    {StageController::Ending::notOpened, exitNoAnswer, askedInVain},
    {StageController::Ending::refused, exitNoAnswer, askedInVain},
};

// Prints what the command got and how it ended; the exit status.
int report(const Request& request, const Ran& ran, const StageController& controller, const std::string& port,
           const Patience& patience, std::ostream& out, std::ostream& err)
{
    const ControllerEndingEntry* row = &controllerEndings[0];
    for (const ControllerEndingEntry& candidate : controllerEndings) {
        if (candidate.ending == ran.ending) row = &candidate;
    }
    if (row->exit == exitDone) printResult(request, ran, controller, out);
    std::string words = row->words(Said{request, ran, controller, port, patience.secondsSinceQueryStart()});
    const bool ended = row->exit == exitDone || row->exit == exitAtLimit;
    if (!ended && interruptSignal != 0) {
        words = std::string("interrupted") + (request.entry->moves ? "; the stage may still be moving" : "");
        err << "pirvctl: " << words << "\n";
        return exitSignalBase + interruptSignal;
    }
    if (!words.empty()) err << "pirvctl: " << words << "\n";
    return row->exit;
}

}  // namespace

int writeOutput(const std::string& text, std::FILE* file, int status, std::ostream& err)
{
    // Nothing to write is no failure, also on a closed descriptor, as GNU
    // programs have it: a move run with >&- is done.
    errno = 0;
    bool written = text.empty() || std::fwrite(text.data(), 1, text.size(), file) == text.size();
    written = std::fflush(file) == 0 && written;
    if (written && !std::ferror(file)) return status;
    int cause = errno;
    err << "pirvctl: write error" << (cause != 0 ? std::string(": ") + std::strerror(cause) : std::string()) << "\n";
    return status == exitDone ? exitNotWritten : status;
}

int run(int argc, const char* const* argv, StageController& controller, std::ostream& out, std::ostream& err)
{
    Request request;
    if (std::optional<int> ended = parseRequest(argc, argv, request, out, err)) return *ended;

    // Each run its own: --port, else COM1 as the comm layer resolves it.
    controller.portName = request.port.value_or(protocol::portName);
    controller.exchange = request.fixedWait ? StageController::Exchange::fixed : StageController::Exchange::prompt;
    // Where the port leads, for messages: the device or URL it resolves to.
    const std::string portPath = comm::resolvedPort(controller.portName);
#ifndef _WIN32
    if (request.entry->command == Command::Ports) return listPorts(out, err);
#endif
    Patience patience(request.limitMs, request.timeout, portPath, err);
    // The bound covers the open too: a server that connects and then says
    // nothing must not outlast it.
    if (request.limitMs) comm::LimitOpens(*request.limitMs);
    // And a signal ends it at once, as it ends a query's wait.
    comm::AbandonOpensWhen(&interruptSignal);
    int opened = controller.Open();
    comm::AbandonOpensWhen(nullptr);
    if (opened != StageController::done && interruptSignal != 0) {
        controller.Close();
        err << "pirvctl: interrupted\n";
        return exitSignalBase + interruptSignal;
    }
    if (opened != StageController::done) {
        std::string cause = controller.OpenFailureCause(opened);
        err << "pirvctl: " << StageController::OpenFailureMessage(cause) << "\n";
        controller.Close();
        return exitNoPort;
    }
    if (request.entry->count == 2) noteRounding(request, err);
    Ran ran = execute(request, controller, patience);
    controller.Close();
    return report(request, ran, controller, portPath, patience, out, err);
}

}  // namespace pirvctl
