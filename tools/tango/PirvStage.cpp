#include "PirvStage.h"

#include "PirvStageClass.h"

#include "controller/ValueEntry.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

#include <sys/time.h>

namespace {

constexpr const char* axisNames = "AB";

// A number from a client is judged by the one value rule for numbers, with the
// sign it is sent with (a write and MoveRelative send it as given, REL - the
// negated negative); a refusal names the number as the client sent it and the
// rule in pirvctl's words.
bool passesValueRule(double number, float& value, std::string& words)
{
    if (ValueEntry::Accept(number, value, ValueEntry::Sent::asTyped)) return true;
    char text[64];
    auto written = std::to_chars(text, text + sizeof text, number);
    words = "invalid value '" + std::string(text, written.ptr) + "': " +
            ValueEntry::RuleBroken(std::isfinite(number) ? ValueEntry::Verdict::tooLarge : ValueEntry::Verdict::notANumber);
    return false;
}

// Tango's monitors know a thread by its omni_thread; the worker's thread is a
// std::thread, so it is given one for as long as it lives.
class OmniIdentity {
public:
    OmniIdentity() : dummy_(omni_thread::self() == nullptr ? omni_thread::create_dummy() : nullptr) {}
    ~OmniIdentity()
    {
        if (dummy_ != nullptr) omni_thread::release_dummy();
    }
    OmniIdentity(const OmniIdentity&) = delete;
    OmniIdentity& operator=(const OmniIdentity&) = delete;

private:
    omni_thread* dummy_;
};

// Tango's own guard leaves g++ unsure whether its monitor is set.
class DeviceMonitor {
public:
    explicit DeviceMonitor(Tango::TangoMonitor& monitor) : monitor_(monitor) { monitor_.get_monitor(); }
    ~DeviceMonitor() { monitor_.rel_monitor(); }
    DeviceMonitor(const DeviceMonitor&) = delete;
    DeviceMonitor& operator=(const DeviceMonitor&) = delete;

private:
    Tango::TangoMonitor& monitor_;
};

// Tango 9.3 gives State and Status a description of their own ("No
// description") and no way to set another; the member is the base's.
struct AttributeDescription : Tango::Attribute {
    static std::string& Of(Tango::Attribute& attribute) { return attribute.*(&AttributeDescription::description); }
};

const struct {
    const char* attribute;
    const char* description;
} ownAttributes[] = {
    {"State", "ON idle; MOVING while the axis moves; ALARM at a limit or after a move that stopped at one; FAULT "
              "without a line or an answer, or with a property Init refused; UNKNOWN until the controller has answered"},
    {"Status", "the state in words, with the cause of a FAULT as pirvctl says it"},
};

[[noreturn]] void refuse(const char* reason, const std::string& description, const char* origin)
{
    Tango::Except::throw_exception(reason, description, origin);
}

// The whole text one number, else false.
template <typename Number>
bool numberOf(const std::string& text, Number& number)
{
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, number);
    return error == std::errc() && stop == end;
}

bool lowerCaseIs(const std::string& text, const char* word)
{
    return text.size() == std::strlen(word) &&
           std::equal(text.begin(), text.end(), word, [](char a, char b) { return std::tolower(a) == b; });
}

// Below 100 ms a poll (about 55 ms at 9600 baud) leaves the line no rest; above
// a minute the live view is no live view.
constexpr long minPollPeriodMs = 100;
constexpr long maxPollPeriodMs = 60000;
// One attempt with its drain and a network round trip fits in half a second;
// past 330 s the controller's own attempts have ended the query already.
constexpr double minTimeoutSeconds = 0.5;
constexpr double maxTimeoutSeconds = 330;

