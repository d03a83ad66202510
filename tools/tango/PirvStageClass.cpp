/*
 * Binds the device's methods to Tango and shares out the workers that own the controllers' lines.
 * The attribute and command objects keep no device state: Tango hands them a device and they
 * forward to its method. init makes the single class object, whose constructor publishes the
 * property texts; Tango then calls the factories, which fill its lists and build and export the
 * devices. WorkerFor and Release keep the controllers table under controllersLock, and a worker
 * whose last device leaves is stopped and removed.
 */
#include "PirvStageClass.h"

#include "PirvStage.h"
#include "comm/PortNames.h"

#include <iostream>
#include <iterator>

namespace {

// The cast is unchecked; it holds because device_factory puts nothing but PirvStage objects into
// this class's device list.
PirvStage& stage(Tango::DeviceImpl* device) { return *static_cast<PirvStage*>(device); }

class PositionAttr : public Tango::Attr {
public:
    PositionAttr() : Tango::Attr("Position", Tango::DEV_DOUBLE, Tango::READ_WRITE) {}
    void read(Tango::DeviceImpl* device, Tango::Attribute& attr) override { stage(device).read_Position(attr); }
    void write(Tango::DeviceImpl* device, Tango::WAttribute& attr) override { stage(device).write_Position(attr); }
};

class LimitSwitchesAttr : public Tango::SpectrumAttr {
public:
    LimitSwitchesAttr() : Tango::SpectrumAttr("Limit_switches", Tango::DEV_BOOLEAN, Tango::READ, 3) {}
    void read(Tango::DeviceImpl* device, Tango::Attribute& attr) override { stage(device).read_Limit_switches(attr); }
};

class BOriginAttr : public Tango::Attr {
public:
    BOriginAttr() : Tango::Attr("BOrigin", Tango::DEV_BOOLEAN, Tango::READ) {}
    void read(Tango::DeviceImpl* device, Tango::Attribute& attr) override { stage(device).read_BOrigin(attr); }
};

// A command without argument or result, run by one member of the device.
class VoidCommand : public Tango::Command {
public:
    // [[noreturn]] is not part of a function's type, so Stop and Abort fit the same member pointer
    // as Home.
    VoidCommand(const char* name, void (PirvStage::*run)())
        : Tango::Command(name, Tango::DEV_VOID, Tango::DEV_VOID, "", "", Tango::OPERATOR), run_(run)
    {
    }
    CORBA::Any* execute(Tango::DeviceImpl* device, const CORBA::Any&) override
    {
        (stage(device).*run_)();
        // The empty result Tango expects of a DEV_VOID command; Stop and Abort never get this far.
        return insert();
    }

private:
    void (PirvStage::*run_)();
};

class MoveRelativeCommand : public Tango::Command {
public:
    MoveRelativeCommand()
        : Tango::Command("MoveRelative", Tango::DEV_DOUBLE, Tango::DEV_VOID, "distance: REL + when positive, REL - when negative",
                         "", Tango::OPERATOR)
    {
    }
    CORBA::Any* execute(Tango::DeviceImpl* device, const CORBA::Any& in) override
    {
        Tango::DevDouble distance = 0;
        // Throws DevFailed when the argument is not a double, so no move is asked for.
        extract(in, distance);
        stage(device).MoveRelative(distance);
        return insert();
    }
};

struct AttributeText {
    Tango::Attr* attr;
    const char* description;
    const char* format;
    const char* unit;
};

}  // namespace

std::atomic<PirvStageClass*> PirvStageClass::only = nullptr;

