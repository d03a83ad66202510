// Which device a port name stands for.
#include "ScopedEnv.h"
#include "comm/PortNames.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace commtest {
namespace {

// The variables the tests set, cleared first and put back afterwards, so that a
// caller's own setting does not leak in.
class PortNames : public ::testing::Test {
protected:
    // Each test's own ScopedEnv is a local of the test body, so it is undone before these members
    // are, and the caller's values come back last.
    ScopedEnv com1{"PIRVSAMPLE_COM1", std::nullopt};
    ScopedEnv com2{"PIRVSAMPLE_COM2", std::nullopt};
    ScopedEnv com3{"PIRVSAMPLE_COM3", std::nullopt};
};

// An empty path means that the name stands for no device.
struct NameCase {
    const char* name;
    std::optional<std::string> path;
};

TEST_F(PortNames, ComPortsMapToTheOnBoardPorts)
{
    const NameCase cases[] = {
        {"COM1", "/dev/ttyS0"},   {"com3", "/dev/ttyS2"},    {"CoM2", "/dev/ttyS1"},
        {"\\\\.\\COM2", "/dev/ttyS1"}, {"\\\\.\\com10", "/dev/ttyS9"}, {"COM256", "/dev/ttyS255"},
        {"COM0", std::nullopt},   {"COM", std::nullopt},     {"COMX", std::nullopt},
        {"LPT1", std::nullopt},   {"COM257", std::nullopt},  {"COM01", std::nullopt},
        {"COM1 ", std::nullopt},  {"COM-1", std::nullopt},   {"", std::nullopt},
        {"\\\\.\\", std::nullopt}, {"\\\\.\\LPT1", std::nullopt}, {"/dev/ttyS0", std::nullopt},
        {"COM1000", std::nullopt},
    };
    for (const NameCase& c : cases) {
        // The quotes make an empty name or a trailing space visible in a failure message.
        EXPECT_EQ(comm::devicePathForPort(c.name), c.path) << '"' << c.name << '"';
    }
}

TEST_F(PortNames, TheEnvironmentNamesAnotherDevicePerPort)
{
    ScopedEnv linkedCom2("PIRVSAMPLE_COM2", "/tmp/pirv-link");
    ScopedEnv emptyCom3("PIRVSAMPLE_COM3", "");

    EXPECT_EQ(comm::devicePathForPort("COM2"), "/tmp/pirv-link");
    // Both spellings of the port look up the same variable, PIRVSAMPLE_COM2.
    EXPECT_EQ(comm::devicePathForPort("\\\\.\\com2"), "/tmp/pirv-link");
    EXPECT_EQ(comm::devicePathForPort("COM1"), "/dev/ttyS0") << "only the named port moves";
    EXPECT_EQ(comm::devicePathForPort("COM3"), "/dev/ttyS2") << "an empty setting is no setting";
    EXPECT_EQ(comm::devicePathForPort("LPT1"), std::nullopt);
}

TEST_F(PortNames, AGivenPortIsOpenedAsItIsAndABareComPortAsTheEnvironmentSays)
{
    ScopedEnv linkedCom1("PIRVSAMPLE_COM1", "/tmp/pirv-env-link");
    ScopedEnv networkCom2("PIRVSAMPLE_COM2", "socket://127.0.0.1:3000");
    // Only the COM names go through the environment. COM3 is unset in the fixture, so it falls
    // back to ttyS2, while a path or a URL comes back unchanged.
    const NameCase cases[] = {
        {"COM1", "/tmp/pirv-env-link"},
        {"com2", "socket://127.0.0.1:3000"},
        {"COM3", "/dev/ttyS2"},
        {"/dev/ttyUSB3", "/dev/ttyUSB3"},
        {"rfc2217://127.0.0.1:2217", "rfc2217://127.0.0.1:2217"},
    };
    for (const NameCase& c : cases) EXPECT_EQ(comm::resolvedPort(c.name), c.path) << '"' << c.name << '"';
}

TEST_F(PortNames, APortOnTheNetworkIsOneWhoseNameOrSettingIsAUrl)
{
    ScopedEnv networkCom1("PIRVSAMPLE_COM1", "rfc2217://127.0.0.1:2217");
    // A setting alone does not make a port a network one: this value has no URL scheme.
    ScopedEnv deviceCom2("PIRVSAMPLE_COM2", "/dev/ttyUSB0");

    EXPECT_EQ(comm::networkUrlForPort("COM1"), "rfc2217://127.0.0.1:2217");
    EXPECT_EQ(comm::networkUrlForPort("COM2"), std::nullopt) << "a device path is local";
    EXPECT_EQ(comm::networkUrlForPort("COM3"), std::nullopt) << "unset is the on-board port";
    EXPECT_EQ(comm::networkUrlForPort("socket://[::1]:7"), "socket://[::1]:7");
    // A URL that will not parse is still meant for the network, which refuses it with its reason.
    EXPECT_EQ(comm::networkUrlForPort("tcp://h"), "tcp://h");
    // A null name is allowed and yields no URL.
    EXPECT_EQ(comm::networkUrlForPort(nullptr), std::nullopt);
}

}  // namespace
}  // namespace commtest
