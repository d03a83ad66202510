"""Tango's access control in front of PirvStage: MariaDB and DataBaseds of the
test's own, TangoAccessControl (tango-accesscontrol) enabled in that database,
the server registered there, stage-sim behind it. Each client is a process of
its own that asks the service for its rights as it connects; the rights are
given through the service's commands, as an administrator gives them."""
import json
import os
import pwd
import re
import subprocess
import sys
import tempfile

import pytest
import tango

from conftest import ORPHANLESS, SERVER, Database, Server, Sim, free_port, stop_all, stop_process, wait_for

ACCESS_CONTROL = "/usr/lib/tango/TangoAccessControl"
README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")
# The name Tango's C++ client sends: its effective user's.
USER = pwd.getpwuid(os.geteuid()).pw_name.lower()
OTHER_USER = "pirv-writer"
MOTIONS = ("AGO:", "MGO:", "H:")
# The server runs as this user too; it registers itself and its class's
# property in the database, and needs the right to.
SERVER_RIGHTS = [("sys/database/*", "write")]

# A client: the four reads and a subscription's first event, then each attempt
# in turn, as JSON on stdout.
CLIENT = r'''
import json, sys, time
import tango
a = tango.DeviceProxy("lab/pirv/a")
out = {"access": str(a.get_access_control()),
       "reads": [str(a.state()), a.status(), a.Position, [bool(v) for v in a.Limit_switches], bool(a.BOrigin)],
       "attempts": {}}
events = []
subscription = a.subscribe_event("Position", tango.EventType.CHANGE_EVENT,
                                 lambda event: events.append(None if event.err else event.attr_value.value))
a.unsubscribe_event(subscription)
out["event"] = events[:1]
attempts = {
    "Position": lambda: a.write_attribute("Position", 400),
    "Home": lambda: a.Home(),
    "MoveRelative": lambda: a.MoveRelative(-100.0),
    "Init": lambda: a.Init(),
    "Stop": lambda: a.Stop(),
    "Abort": lambda: a.Abort(),
    "DevRestart": lambda: tango.DeviceProxy(a.adm_name()).DevRestart("lab/pirv/a"),
}
for name in sys.argv[1:]:
    try:
        attempts[name]()
        deadline = time.monotonic() + 20
        while a.state() != tango.DevState.ON and time.monotonic() < deadline:
            time.sleep(0.05)
        out["attempts"][name] = ["done", a.Position]
    except tango.DevFailed as failure:
        out["attempts"][name] = [failure.args[0].reason, failure.args[0].desc]
print(json.dumps(out))
'''


def readme_sql():
    """The README's statements that make the access tables work on Debian 12's MariaDB."""
    return "\n".join(line.strip() for line in open(README) if re.match(r"    ALTER TABLE access_", line))


def local_addresses():
    out = subprocess.run(["ip", "-4", "-o", "addr", "show"], capture_output=True, text=True, check=True).stdout
    return re.findall(r"\binet (\d+\.\d+\.\d+\.\d+)/", out)