namespace {

// What a client with read access only may run under Tango's access control:
// what changes nothing. Not Init: it closes the line and opens it again, which
// ends a writer's move wait and its poll. Not Stop or Abort: they act on a move.
// (The service grants State and Status to every class besides.)
const char* const readOnlyCommands[] = {"State", "Status"};

// The access control service reads the class property AllowedAccessCmd from the
// database, so the class writes it there at each start: this list is the one.
void declareReadOnlyCommands(Tango::DeviceClass& deviceClass)
{
    // Without a database server, or with a property file in its place, there is no access control
    // list to write.
    if (!Tango::Util::_UseDb || Tango::Util::_FileDb) return;
    Tango::DbDatum allowed("AllowedAccessCmd");
    std::vector<std::string> commands(std::begin(readOnlyCommands), std::end(readOnlyCommands));
    allowed << commands;
    Tango::DbData properties{allowed};
    try {
        // Replaces whatever list the database held, so an edit made there lasts until the next
        // start.
        deviceClass.get_db_class()->put_property(properties);
    } catch (const Tango::DevFailed& failure) {
        // A failed write is only reported: the server starts all the same, and the database keeps
        // the list it had.
        std::cerr << "PirvStage: the commands a read-only client may run are not in the database: "
                  << failure.errors[0].desc.in() << std::endl;
    }
}

}  // namespace

PirvStageClass::PirvStageClass(std::string& name) : Tango::DeviceClass(name)
{
    declareReadOnlyCommands(*this);
    // What Jive's wizard and QueryWizardDevProperty show of each property.
    for (const PirvStage::Property& property : PirvStage::Properties()) {
        std::string propertyName = property.name;
        std::string description = property.description;
        std::string defaultValue = property.defaultValue;
        // The short form declares no default, so a wizard is not shown an empty one as if it were
        // a value.
        if (defaultValue.empty()) add_wiz_dev_prop(propertyName, description);
        else add_wiz_dev_prop(propertyName, description, defaultValue);
    }
}

PirvStageClass::~PirvStageClass()
{
    // Joins the worker threads while the whole object still stands; ~StageWorker calls Stop again
    // later and finds nothing to join.
    StopWorkers();
    only = nullptr;
}

namespace {

// The properties the devices of one controller must agree on: their worker
// polls and waits for all of them alike.
const struct SharedProperty {
    const char* name;
    // The text serves both for the comparison and for the message: a timeoutMs of 2500 gives
    // "2.5".
    std::string (*value)(const StageWorker::Settings&);  // as the property is written
} sharedProperties[] = {
    {"PollPeriod", [](const StageWorker::Settings& s) { return std::to_string(s.pollPeriodMs); }},
    {"FixedWait", [](const StageWorker::Settings& s) { return std::string(s.fixedWait ? "true" : "false"); }},
    {"Timeout", [](const StageWorker::Settings& s) { return StageWorker::SecondsText(s.timeoutMs); }},
};

}  // namespace

// The caller holds controllersLock.
void PirvStageClass::LeaveOthers(const std::string& device, const std::string& key)
{
    for (auto it = controllers.begin(); it != controllers.end();) {
        if (it->first != key && it->second.devices.erase(device) != 0 && it->second.devices.empty()) {
            // Stop returns once the worker's thread has closed the line and ended, and the lock is
            // held until then. Erasing the entry destroys the worker, so a pointer the device got
            // from WorkerFor earlier must not be used after this.
            it->second.worker->Stop();
            it = controllers.erase(it);
        } else {
            ++it;
        }
    }
}