const PirvStage::Property properties[] = {
    {"Port",
     "the controller's line: a device path or a URL (rfc2217://HOST:PORT, socket://HOST:PORT), as PIRVSAMPLE_COM1 "
     "takes it; left out: PIRVSAMPLE_COM1, else COM1's default",
     "", "a device path or URL; leave it out for PIRVSAMPLE_COM1 or COM1's default",
     [](const std::string& text, PirvStage::Setup& setup) {
         setup.settings.port = text;
         return !text.empty();
     }},
    {"Axis", "A or B; left out: the last member of the device name (lab/pirv/a: A)", "", "A or B",
     [](const std::string& text, PirvStage::Setup& setup) {
         setup.axisText = text;
         return text.find('/') == std::string::npos && PirvStage::AxisFromName(text) != 0;
     }},
    {"PollPeriod",
     "milliseconds from one poll (Q:1, then I:) to the next; the devices of one controller give the same", "1000",
     "a whole number of milliseconds from 100 to 60000",
     [](const std::string& text, PirvStage::Setup& setup) {
         long period = 0;
         if (!numberOf(text, period) || period < minPollPeriodMs || period > maxPollPeriodMs) return false;
         setup.settings.pollPeriodMs = static_cast<int>(period);
         return true;
     }},
    {"Timeout",
     "seconds one query may go unanswered (each status query of a move too) before the device is FAULT and asks "
     "again at the next poll; a move's own wait stays bounded by its time, about 330 s; the devices of one "
     "controller give the same",
     "3", "a number of seconds from 0.5 to 330",
     [](const std::string& text, PirvStage::Setup& setup) {
         double seconds = 0;
         if (!numberOf(text, seconds) || !(seconds >= minTimeoutSeconds && seconds <= maxTimeoutSeconds)) return false;
         setup.settings.timeoutMs = static_cast<unsigned>(std::lround(seconds * 1000));
         return true;
     }},
    {"FixedWait",
     "true: every reply waited for as the dialog waits (100 ms, then 10 ms of quiet, and its pause between a poll's "
     "two queries); false: read as soon as it is all in; the devices of one controller give the same",
     "false", "true or false",
     [](const std::string& text, PirvStage::Setup& setup) {
         setup.settings.fixedWait = lowerCaseIs(text, "true") || text == "1";
         return setup.settings.fixedWait || lowerCaseIs(text, "false") || text == "0";
     }},
};

}  // namespace

std::span<const PirvStage::Property> PirvStage::Properties() { return properties; }

PirvStage::PirvStage(PirvStageClass* deviceClass, const char* name)
    : Tango::Device_5Impl(deviceClass, name, "one axis (A or B) of a two-axis stage controller on an RS-232C line"),
      owner(*deviceClass)
{
    init_device();
}

PirvStage::~PirvStage()
{
    // Waits for a call in progress on the worker's thread: after this none comes.
    subscription.reset();
    owner.Release(get_name());
}

StageSnapshot PirvStage::Seen() const { return worker ? worker->Snapshot() : StageSnapshot{}; }

int PirvStage::AxisFromName(const std::string& name)
{
    std::string last = name.substr(name.rfind('/') + 1);
    if (last == "a" || last == "A") return 1;
    if (last == "b" || last == "B") return 2;
    return 0;
}

std::string PirvStage::ReadProperties(Setup& setup)
{
    Tango::DbData data;
    for (const Property& property : properties) data.push_back(Tango::DbDatum(property.name));
    if (Tango::Util::_UseDb) get_db_device()->get_property(data);
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i].is_empty()) continue;
        std::string text;
        data[i] >> text;
        // How Tango hands over a value written as "".
        if (text == "NULL") text.clear();
        const Property& property = properties[i];
        if (!property.apply(text, setup)) {
            return std::string(property.name) + " is '" + text + "'; it must be " + property.accepts;
        }
    }
    return "";
}

void PirvStage::init_device()
{
    Setup setup;
    setup.settings.timeoutMs = defaultTimeoutMs;
    std::string refused = ReadProperties(setup);
    axis = refused.empty() && !setup.axisText.empty() ? AxisFromName(setup.axisText) : AxisFromName(get_name());
    axisProblem.clear();
    if (axis == 0) axisProblem = "the device name " + get_name() + " does not end in a or b; set the Axis property";

    if (!initialised) {
        set_change_event("Position", true, false);
        set_change_event("State", true, false);
        set_change_event("Limit_switches", true, false);
        for (const auto& row : ownAttributes) {
            AttributeDescription::Of(get_device_attr()->get_attr_by_name(row.attribute)) = row.description;
        }
        initialised = true;
    }
    StageWorker* chosen = nullptr;
    if (refused.empty()) {
        chosen = owner.WorkerFor(get_name(), setup.settings, portProblem);
    } else {
        // A device refused at Init uses no line until its property is mended.
        owner.Release(get_name());
        portProblem = refused;
    }
    if (chosen == worker && worker != nullptr) {
        // Tango's Init: the line is closed and opened again.
        worker->Reinit(setup.settings);
        return;
    }
    subscription.reset();
    worker = chosen;
    if (worker == nullptr) return;
    subscription = worker->Listen([this](const StageSnapshot& snapshot) { OnSnapshot(snapshot); });
    // The first device of a controller starts its worker; the others find it running.
    worker->Start(setup.settings);
}