class Lab:
    def __init__(self, directory):
        self.directory = directory
        self.sim = Sim(directory)
        self.database = self.access = self.server = None
        try:
            self._start()
        except BaseException:
            self.stop()
            raise

    def _start(self):
        self.database = Database(self.directory)
        self.database.sql(readme_sql())
        # As Debian's init script starts it: SUPER_TANGO, the database user
        # from ~/.my.cnf, instance 1, the device the tango-db SQL registers.
        out = os.path.join(self.directory, "access.out")
        self.access = subprocess.Popen(
            ORPHANLESS + [ACCESS_CONTROL, "1", "-ORBendPoint", "giop:tcp:127.0.0.1:%d" % free_port()],
            env=dict(self.database.env, SUPER_TANGO="true", HOME=self.directory), stdin=subprocess.DEVNULL,
            stdout=open(out, "w"), stderr=subprocess.STDOUT)
        wait_for(lambda: "Ready to accept request" in open(out).read() or self.access.poll() is not None, 30,
                 "TangoAccessControl")
        assert self.access.poll() is None, open(out).read()

        # The test is the administrator: the check is off for it and its tango_admin.
        os.environ.update(TANGO_HOST=self.database.host, SUPER_TANGO="true")
        self.database.env["SUPER_TANGO"] = "true"
        self.service = tango.DeviceProxy("sys/access_control/1")
        self.service.RegisterService()
        self.service.RemoveDeviceForUser(["*", "*/*/*", "write"])
        self.service.AddDeviceForUser(["*", "*/*/*", "read"])
        # A user with write that no client here runs as.
        self.service.AddDeviceForUser([OTHER_USER, "lab/pirv/*", "write"])
        self.grant()

        self.database.admin("--add-server", "PirvStage/lab", "PirvStage", "lab/pirv/a,lab/pirv/b")
        for device in ("lab/pirv/a", "lab/pirv/b"):
            self.database.admin("--add-property", device, "Port", self.sim.link)
        # The server itself is a client under the check.
        self.server = Server(self.directory, [], env={"TANGO_HOST": self.database.host}, extra=[], instance="lab",
                             unset=["PIRVSAMPLE_COM1", "SUPER_TANGO"])

    def grant(self, devices=(), addresses=()):
        """This user's rights on the stage, (pattern, right) rows, and the
        addresses it may use its rights from."""
        self.service.RemoveUser(USER)
        for pattern, right in SERVER_RIGHTS + list(devices):
            self.service.AddDeviceForUser([USER, pattern, right])
        for address in addresses:
            self.service.AddAddressForUser([USER, address])

    def client(self, *attempts, env=None):
        environment = dict(os.environ)
        environment.pop("SUPER_TANGO")
        environment.update(env or {})
        result = subprocess.run([sys.executable, "-c", CLIENT] + list(attempts), env=environment,
                                capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
        assert result.returncode == 0, result.stderr
        return json.loads(result.stdout)

    def motions(self):
        return [text for _, text in self.sim.commands() if text.startswith(MOTIONS)]

    def stop(self):
        # The server takes itself out of the database as it ends.
        stop_all(*[stop for stop in (self.server and self.grant, self.server and self.server.stop_cleanly,
                                     self.access and (lambda: stop_process(self.access)),
                                     self.database and self.database.stop, self.sim.stop) if stop])


@pytest.fixture(scope="module")
def lab():
    with tempfile.TemporaryDirectory(prefix="pirv-tango.") as directory:
        lab = Lab(directory)
        try:
            wait_for(lambda: lab.sim.count("I:") >= 1, 10, "the first poll")
            yield lab
        finally:
            lab.stop()


# What a client with read access tries, and Tango's words refusing each.
REFUSED = {
    "Position": "Writing attribute(s) on device lab/pirv/a is not authorized",
    # Init closes the line under a writer's move; Stop and Abort act on a move.
    **{command: "Command %s on device lab/pirv/a is not authorized" % command
       for command in ["Home", "MoveRelative", "Init", "Stop", "Abort"]},
    "DevRestart": "Command DevRestart on device dserver/pirvstage/lab is not authorized",
}


@pytest.mark.parametrize("rights, env", [
    # No row of this user's: everyone's read.
    ({}, {}),
    ({"devices": [("lab/pirv/*", "read")]}, {}),
    # Write on the stage, but only from an address this machine has not.
    ({"devices": [("lab/pirv/*", "write")], "addresses": ["198.51.100.77"]}, {}),
    # The name is the effective user's, whatever the environment says.
    ({}, {name: OTHER_USER for name in ("TANGO_USER", "USER", "LOGNAME")}),
], ids=["everyone's read", "the user's read", "write from another host", "another name in the environment"])
def test_a_client_with_read_access_reads_the_stage_and_tango_refuses_it_every_move(lab, rights, env):
    assert "198.51.100.77" not in local_addresses()
    # The other name has write: what is refused below is refused to this one.
    assert lab.service.GetAccessForMultiIP([OTHER_USER, "lab/pirv/a"] + local_addresses()) == "write"
    lab.grant(**rights)
    before = lab.motions()
    out = lab.client(*REFUSED, env=env)
    assert out["access"] == "ACCESS_READ"
    assert out["reads"] == ["ON", "axis A is idle", 0.0, [True, False, False], True]
    assert out["event"] == [0.0]
    assert out["attempts"] == {name: ["API_ReadOnlyMode", words] for name, words in REFUSED.items()}
    assert lab.motions() == before


def test_the_server_declares_in_the_database_what_a_read_only_client_may_run(lab):
    declared = tango.Database().get_class_property("PirvStage", ["AllowedAccessCmd"])["AllowedAccessCmd"]
    assert list(declared) == ["State", "Status"]
    # The service adds State and Status for every class.
    assert set(lab.service.GetAllowedCommands("lab/pirv/a")) == {"State", "Status"}


def test_a_client_with_write_access_moves_the_stage(lab):
    # Each address of this machine's network, as a pattern.
    lab.grant(devices=[("lab/pirv/*", "write")], addresses=[re.sub(r"\d+$", "*", a) for a in local_addresses()])
    out = lab.client("Position", "MoveRelative", "Home")
    assert out["access"] == "ACCESS_WRITE"
    assert out["attempts"] == {"Position": ["done", 400.0], "MoveRelative": ["done", 300.0], "Home": ["done", 0.0]}
    assert lab.motions()[-3:] == ["AGO:A400", "MGO:A-100", "H:A"]


def test_the_check_is_the_clients_own(lab):
    # What the README warns of: a client that sets SUPER_TANGO is not asked.
    lab.grant(devices=[("lab/pirv/*", "read")])
    out = lab.client("Position", "Home", env={"SUPER_TANGO": "true"})
    assert out["access"] == "ACCESS_WRITE"
    assert out["attempts"] == {"Position": ["done", 400.0], "Home": ["done", 0.0]}


def test_a_server_whose_user_may_not_write_the_database_ends_at_start(lab):
    lab.database.admin("--add-server", "PirvStage/other", "PirvStage", "lab/other/a")
    lab.grant(devices=[("lab/pirv/*", "write")])
    lab.service.RemoveDeviceForUser([USER] + list(SERVER_RIGHTS[0]))
    environment = dict(lab.database.env)
    environment.pop("SUPER_TANGO")
    result = subprocess.run(ORPHANLESS + [SERVER, "other", "-ORBendPoint", "giop:tcp:127.0.0.1:%d" % free_port()],
                            env=environment, capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
    assert result.returncode != 0
    assert "Command DbExportDevice on device sys/database/2 is not authorized" in result.stdout + result.stderr