StageWorker* PirvStageClass::WorkerFor(const std::string& device, const StageWorker::Settings& settings,
                                       std::string& problem)
{
    std::lock_guard<std::mutex> lock(controllersLock);
    // Two names of one device (COM1 and the device it stands for) are one controller.
    const std::string key = comm::resolvedPort(StageWorker::PortName(settings));
    // The former controller is left before the new one is judged, so a device refused below
    // belongs to no worker at all.
    LeaveOthers(device, key);
    Controller& controller = controllers[key];
    if (!controller.worker) controller.worker = std::make_unique<StageWorker>();
    // Taken out first so that a device is not compared with its own former settings: one alone on
    // its controller may change PollPeriod at Init, while one that shares it must match the
    // others.
    controller.devices.erase(device);
    if (!controller.devices.empty()) {
        for (const SharedProperty& property : sharedProperties) {
            if (property.value(settings) == property.value(controller.settings)) continue;
            // Only the first property that differs is named, as in "PollPeriod is 500 here but 200
            // on lab/pirv/a". The device quoted is the first by name in the set; any would do,
            // since they all agreed.
            problem = std::string(property.name) + " is " + property.value(settings) + " here but " +
                      property.value(controller.settings) + " on " + *controller.devices.begin() +
                      ", which shares the controller on " + key + "; give them the same " + property.name;
            return nullptr;
        }
    } else {
        controller.settings = settings;
    }
    controller.devices.insert(device);
    problem.clear();
    return controller.worker.get();
}

void PirvStageClass::Release(const std::string& device)
{
    std::lock_guard<std::mutex> lock(controllersLock);
    LeaveOthers(device, std::string());
}

void PirvStageClass::StopWorkers()
{
    std::lock_guard<std::mutex> lock(controllersLock);
    // The entries stay, so the pointers devices hold remain good. A move request that would wait
    // for the stopped worker is answered at once that the server is stopping.
    for (auto& [key, controller] : controllers) controller.worker->Stop();
}

PirvStageClass* PirvStageClass::init(const char* name)
{
    // A later call returns the existing object and ignores its name.
    if (only == nullptr) {
        std::string className(name);
        only = new PirvStageClass(className);
    }
    return only.load();
}

PirvStageClass* PirvStageClass::instance() { return only; }

void PirvStageClass::attribute_factory(std::vector<Tango::Attr*>& attributes)
{
    const AttributeText table[] = {
        {new PositionAttr,
         "the axis position in the controller's steps; a write starts an absolute move and returns once its command is on the line, and "
         "its set point is the last target asked (at start, the first position read)",
         "%.0f", "steps"},
        {new LimitSwitchesAttr, "home (ORIGIN), upper (LIMIT CW), lower (LIMIT CCW)", "", ""},
        {new BOriginAttr, "the B-ORIGIN sensor", "", ""},
    };
    for (const AttributeText& row : table) {
        Tango::UserDefaultAttrProp properties;
        properties.set_description(row.description);
        // An empty format or unit is not set, which leaves Tango's own default in place.
        if (*row.format) properties.set_format(row.format);
        if (*row.unit) properties.set_unit(row.unit);
        row.attr->set_default_properties(properties);
        // Tango owns the attribute objects from here on and deletes them with the class.
        attributes.push_back(row.attr);
    }
}

void PirvStageClass::command_factory()
{
    // State, Status and Init are not listed because Tango's base class adds them itself.
    command_list.push_back(new VoidCommand("Home", &PirvStage::Home));
    command_list.push_back(new MoveRelativeCommand);
    // Refused: the controller has no stop.
    command_list.push_back(new VoidCommand("Stop", &PirvStage::Stop));
    command_list.push_back(new VoidCommand("Abort", &PirvStage::Abort));
}

void PirvStageClass::device_factory(const Tango::DevVarStringArray* names)
{
    for (CORBA::ULong i = 0; i < names->length(); ++i) {
        device_list.push_back(new PirvStage(this, (*names)[i]));
    }
    // A second loop, so that no client reaches a device before all those named are built. Counting
    // from the end picks just the ones this call added, in their order: with two names, i = 2 is
    // the first and i = 1 the last.
    for (CORBA::ULong i = names->length(); i > 0; --i) {
        auto* device = static_cast<PirvStage*>(device_list[device_list.size() - i]);
        // With no database to register in, the device's name becomes its CORBA object name, by
        // which clients address it directly.
        if (Tango::Util::_UseDb && !Tango::Util::_FileDb) export_device(device);
        else export_device(device, device->get_name().c_str());
    }
}