void PirvStage::delete_device() {}

const StageSnapshot::Axis& PirvStage::AxisOf(const StageSnapshot& snapshot) const
{
    return snapshot.axes[axis - 1];
}

PirvStage::View PirvStage::ViewOf(const StageSnapshot& snapshot) const
{
    if (worker == nullptr) return {Tango::FAULT, portProblem, Tango::ATTR_INVALID};
    if (axis == 0) return {Tango::FAULT, axisProblem, Tango::ATTR_INVALID};
    std::string name = std::string("axis ") + axisNames[axis - 1];
    if (!snapshot.lineUp) return {Tango::FAULT, snapshot.cause, Tango::ATTR_INVALID};
    const StageSnapshot::Axis& seen = AxisOf(snapshot);
    if (seen.moving) return {Tango::MOVING, name + " is moving", Tango::ATTR_CHANGING};
    // Only what the controller has said: no position or state of its is made up.
    if (!snapshot.statusAsked || !seen.positionKnown) {
        return {Tango::UNKNOWN, name + " is not known yet: the controller has not answered", Tango::ATTR_INVALID};
    }
    if (!snapshot.sensorsKnown) {
        return {Tango::UNKNOWN, name + "'s sensors are not known yet: the controller has not answered",
                Tango::ATTR_VALID};
    }
    if (seen.limitCw) return {Tango::ALARM, name + " is at a limit: LIMIT CW", Tango::ATTR_ALARM};
    if (seen.limitCcw) return {Tango::ALARM, name + " is at a limit: LIMIT CCW", Tango::ATTR_ALARM};
    if (seen.stoppedAtLimit) return {Tango::ALARM, name + " stopped at a limit", Tango::ATTR_ALARM};
    return {Tango::ON, name + " is idle", Tango::ATTR_VALID};
}

Tango::AttrQuality PirvStage::SensorsQuality(const StageSnapshot& snapshot) const
{
    return axis != 0 && snapshot.lineUp && snapshot.sensorsKnown ? Tango::ATTR_VALID : Tango::ATTR_INVALID;
}

Tango::DevState PirvStage::dev_state()
{
    View view = ViewOf(Seen());
    set_state(view.state);
    return view.state;
}

Tango::ConstDevString PirvStage::dev_status()
{
    View view = ViewOf(Seen());
    set_status(view.status);
    return device_status.c_str();
}

void PirvStage::CheckAxis() const
{
    if (axis == 0) refuse("PirvStage_Axis", axisProblem, "PirvStage");
}

void PirvStage::read_Position(Tango::Attribute& attr)
{
    CheckAxis();
    StageSnapshot snapshot = Seen();
    positionRead = AxisOf(snapshot).position;
    attr.set_value(&positionRead);
    attr.set_quality(ViewOf(snapshot).quality);
}

void PirvStage::read_Limit_switches(Tango::Attribute& attr)
{
    CheckAxis();
    StageSnapshot snapshot = Seen();
    const StageSnapshot::Axis& seen = AxisOf(snapshot);
    // Sardana's order: home, upper, lower.
    limitSwitchesRead[0] = seen.origin;
    limitSwitchesRead[1] = seen.limitCw;
    limitSwitchesRead[2] = seen.limitCcw;
    attr.set_value(limitSwitchesRead, 3);
    attr.set_quality(SensorsQuality(snapshot));
}

void PirvStage::read_BOrigin(Tango::Attribute& attr)
{
    CheckAxis();
    StageSnapshot snapshot = Seen();
    bOriginRead = AxisOf(snapshot).bOrigin;
    attr.set_value(&bOriginRead);
    attr.set_quality(SensorsQuality(snapshot));
}

