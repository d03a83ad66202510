#include "PirvCtl.h"

#include "controller/StageController.h"
#include "controller/ValueEntry.h"

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string_view>

namespace pirvctl {

namespace {

constexpr const char* usage =
    "Usage: pirvctl COMMAND [AXIS] [VALUE]\n"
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
    "\n"
    "VALUE is judged as the dialog's Set Value: the whole of it must be one number\n"
    "of at most 18 characters, an optional sign then digits with at most one point,\n"
    "such as 1500, -12.5, +7, .5 or 7.; a negative VALUE is a value, not an option.\n"
    "\n"
#ifdef _WIN32
    "COM1 is the system's own port of that name.\n"
#else
    "COM1 is the device in PIRVSAMPLE_COM1 when set, else /dev/ttyS0.\n"
#endif
    "\n"
    "Exit status: 0 done; 1 the controller did not answer or the wait gave up;\n"
    "2 bad usage or a rejected value; 3 the port did not open.\n";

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

int axisNumber(std::string_view text)
{
    if (text == "A" || text == "a") return 1;
    if (text == "B" || text == "b") return 2;
    return 0;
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

int usageError(std::ostream& err, const char* message)
{
    err << "pirvctl: " << message << "\n" << "Try 'pirvctl --help'.\n";
    return exitUsage;
}

}  // namespace

int run(int argc, const char* const* argv, StageController& controller, std::ostream& out,
        std::ostream& err)
{
    if (argc < 2 || !argv[1]) return usageError(err, "missing command");
    std::string_view name = argv[1];
    if (name == "--help" || name == "-h") {
        out << usage;
        return exitDone;
    }
    const CommandEntry* entry = nullptr;
    for (const CommandEntry& candidate : commands) {
        if (candidate.name == name) entry = &candidate;
    }
    if (!entry) return usageError(err, "unknown command");
    int expected = 2 + (entry->takesAxis ? 1 : 0) + (entry->takesValue ? 1 : 0);
    if (argc != expected) return usageError(err, "wrong number of arguments");

    int axis = 0;
    if (entry->takesAxis) {
        axis = axisNumber(argv[2]);
        if (axis == 0) return usageError(err, "AXIS must be A or B");
    }
    float value = 0;
    if (entry->takesValue) {
        const char* text = argv[3];
        if (!ValueEntry::Read(text, std::strlen(text), value)) {
            err << " Invalid value.\n";
            return exitUsage;
        }
    }

    if (controller.Open() != 0) {
        err << "Can not open COM1 port.\n";
        controller.Close();
        return exitNoPort;
    }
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
    controller.Close();
    if (result != 0) {
        err << "pirvctl: the controller did not answer\n";
        return exitNoAnswer;
    }
    return exitDone;
}

}  // namespace pirvctl
