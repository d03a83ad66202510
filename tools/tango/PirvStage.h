// One axis of the stage as a Tango device of class PirvStage. The device never
// touches the line: it reads what its controller's StageWorker last saw and
// hands it moves, and it pushes change events from the worker's calls.
//
// Threads: Tango's threads call the attribute, command and state methods under
// the device's monitor; OnSnapshot runs on the subscription's thread and takes
// the same monitor before it touches the attributes, so a write that holds it
// while it waits for its move's command holds up only this device's events.
#pragma once

#include "StageWorker.h"

class PirvStageClass;

#include <tango.h>

#include <memory>
#include <span>
#include <string>

class PirvStage : public Tango::Device_5Impl {
public:
    PirvStage(PirvStageClass* deviceClass, const char* name);
    ~PirvStage() override;

    void init_device() override;
    void delete_device() override;
    Tango::DevState dev_state() override;
    Tango::ConstDevString dev_status() override;

    void read_Position(Tango::Attribute& attr);
    void write_Position(Tango::WAttribute& attr);
    void read_Limit_switches(Tango::Attribute& attr);
    void read_BOrigin(Tango::Attribute& attr);

    void Home();
    void MoveRelative(Tango::DevDouble distance);
    [[noreturn]] void Stop();
    [[noreturn]] void Abort();

    // The axis the name's last member names ("lab/pirv/a": 1), 0 for none.
    static int AxisFromName(const std::string& name);

    // What a device's properties give it.
    struct Setup {
        StageWorker::Settings settings;
        std::string axisText;  // empty: the axis from the device name
    };
    // A device property as Tango's wizards show it (Jive, the admin device's
    // QueryWizardDevProperty) and as Init reads it.
    struct Property {
        const char* name;
        const char* description;
        const char* defaultValue;  // "" when the default is not a value of its own
        const char* accepts;       // what a refusal says it takes
        bool (*apply)(const std::string& text, Setup& setup);  // false: refused
    };
    static std::span<const Property> Properties();
    // The Timeout when none is given: a poll's query is answered within
    // milliseconds, and a network port's prompt exchange waits out a round
    // trip of up to 2 s; 3 s tells silence well before the controller's own
    // 330 s and keeps a slow link's reply.
    static constexpr unsigned defaultTimeoutMs = 3000;

private:
    struct View {
        Tango::DevState state;
        std::string status;
        Tango::AttrQuality quality;
    };
    View ViewOf(const StageSnapshot& snapshot) const;
    const StageSnapshot::Axis& AxisOf(const StageSnapshot& snapshot) const;
    // VALID only for sensor flags the controller gave on a line that is up.
    Tango::AttrQuality SensorsQuality(const StageSnapshot& snapshot) const;
    void CheckAxis() const;
    void Move(StageWorker::Motion motion, float value);
    void OnSnapshot(const StageSnapshot& snapshot);
    // Position's set point, Tango's w_value, under the device's monitor.
    void SetSetPoint(Tango::DevDouble target);
    // Reads and judges every property; "" when each passed.
    std::string ReadProperties(Setup& setup);
    // What the worker last saw; nothing while the device has none.
    StageSnapshot Seen() const;

    PirvStageClass& owner;
    StageWorker* worker = nullptr;  // none while portProblem says why
    std::string portProblem;        // a property refused, or one its controller's devices disagree on
    int axis = 0;
    std::string axisProblem;  // why the device has no axis
    bool initialised = false;
    std::unique_ptr<StageWorker::Subscription> subscription;

    // What the attributes hand Tango, and what the last events carried.
    Tango::DevDouble positionRead = 0;
    Tango::DevBoolean limitSwitchesRead[3] = {false, false, false};
    Tango::DevBoolean bOriginRead = false;
    bool setPointKnown = false;  // Position's set point has been given a value
    bool pushedOnce = false;
    Tango::DevDouble pushedPosition = 0;
    Tango::AttrQuality pushedQuality = Tango::ATTR_VALID;
    Tango::DevState pushedState = Tango::UNKNOWN;
    bool pushedLimits[3] = {false, false, false};
    Tango::AttrQuality pushedSensorsQuality = Tango::ATTR_VALID;
};
