// pirvsample._link: the C++ half of the Python module. It holds the controller,
// lets the interpreter go while the controller waits, and hands each call's end
// to the Python half, which turns it into a value or an exception. Results are
// objects with named, read-only fields; paths go both ways as the file system's
// bytes (os.fsencode, os.fsdecode), so a name that is not UTF-8 opens as files do.
#include "StageLink.h"

#include "PirvVersion.h"
#include "controller/Protocol.h"
#include "controller/ValueEntry.h"
#include "comm/PortList.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

namespace py = pybind11;

namespace {

// Bytes from the file system or the comm layer as os.fsdecode gives them.
py::str fsText(const std::string& bytes)
{
    PyObject* text = PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

// A number as Python's float() takes it (an int, a float, a Fraction, a
// Decimal: anything with __float__ or __index__), except a bool, which is a
// truth and no position: TypeError for both, as Python's numeric calls give it.
// A number beyond the double range keeps its sign as an infinity; shown is how
// a message names it.
double realNumber(py::handle value, const char* what, std::string& shown)
{
    if (PyBool_Check(value.ptr())) throw py::type_error(std::string(what) + " must be a real number, not bool");
    double number = PyFloat_AsDouble(value.ptr());
    char text[48];
    if (number == -1.0 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
        PyErr_Clear();
        int negative = PyObject_RichCompareBool(value.ptr(), py::int_(0).ptr(), Py_LT);
        if (negative < 0) throw py::error_already_set();
        number = negative ? -HUGE_VAL : HUGE_VAL;
        std::snprintf(text, sizeof text, "%s %.6g", negative ? "below" : "above", negative ? -DBL_MAX : DBL_MAX);
    } else {
        std::snprintf(text, sizeof text, "%.6g", number);
    }
    shown = text;
    return number;
}

// The value rule of the dialog and pirvctl, for a Python number: ValueError in
// the words pirvctl gives the rule.
float acceptValue(py::handle value)
{
    std::string shown;
    double number = realNumber(value, "value", shown);
    float accepted = 0;
    // move_to and move_by alike send the value as it is given (REL - gets its negation).
    if (!ValueEntry::Accept(number, accepted, ValueEntry::Sent::asTyped)) {
        using V = ValueEntry::Verdict;
        throw py::value_error("invalid value " + shown + ": " +
                              ValueEntry::RuleBroken(std::isfinite(number) ? V::tooLarge : V::notANumber));
    }
    return accepted;
}

// Far beyond any wait of the controller, and well inside its clock's range (as pirvctl's --timeout).
constexpr double longestTimeout = 1e6;

// A call's bound in milliseconds from a timeout in seconds; 0 for None, which
// keeps the controller's own limits.
std::uint64_t acceptTimeout(py::handle timeout)
{
    if (timeout.is_none()) return 0;
    std::string shown;
    double seconds = realNumber(timeout, "timeout", shown);
    if (!(seconds > 0 && seconds <= longestTimeout)) {
        char bound[32];
        std::snprintf(bound, sizeof bound, "%g", longestTimeout);
        throw py::value_error("invalid timeout " + shown + ": seconds above 0 and at most " + bound);
    }
    return static_cast<std::uint64_t>(std::ceil(seconds * 1000.0));
}

// Asked from a wait without the interpreter: takes it back for a moment, to
// run the signal handlers (Ctrl+C) of the main thread.
bool pythonSignalled()
{
    py::gil_scoped_acquire acquire;
    return PyErr_CheckSignals() != 0;
}

// One call's end for Python: the link's, and the exception a signal handler
// raised in it (KeyboardInterrupt), for the Python half to raise with its words.
struct Call {
    StageLink::CallEnd end;
    py::object raised = py::none();
};

Call run(StageLink& link, StageLink::Operation operation, int axis, float value, bool wait,
         std::uint64_t limitMs, py::object stillAsking)
{
    StageLink::StillAsking told = [&stillAsking](const std::string& asked) {
        py::gil_scoped_acquire acquire;
        try {
            stillAsking(asked);
        } catch (py::error_already_set& error) {
            // The notice is a courtesy; a logging handler's fault does not end the call.
            error.discard_as_unraisable("pirvsample: telling that the controller is still asked");
        }
    };
    Call call;
    {
        py::gil_scoped_release release;
        call.end = link.Run(operation, axis, value, wait, limitMs, pythonSignalled,
                            stillAsking.is_none() ? StageLink::StillAsking() : told);
    }
    if (call.end.interrupted && PyErr_Occurred()) call.raised = py::error_already_set().value();
    return call;
}

}  // namespace

PYBIND11_MODULE(_link, m)
{
    m.doc() = "The controller half of pirvsample; use the pirvsample package, not this.";
    m.attr("__version__") = projectVersion::text;
    m.attr("LONGEST_TIMEOUT") = longestTimeout;

    py::enum_<StageLink::Operation>(m, "Operation")
        .value("positions", StageLink::Operation::Positions)
        .value("status", StageLink::Operation::Status)
        .value("sensors", StageLink::Operation::Sensors)
        .value("origin", StageLink::Operation::Origin)
        .value("absolute", StageLink::Operation::Absolute)
        .value("relative_plus", StageLink::Operation::RelativePlus)
        .value("relative_minus", StageLink::Operation::RelativeMinus)
        .value("stop", StageLink::Operation::Stop);

    // How a call ended, as the controller tells it; the Python half's one table maps each.
    using E = StageController::Ending;
    py::enum_<E>(m, "Ending")
        .value("done", E::done)
        .value("at_limit", E::atLimit)
        .value("still_moving", E::stillMoving)
        .value("stopped_moving", E::stoppedMoving)
        .value("silent", E::silent)
        .value("garbled", E::garbled)
        .value("stopped_garbled", E::stoppedGarbled)
        .value("stopped", E::stopped)
        .value("line_lost", E::lineLost)
        .value("not_opened", E::notOpened)
        .value("refused", E::refused);

    py::class_<StageLink::Opened>(m, "Opened", "How an open ended.")
        .def_readonly("done", &StageLink::Opened::done)
        .def_property_readonly("path", [](const StageLink::Opened& o) { return fsText(o.path); })
        .def_property_readonly("reason", [](const StageLink::Opened& o) { return fsText(o.reason); })
        .def_property_readonly("message", [](const StageLink::Opened& o) { return fsText(o.message); });

    // In the controller's order of its flag fields.
    py::class_<StageLink::Sensors>(m, "Sensors", "One axis's sensor inputs from one sensor reply.")
        .def_readonly("limit_cw", &StageLink::Sensors::limitCw)
        .def_readonly("limit_ccw", &StageLink::Sensors::limitCcw)
        .def_readonly("b_origin", &StageLink::Sensors::bOrigin)
        .def_readonly("origin", &StageLink::Sensors::origin);

    py::class_<Call>(m, "CallEnd", "What one call saw when it ended.")
        .def_property_readonly("ending", [](const Call& c) { return c.end.ending; })
        .def_property_readonly("closed", [](const Call& c) { return c.end.closed; })
        .def_property_readonly("may_be_moving", [](const Call& c) { return c.end.mayBeMoving; })
        .def_property_readonly("last_answered", [](const Call& c) { return c.end.lastAnswered; })
        .def_property_readonly("at_limit", [](const Call& c) { return c.end.atLimit; })
        .def_property_readonly("position_a", [](const Call& c) { return static_cast<double>(c.end.positionA); })
        .def_property_readonly("position_b", [](const Call& c) { return static_cast<double>(c.end.positionB); })
        .def_property_readonly("busy", [](const Call& c) { return c.end.busy; })
        .def_property_readonly("sensors_read", [](const Call& c) { return c.end.sensorsRead; })
        .def_property_readonly("sensors_a", [](const Call& c) { return c.end.a; })
        .def_property_readonly("sensors_b", [](const Call& c) { return c.end.b; })
        .def_property_readonly("raised", [](const Call& c) { return c.raised; },
                               "the exception a signal handler raised during the call, or None");

    py::class_<comm::PortInfo>(m, "PortInfo", "One line of pirvctl ports.")
        .def_property_readonly("path", [](const comm::PortInfo& p) { return fsText(p.path); })
        .def_property_readonly("device", [](const comm::PortInfo& p) { return fsText(p.device); })
        .def_property_readonly("holder",
                               [](const comm::PortInfo& p) {
                                   return p.lockPid > 0 ? py::object(py::int_(p.lockPid)) : py::object(py::none());
                               })
        .def_readonly("may_open", &comm::PortInfo::mayOpen)
        .def_property_readonly("owner", [](const comm::PortInfo& p) { return fsText(p.owner); })
        .def_property_readonly("group", [](const comm::PortInfo& p) { return fsText(p.group); })
        .def_property_readonly("mode", [](const comm::PortInfo& p) { return comm::modeText(p.mode); });

    py::class_<StageLink>(m, "Link", "One controller on one port; its calls take one exchange at a time.")
        .def(py::init([](std::optional<py::bytes> port, bool fixedWait) {
                 return new StageLink(port ? std::optional<std::string>(std::string(*port)) : std::nullopt,
                                      fixedWait);
             }),
             py::arg("port"), py::arg("fixed_wait") = false)
        .def("open",
             [](StageLink& link) {
                 py::gil_scoped_release release;
                 return link.Open();
             })
        .def("close",
             [](StageLink& link) {
                 py::gil_scoped_release release;
                 link.Close();
             })
        .def_property_readonly("port_path", [](const StageLink& link) { return fsText(link.PortPath()); })
        .def("run", &run, py::arg("operation"), py::arg("axis"), py::arg("value"), py::arg("wait"),
             py::arg("limit_ms"), py::arg("still_asking"));

    m.def("accept_value", &acceptValue, py::arg("value"),
          "The value as the controller will get it (a float) in move_to or move_by, or TypeError / ValueError.");
    m.def("accept_timeout", &acceptTimeout, py::arg("timeout"),
          "A timeout in seconds (or None) as milliseconds for run (0: the controller's limits), or "
          "TypeError / ValueError.");
    m.def("list_ports", [] {
        py::gil_scoped_release release;
        return comm::listPorts();
    });
}