void PirvStage::Move(StageWorker::Motion motion, float value)
{
    CheckAxis();
    if (worker == nullptr) refuse("PirvStage_Port", portProblem, "PirvStage::Move");
    // Returns once the command is on the line: a move this call reports done is
    // one the controller was given.
    StageWorker::MoveAnswer answer = worker->RequestMove(axis, motion, value);
    switch (answer.refusal) {
    case StageWorker::Refusal::none: return;
    case StageWorker::Refusal::busy:
        refuse("PirvStage_Busy",
               std::string("axis ") + axisNames[axis - 1] + " is moving; a move of it waits for the end of this one",
               "PirvStage::Move");
    case StageWorker::Refusal::noLine: refuse("PirvStage_NoLine", answer.cause, "PirvStage::Move");
    case StageWorker::Refusal::unknown:
        refuse("PirvStage_Unknown", ViewOf(Seen()).status, "PirvStage::Move");
    case StageWorker::Refusal::notSent: refuse("PirvStage_NotSent", answer.cause, "PirvStage::Move");
    case StageWorker::Refusal::sendFailed: refuse("PirvStage_SendFailed", answer.cause, "PirvStage::Move");
    case StageWorker::Refusal::unconfirmed: refuse("PirvStage_Unconfirmed", answer.cause, "PirvStage::Move");
    }
}

void PirvStage::write_Position(Tango::WAttribute& attr)
{
    Tango::DevDouble target = 0;
    attr.get_write_value(target);
    float value = 0;
    std::string words;
    if (!passesValueRule(target, value, words)) refuse("PirvStage_InvalidValue", words, "PirvStage::write_Position");
    Move(StageWorker::Motion::Absolute, value);
}

void PirvStage::Home()
{
    Move(StageWorker::Motion::Origin, 0.0f);
    SetSetPoint(0);
}

void PirvStage::MoveRelative(Tango::DevDouble distance)
{
    float value = 0;
    std::string words;
    if (!passesValueRule(distance, value, words)) refuse("PirvStage_InvalidValue", words, "PirvStage::MoveRelative");
    float from = axis != 0 ? AxisOf(Seen()).position : 0.0f;
    // REL + or REL -, as the dialog's buttons send them.
    if (std::signbit(value)) Move(StageWorker::Motion::RelativeMinus, -value);
    else Move(StageWorker::Motion::RelativePlus, value);
    SetSetPoint(static_cast<Tango::DevDouble>(from) + value);
}

void PirvStage::SetSetPoint(Tango::DevDouble target)
{
    get_device_attr()->get_w_attr_by_name("Position").set_write_value(target);
    setPointKnown = true;
}

void PirvStage::Stop()
{
    refuse("PirvStage_NoStop", "the controller's command set has no stop; the move runs to its end",
           "PirvStage::Stop");
}

void PirvStage::Abort()
{
    refuse("PirvStage_NoStop", "the controller's command set has no stop; the move runs to its end",
           "PirvStage::Abort");
}

void PirvStage::OnSnapshot(const StageSnapshot& snapshot)
{
    if (axis == 0) return;
    View view = ViewOf(snapshot);
    const StageSnapshot::Axis& seen = AxisOf(snapshot);
    bool limits[3] = {seen.origin, seen.limitCw, seen.limitCcw};
    Tango::AttrQuality sensorsQuality = SensorsQuality(snapshot);
    thread_local OmniIdentity identity;
    try {
        DeviceMonitor guard(get_dev_monitor());
        timeval now{};
        gettimeofday(&now, nullptr);
        set_status(view.status);
        // A client's form shows the axis where it is until a move is asked.
        if (!setPointKnown && snapshot.statusAsked && seen.positionKnown) SetSetPoint(seen.position);
        if (!pushedOnce || view.state != pushedState) {
            // For State Tango pushes the device's state, whatever data it is given.
            set_state(view.state);
            push_change_event("State");
            pushedState = view.state;
        }
        if (!pushedOnce || seen.position != pushedPosition || view.quality != pushedQuality) {
            positionRead = seen.position;
            push_change_event("Position", &positionRead, now, view.quality, 1, 0, false);
            pushedPosition = seen.position;
            pushedQuality = view.quality;
        }
        if (!pushedOnce || std::memcmp(limits, pushedLimits, sizeof limits) != 0 ||
            sensorsQuality != pushedSensorsQuality) {
            for (int i = 0; i < 3; ++i) limitSwitchesRead[i] = limits[i];
            push_change_event("Limit_switches", limitSwitchesRead, now, sensorsQuality, 3, 0, false);
            std::memcpy(pushedLimits, limits, sizeof limits);
            pushedSensorsQuality = sensorsQuality;
        }
        pushedOnce = true;
    } catch (Tango::DevFailed&) {
        // The monitor was not had in time (the device is being re-initialised or
        // shut down): the next change pushes again.
    }
}
