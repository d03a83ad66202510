// pirvsample._link: the C++ half of the Python module. It holds the controller,
// lets the interpreter go while the controller waits, and hands each call's end
// to the Python half, which turns it into a value or an exception.
#include "StageLink.h"

#include "PirvVersion.h"
#include "controller/ValueEntry.h"
#include "win32/posix/PortList.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace py = pybind11;

namespace {

const char* outcomeName(StageController::Outcome outcome)
{
    using O = StageController::Outcome;
    switch (outcome) {
    case O::answered: return "answered";
    case O::silent: return "silent";
    case O::lineLost: return "lineLost";
    case O::stopped: return "stopped";
    case O::notOpened: return "notOpened";
    case O::refused: return "refused";
    }
    return "refused";
}

// The value rule of the dialog and pirvctl, for a Python number: a text is a
// TypeError as in Python's own numeric calls, a number outside the rule a ValueError.
float acceptValue(py::handle value)
{
    double number = PyFloat_AsDouble(value.ptr());
    if (number == -1.0 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
        PyErr_Clear();
        number = HUGE_VAL;
    }
    float accepted = 0;
    // move_to and move_by alike send the value as it is given (REL - gets its negation).
    if (!ValueEntry::Accept(number, accepted, ValueEntry::Sent::asTyped)) {
        char shown[32];
        std::snprintf(shown, sizeof shown, "%.6g", number);
        throw py::value_error(std::string("value ") + shown +
                              " is not one the controller takes: a finite number whose command "
                              "number has at most 12 characters");
    }
    return accepted;
}

// Asked from a wait without the interpreter: takes it back for a moment, to
// run the signal handlers (Ctrl+C) of the main thread.
bool pythonSignalled()
{
    py::gil_scoped_acquire acquire;
    return PyErr_CheckSignals() != 0;
}

py::tuple run(StageLink& link, int operation, int axis, float value, bool wait, std::uint64_t limitMs)
{
    StageLink::Ended ended;
    {
        py::gil_scoped_release release;
        ended = link.Run(static_cast<StageLink::Operation>(operation), axis, value, wait, limitMs,
                         pythonSignalled);
    }
    // The stage goes on with its move; only the waiting ends.
    if (ended.interrupted) throw py::error_already_set();
    py::object flags = py::none();
    if (ended.flagsRead) {
        py::tuple f(8);
        for (int i = 0; i < 8; ++i) f[i] = py::bool_(ended.flags[i] != 0);
        flags = f;
    }
    return py::make_tuple(outcomeName(ended.outcome), ended.done, ended.seenMoving, ended.lastAnswered,
                          ended.atLimit, static_cast<double>(ended.positionA),
                          static_cast<double>(ended.positionB), ended.busy != 0, flags, ended.garbled);
}

// What pirvctl ports prints, a tuple a port, for the Python half's PortInfo.
py::list listPorts()
{
    std::vector<win32::PortInfo> found;
    {
        py::gil_scoped_release release;
        found = win32::listPorts();
    }
    py::list ports;
    for (const win32::PortInfo& port : found) {
        py::object holder = port.lockPid > 0 ? py::object(py::int_(port.lockPid)) : py::object(py::none());
        ports.append(py::make_tuple(port.path, port.device, holder, port.mayOpen, port.owner, port.group,
                                    win32::modeText(port.mode)));
    }
    return ports;
}

}  // namespace

PYBIND11_MODULE(_link, m)
{
    m.doc() = "The controller half of pirvsample; use the pirvsample package, not this.";
    m.attr("__version__") = projectVersion::text;

    py::enum_<StageLink::Operation>(m, "Operation")
        .value("positions", StageLink::Operation::Positions)
        .value("status", StageLink::Operation::Status)
        .value("sensors", StageLink::Operation::Sensors)
        .value("origin", StageLink::Operation::Origin)
        .value("absolute", StageLink::Operation::Absolute)
        .value("relative_plus", StageLink::Operation::RelativePlus)
        .value("relative_minus", StageLink::Operation::RelativeMinus)
        .value("stop", StageLink::Operation::Stop);

    py::class_<StageLink>(m, "Link", "One controller on one port; the Stage's lock serialises its calls.")
        .def(py::init<std::optional<std::string>>(), py::arg("port"))
        .def(
            "open",
            [](StageLink& link) {
                StageLink::Opened opened;
                {
                    py::gil_scoped_release release;
                    opened = link.Open();
                }
                return py::make_tuple(opened.done, opened.path, opened.reason, opened.message);
            },
            "(done, path, reason, message)")
        .def(
            "close",
            [](StageLink& link) {
                py::gil_scoped_release release;
                link.Close();
            })
        .def_property_readonly("port_path", &StageLink::PortPath)
        .def(
            "run",
            [](StageLink& link, StageLink::Operation operation, int axis, float value, bool wait,
               std::uint64_t limitMs) { return run(link, static_cast<int>(operation), axis, value, wait, limitMs); },
            py::arg("operation"), py::arg("axis"), py::arg("value"), py::arg("wait"), py::arg("limit_ms"),
            "(outcome, done, seen_moving, last_answered, at_limit, position_a, position_b, busy, flags, garbled)");

    m.def("accept_value", &acceptValue, py::arg("value"),
          "The value as the controller will get it (a float) in move_to or move_by, or TypeError / ValueError.");
    m.def("list_ports", &listPorts);
}
