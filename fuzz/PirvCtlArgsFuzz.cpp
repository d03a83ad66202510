// The command-line client's arguments: the input's first byte picks the device
// (answering, slow to settle, silent, or absent); the rest, split at NUL bytes,
// are the arguments, options anywhere among them. Whatever they are, the client
// exits with one of its codes, touches the port only for a well-formed command,
// and sends only what that command asks for.
#include "FuzzCheck.h"
#include "FuzzDevice.h"
#include "FuzzInput.h"
#include "FuzzTargets.h"

#include "PirvCtl.h"
#include "controller/StageController.h"
#include "controller/ValueEntry.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t maxArgs = 6;

bool isQuery(const std::string& line)
{
    return line == "Q:1\r\n" || line == "Q:A0\r\n" || line == "Q:B0\r\n" || line == "I:\r\n";
}

// The line a motion command of the client sends, or "" for no motion.
std::string lowered(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The operands, as a GNU program takes its options out: "-" or "--" and a
// letter starts one, -t, -p, --timeout and --port take the next argument unless
// given one with '=' or attached, and "--" ends them.
std::vector<std::string> operandsOf(const std::vector<std::string>& args, bool* helpOrVersion = nullptr)
{
    std::vector<std::string> operands;
    bool ended = false;
    if (helpOrVersion) *helpOrVersion = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::size_t at = arg.rfind("--", 0) == 0 ? 2 : 1;
        bool option = !ended && arg.size() > at && arg[0] == '-' && std::isalpha(static_cast<unsigned char>(arg[at]));
        if (!ended && arg == "--") {
            ended = true;
        } else if (!option) {
            operands.push_back(arg);
        } else if (arg == "-t" || arg == "-p" || arg == "--timeout" || arg == "--port") {
            ++i;
        } else if (helpOrVersion && (arg == "-h" || arg == "--help" || arg == "--version")) {
            *helpOrVersion = true;
        }
    }
    return operands;
}

// The one line send writes, or "".
std::string expectedSend(const std::vector<std::string>& args)
{
    std::vector<std::string> operands = operandsOf(args);
    if (operands.size() != 2 || lowered(operands[0]) != "send") return "";
    return operands[1] + "\r\n";
}

std::string expectedMotion(const std::vector<std::string>& allArgs)
{
    std::vector<std::string> args = operandsOf(allArgs);
    if (args.size() < 2) return "";
    const std::string name = lowered(args[0]);
    const std::string& axisText = args[1];
    char axis = axisText == "A" || axisText == "a" ? 'A' : axisText == "B" || axisText == "b" ? 'B' : 0;
    if (!axis) return "";
    if (name == "org" && args.size() == 2) return std::string("H:") + axis + "\r\n";
    if (args.size() != 3) return "";
    const char* prefix = name == "abs" ? "AGO:" : name == "rel+" || name == "rel-" ? "MGO:" : nullptr;
    if (!prefix) return "";
    float value = 0;
    // REL - judges the number it sends: the value negated.
    ValueEntry::Sent sent = name == "rel-" ? ValueEntry::Sent::negated : ValueEntry::Sent::asTyped;
    if (!ValueEntry::Read(args[2].c_str(), args[2].size(), value, sent)) return "";
    if (name == "rel-") value = value * -1.0f;
    char text[64];
    std::snprintf(text, sizeof text, "%s%c%.0f\r\n", prefix, axis, static_cast<double>(value));
    return text;
}

}  // namespace

int fuzzPirvctlArgs(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const std::uint8_t mode = input.byte();
    const std::string rest = input.bytes(input.left());

    std::vector<std::string> args;
    std::size_t start = 0;
    while (start <= rest.size() && args.size() < maxArgs) {
        std::size_t end = rest.find('\0', start);
        if (end == std::string::npos) end = rest.size();
        args.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    if (rest.empty()) args.clear();

    std::vector<const char*> argv{"pirvctl"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);

    FuzzDevice device(nullptr);
    switch (mode % 4) {
    case 1: device.busyStatusReplies = 3; break;
    case 2: device.answerOnlyAsScripted(); break;
    case 3: device.backend.deviceExists = false; break;
    default: break;
    }
    StageController controller;
    std::ostringstream out, err;
    const int code = pirvctl::run(static_cast<int>(argv.size() - 1), argv.data(), controller, out, err);

    FUZZ_CHECK(code >= pirvctl::exitDone && code <= pirvctl::exitLineLost);
    FUZZ_CHECK(controller.port == nullptr);  // closed on every way out
    if (code != pirvctl::exitDone) {
        FUZZ_CHECK(out.str().empty());
        FUZZ_CHECK(!err.str().empty());
    }
    // --help and --version, wherever they stand before "--", print and touch nothing.
    bool helpOrVersion = false;
    operandsOf(args, &helpOrVersion);
    if (code == pirvctl::exitUsage || (code == pirvctl::exitDone && helpOrVersion)) {
        FUZZ_CHECK(device.backend.calls.empty());
    }
    if (helpOrVersion && code == pirvctl::exitDone) return 0;
    if (code == pirvctl::exitNoPort) FUZZ_CHECK(device.lines.empty());

    const std::string motion = expectedMotion(args);
    const std::string sent = expectedSend(args);
    if (!sent.empty() && code != pirvctl::exitUsage && code != pirvctl::exitNoPort) {
        // send writes its one line and nothing else.
        FUZZ_CHECK(device.lines.size() == 1 && device.lines[0] == sent);
        return 0;
    }
    for (std::size_t i = 0; i < device.lines.size(); ++i) {
        const std::string& line = device.lines[i];
        if (isQuery(line)) continue;
        // Only one motion line, first, and only the one the arguments name.
        FUZZ_CHECK(i == 0 && !motion.empty() && line == motion);
    }
    // An option pirvctl refuses ends it before anything is sent.
    if (!motion.empty() && code != pirvctl::exitNoPort && code != pirvctl::exitUsage) {
        FUZZ_CHECK(!device.lines.empty() && device.lines[0] == motion);
    }
    return 0;
}
