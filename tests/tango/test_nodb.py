"""PirvStage without a database, against stage-sim: attributes, commands, states,
qualities, events, the poll on the line, a Port over TLS, and what many clients
cost it."""
import os
import pathlib
import subprocess
import sys
import tempfile
import time
import tty

import pytest
import tango

from conftest import Events, Server, Sim, mean_gap, stop_all, wait_for

ON, MOVING, ALARM, FAULT, UNKNOWN = (tango.DevState.ON, tango.DevState.MOVING, tango.DevState.ALARM,
                                     tango.DevState.FAULT, tango.DevState.UNKNOWN)
VALID, CHANGING, QALARM, INVALID = (tango.AttrQuality.ATTR_VALID, tango.AttrQuality.ATTR_CHANGING,
                                    tango.AttrQuality.ATTR_ALARM, tango.AttrQuality.ATTR_INVALID)
MOTIONS = ("AGO:", "MGO:", "H:")


class Stage:
    def __init__(self, directory):
        # Axis A stops at 3000 on its way up.
        self.sim = Sim(directory, "--limit-a", "-5000:3000")
        try:
            self.server = Server(directory, ["lab/pirv/a", "lab/pirv/b"], env={"PIRVSAMPLE_COM1": self.sim.link})
        except BaseException:
            self.sim.stop()
            raise
        self.a = self.server.proxy("lab/pirv/a")
        self.b = self.server.proxy("lab/pirv/b")


@pytest.fixture(scope="module")
def stage():
    with tempfile.TemporaryDirectory(prefix="pirv-tango.") as directory:
        s = Stage(directory)
        try:
            wait_for(lambda: s.sim.count("I:") >= 1, 10, "the first poll")
            # Its reply is read 100 ms after the command.
            time.sleep(0.3)
            yield s
        finally:
            stop_all(s.server.stop_cleanly, s.sim.stop)


def settled(stage):
    wait_for(lambda: stage.a.state() != MOVING and stage.b.state() != MOVING, 20, "the stage to settle")


def refusal(call):
    with pytest.raises(tango.DevFailed) as caught:
        call()
    return caught.value.args[0].reason, caught.value.args[0].desc


def motions(sim):
    return [text for _, text in sim.commands() if text.startswith(MOTIONS)]


def test_reads_after_start_come_from_the_first_poll(stage):
    for proxy, name in ((stage.a, "A"), (stage.b, "B")):
        position = proxy.read_attribute("Position")
        assert (position.value, position.quality) == (0.0, VALID)
        # At 0 the axis is at its origin and inside the B-ORIGIN window.
        assert list(proxy.Limit_switches) == [True, False, False]
        assert proxy.BOrigin
        assert proxy.state() == ON
        assert proxy.status() == "axis %s is idle" % name


def test_a_written_position_moves_and_is_seen_moving_then_on_through_events(stage):
    states = Events(stage.a, "State")
    positions = Events(stage.a, "Position")
    wait_for(lambda: states.values() and positions.values(), 5, "the first events")
    sent = len(motions(stage.sim))
    logged = len(stage.sim.commands())

    started = time.monotonic()
    stage.a.Position = 1500
    # The write returns once its AGO is out, long before the move's 0.75 s.
    assert time.monotonic() - started < 0.5
    assert stage.a.state() == MOVING
    assert stage.a.read_attribute("Position").quality == CHANGING
    assert stage.b.state() == ON

    wait_for(lambda: states.values()[-1] == ON and len(states.values()) >= 3, 10, "ON after MOVING")
    assert states.changes() == [ON, MOVING, ON]
    wait_for(lambda: positions.items[-1][1:] == (1500.0, VALID), 5, "the final position event")
    # The status replies of the motion wait are passed on while it runs, each
    # of them: as many changes as status queries, less the first and the last.
    under_way = [value for _, value, quality in positions.items if quality == CHANGING and 0 < value < 1500]
    assert len(under_way) >= 3
    asked = [text for _, text in stage.sim.commands()[logged:]].count("Q:A0")
    assert len(under_way) >= asked // 2 - 2, (len(under_way), asked)
    assert motions(stage.sim)[sent:] == ["AGO:A1500"]
    assert stage.a.Position == 1500
    states.close()
    positions.close()


def test_the_poll_is_skipped_while_a_motion_runs(stage):
    settled(stage)
    stage.a.Position = 0
    settled(stage)
    commands = stage.sim.commands()
    start = max(i for i, (_, text) in enumerate(commands) if text == "AGO:A0")
    after = [text for _, text in commands[start + 1:]]
    last_status = max(i for i, text in enumerate(after) if text == "Q:A0")
    assert after[:last_status + 1] == ["Q:A0"] * (last_status + 1)


def test_both_axes_move_at_once_each_device_following_its_own_and_a_moving_axis_refuses(stage):
    settled(stage)
    sent = len(motions(stage.sim))
    logged = len(stage.sim.commands())
    states = {"a": Events(stage.a, "State"), "b": Events(stage.b, "State")}
    wait_for(lambda: states["a"].values() and states["b"].values(), 5, "the first events")
    # B's 3.5 s from 0 to 7000 leave A's 1 s from 0 to 2000 well inside them.
    stage.b.Position = 7000
    # A's device shows its own axis, idle until its own move goes out.
    assert (stage.a.state(), stage.b.state()) == (ON, MOVING)
    a_written = time.monotonic()
    stage.a.Position = 2000
    assert (stage.a.state(), stage.b.state()) == (MOVING, MOVING)
    tries = {
        "write Position on A": (lambda: setattr(stage.a, "Position", 5), "axis A"),
        "Home on A": (lambda: stage.a.Home(), "axis A"),
        "MoveRelative on B": (lambda: stage.b.MoveRelative(5), "axis B"),
    }
    for what, (call, named) in tries.items():
        reason, desc = refusal(call)
        assert reason == "PirvStage_Busy", what
        assert named in desc, what
    settled(stage)
    assert motions(stage.sim)[sent:] == ["AGO:B7000", "AGO:A2000"]
    assert (stage.a.Position, stage.b.Position) == (2000, 7000)
    # While both moved the worker asked each axis's status in turn.
    after = [text for _, text in stage.sim.commands()[logged:]]
    both = after[after.index("AGO:A2000") + 1:][:6]
    assert both in (["Q:A0", "Q:B0"] * 3, ["Q:B0", "Q:A0"] * 3), after
    for letter, events in states.items():
        wait_for(lambda: events.values()[-1] == ON, 5, "ON at the end of " + letter)
        assert events.changes() == [ON, MOVING, ON], letter
        events.close()
    # A's device went MOVING only once A's own move was written.
    moving_a = [at for at, value, _ in states["a"].items if value == MOVING]
    assert moving_a and moving_a[0] >= a_written
    # Back, both written back to back, both at once.
    stage.a.Position = 0
    stage.b.Position = 1000
    settled(stage)
    assert (stage.a.Position, stage.b.Position) == (0, 1000)
    assert motions(stage.sim)[sent + 2:] == ["AGO:A0", "AGO:B1000"]


TOO_LARGE = "too large for the controller's command"


# The rule every face applies, with the sign the number is sent with: a refused
# value gets pirvctl's words and sends nothing; an accepted one is sent as
# pirvctl, Python and the dialog send it (999999999999 is the float 999999995904,
# twelve characters).
@pytest.mark.parametrize("value, refused", [
    (1e20, "invalid value '1e+20': " + TOO_LARGE),
    (1e13, "invalid value '1e+13': " + TOO_LARGE),
    (-1e12, "invalid value '-1e+12': " + TOO_LARGE),
    (-999999999999, "invalid value '-999999999999': " + TOO_LARGE),
    (999999999999, None),
])
def test_a_value_is_judged_by_the_value_rule_as_every_face_judges_it(stage, value, refused):
    settled(stage)
    sent = len(motions(stage.sim))
    if refused:
        assert refusal(lambda: setattr(stage.a, "Position", value)) == ("PirvStage_InvalidValue", refused)
        assert refusal(lambda: stage.a.MoveRelative(value)) == ("PirvStage_InvalidValue", refused)
        # Tango refuses a NaN written to an attribute itself; a command's reaches the rule.
        assert refusal(lambda: stage.a.MoveRelative(float("nan"))) == (
            "PirvStage_InvalidValue", "invalid value 'nan': a number such as 1500, -12.5 or +7")
        assert len(motions(stage.sim)) == sent
        assert stage.a.state() == ON
        return
    # Axis A stops at its limit, 3000, on the way.
    stage.a.Position = value
    settled(stage)
    stage.a.MoveRelative(value)
    settled(stage)
    assert motions(stage.sim)[sent:] == ["AGO:A999999995904", "MGO:A999999995904"]
    assert stage.a.Position == 3000
    stage.a.Position = 0
    settled(stage)


@pytest.mark.parametrize("command, sent, position", [
    (lambda b: b.MoveRelative(250), "MGO:B250", 1250),
    (lambda b: b.MoveRelative(-500), "MGO:B-500", 750),
    (lambda b: setattr(b, "Position", 2.6), "AGO:B3", 3),
    (lambda b: b.Home(), "H:B", 0),
])
def test_commands_send_the_dialogs_motions(stage, command, sent, position):
    settled(stage)
    before = len(motions(stage.sim))
    command(stage.b)
    settled(stage)
    assert motions(stage.sim)[before:] == [sent]
    assert stage.b.Position == position


def test_stop_and_abort_are_refused_and_the_move_runs_to_its_end(stage):
    settled(stage)
    stage.a.Position = 1000
    for command in (stage.a.Stop, stage.a.Abort):
        reason, desc = refusal(command)
        assert reason == "PirvStage_NoStop"
        assert desc == "the controller's command set has no stop; the move runs to its end"
    assert stage.a.state() == MOVING
    settled(stage)
    assert stage.a.Position == 1000
    assert stage.a.state() == ON


def test_a_move_that_stops_at_a_limit_is_an_alarm(stage):
    settled(stage)
    states = Events(stage.a, "State")
    stage.a.Position = 4000
    wait_for(lambda: stage.a.state() == ALARM, 10, "ALARM")
    # The limit that caused it is read with it, not a poll later.
    assert list(stage.a.Limit_switches) == [False, True, False]
    assert stage.a.Position == 3000
    assert stage.a.read_attribute("Position").quality == QALARM
    assert stage.a.status() == "axis A is at a limit: LIMIT CW"
    assert stage.b.state() == ON
    wait_for(lambda: ALARM in states.values(), 5, "the ALARM event")
    assert states.changes() == [ON, MOVING, ALARM]
    stage.a.Position = 0
    settled(stage)
    wait_for(lambda: stage.a.state() == ON, 5, "ON away from the limit")
    states.close()


def test_init_reopens_the_line(stage):
    settled(stage)
    opened = stage.sim.log().count("! client open")
    stage.a.Init()
    wait_for(lambda: stage.sim.log().count("! client open") > opened, 5, "the line opened again")
    assert stage.sim.log().count("! client closed") >= opened
    wait_for(lambda: stage.a.state() == ON, 5, "ON after Init")
    stage.a.Position = 10
    settled(stage)
    assert stage.a.Position == 10


def test_the_poll_is_q1_then_i_once_a_second(stage):
    settled(stage)
    time.sleep(3.5)
    commands = [(at, text) for at, text in stage.sim.commands() if at > time.monotonic() - 3.2]
    queries = [at for at, text in commands if text == "Q:1"]
    sensors = [at for at, text in commands if text == "I:"]
    texts = [text for _, text in commands]
    # The window may cut a tick at either end.
    texts = texts[1:] if texts[:1] == ["I:"] else texts
    texts = texts[:-1] if texts[-1:] == ["Q:1"] else texts
    assert texts == ["Q:1", "I:"] * (len(texts) // 2)
    assert len(queries) >= 2
    assert 0.8 < mean_gap(queries) < 1.3
    for q in queries:
        assert any(q < at < q + 0.85 for at in sensors), "each Q:1 has its I: in the same poll"


READER = r"""
import sys, time, tango
d = tango.DeviceProxy(sys.argv[1])
seen, reads = {d.Position}, 1
print("reading", flush=True)
end = time.monotonic() + float(sys.argv[2])
while time.monotonic() < end:
    seen.add(d.Position)
    reads += 1
    time.sleep(0.005)
print(reads, len(seen))
"""


def test_a_second_client_reads_while_the_first_moves_with_no_extra_line_traffic(stage):
    settled(stage)
    stage.a.Position = 0
    settled(stage)
    start = time.monotonic()
    reader = subprocess.Popen([sys.executable, "-c", READER, stage.server.name("lab/pirv/a"), "3"],
                              stdout=subprocess.PIPE, text=True)
    # A loaded machine may take seconds to start it: the move waits until it reads.
    assert reader.stdout.readline() == "reading\n"
    stage.a.Position = 2000
    out, _ = reader.communicate(timeout=30)
    end = time.monotonic()
    reads, distinct = out.split()
    # Reads are served during the move, not held up by it (hundreds unloaded).
    assert int(reads) >= 100
    # Positions under way reach the reader from the motion's own status replies.
    assert int(distinct) >= 5
    window = [text for at, text in stage.sim.commands() if start <= at <= end]
    assert set(window) <= {"Q:1", "I:", "AGO:A2000", "Q:A0"}
    assert window.count("AGO:A2000") == 1
    # At most the polls of the window's seconds, however many reads came.
    assert window.count("Q:1") <= int(end - start) + 1
    settled(stage)
    stage.a.Position = 0
    settled(stage)


def test_the_line_lost_and_a_port_that_does_not_open_are_faults_with_their_cause_then_on():
    with tempfile.TemporaryDirectory(prefix="pirv-tango.") as directory:
        link = os.path.join(directory, "stage")
        server = Server(directory, ["lab/pirv/a", "lab/pirv/c"], env={"PIRVSAMPLE_COM1": link})
        a, c = server.proxy("lab/pirv/a"), server.proxy("lab/pirv/c")
        sim = None
        try:
            assert c.state() == FAULT
            assert "does not end in a or b" in c.status()
            wait_for(lambda: a.state() == FAULT, 5, "FAULT without a device")
            # pirvctl's words for the same port.
            assert a.status() == "Can not open COM1 port. (%s: no such device)" % link
            assert a.read_attribute("Position").quality == INVALID
            reason, desc = refusal(lambda: setattr(a, "Position", 5))
            assert (reason, desc) == ("PirvStage_NoLine", a.status())

            states = Events(a, "State")
            sim = Sim(directory)
            wait_for(lambda: a.state() == ON, 5, "ON once the device is there")
            sim.stop()
            wait_for(lambda: a.state() == FAULT, 5, "FAULT once the device went away")
            assert a.status() == "the device went away: %s" % link
            sim.start()
            wait_for(lambda: a.state() == ON, 5, "ON once it is back")
            assert a.status() == "axis A is idle"
            a.Position = 100
            wait_for(lambda: a.state() == ON and a.Position == 100, 5, "a move after the line came back")
            wait_for(lambda: states.values()[-1] == ON, 5, "the last State event")
            # UNKNOWN from each open until the controller has answered.
            assert states.changes()[:6] == [FAULT, UNKNOWN, ON, FAULT, UNKNOWN, ON]
            states.close()
        finally:
            stop_all(server.stop_cleanly, *([sim.stop] if sim is not None and sim.process.poll() is None else []))


def module_test_support():
    """The lab's certificates and ser2net as the Python module's tests make them."""
    import runpy
    import types
    path = os.path.join(os.path.dirname(__file__), "..", "python", "conftest.py")
    # Run as a file of its own: its name would clash with this folder's conftest.
    return types.SimpleNamespace(**runpy.run_path(path, run_name="module_test_support"))


def test_a_tls_url_serves_the_stage_and_a_wrong_ca_is_a_fault_with_its_cause():
    support = module_test_support()
    with tempfile.TemporaryDirectory(prefix="pirv-tango.") as directory:
        base = pathlib.Path(directory)
        for name in ("certificates", "ser2net", "another-lab"):
            (base / name).mkdir()
        sim = Sim(directory, "--speed", "1000000")
        ser2net = server = wrong = None
        try:
            ser2net = support.Ser2net(base / "ser2net", sim.link, lab=support.LabCertificates(base / "certificates"))
            url = ser2net.url("rfc2217+tls")
            support.LabCertificates(base / "another-lab")
            untrusted = url.replace(f"ca={base}/certificates/", f"ca={base}/another-lab/", 1)
            server = Server(directory, ["lab/pirv/a"], env={"PIRVSAMPLE_COM1": url})
            a = server.proxy("lab/pirv/a")
            wait_for(lambda: a.state() == ON, 10, "ON over TLS")
            a.Position = 1500
            wait_for(lambda: a.state() == ON and a.Position == 1500, 10, "a move over TLS")
            wrong = Server(directory, ["lab/pirv/b"], env={"PIRVSAMPLE_COM1": untrusted})
            b = wrong.proxy("lab/pirv/b")
            # FAULT comes first as "opening the line"; the refusal's words come once the handshake has failed.
            wait_for(lambda: b.state() == FAULT and "certificate" in b.status(), 10,
                     "FAULT with a CA that did not sign the server's certificate")
            assert b.status().startswith("Can not open COM1 port. (%s: the server's certificate" % untrusted)
            assert "is not signed by the CA in %s/another-lab/ca.crt" % base in b.status()
        finally:
            stops = [s.stop_cleanly for s in (server, wrong) if s is not None]
            stop_all(*stops, *([ser2net.stop] if ser2net else []), sim.stop)


def listening(pid):
    """The (address, port) pairs the process listens on over TCP, from /proc."""
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[len("socket:["):-1])
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as rows:
            for row in rows.readlines()[1:]:
                fields = row.split()
                local, state, inode = fields[1], fields[3], fields[9]
                if state == "0A" and inode in inodes:  # LISTEN
                    address, port = local.split(":")
                    found.append((address, int(port, 16)))
    return found


def test_the_endpoint_and_the_event_ports_bind_where_the_command_line_says(stage):
    ports = listening(stage.server.process.pid)
    # The device endpoint, and the event and heartbeat sockets beside it.
    assert len(ports) >= 3
    assert ("0100007F", stage.server.port) in ports
    assert {address for address, _ in ports} == {"0100007F"}  # 127.0.0.1 alone


def test_a_silent_controller_is_a_fault_while_it_stays_silent_and_the_server_still_ends_at_once():
    with tempfile.TemporaryDirectory(prefix="pirv-tango.") as directory:
        # The second poll's Q:1 goes unanswered for 25 attempts (2.75 s), the
        # fourth's for good.
        sim = Sim(directory, "--fault-script", "Q:1=ok,missing*25,ok,missing*1000")
        server = None
        try:
            server = Server(directory, ["lab/pirv/a"], env={"PIRVSAMPLE_COM1": sim.link})
            a = server.proxy("lab/pirv/a")
            # Sampled until it is told silent: on a loaded machine the FAULT of
            # a line still opening may be the first one seen.
            silent = "no answer from the controller yet; still asking"
            wait_for(lambda: a.state() == FAULT and a.status() == silent, 8, "FAULT while the controller is silent")
            wait_for(lambda: a.state() == ON, 8, "ON once it answers")
            wait_for(lambda: a.state() == FAULT, 8, "FAULT again")
            # SIGTERM ends the query that asks: no 5.5 minutes of attempts first.
            started = time.monotonic()
            server.stop_cleanly()
            assert time.monotonic() - started < 5
            server = None
        finally:
            stop_all(*([server.stop_cleanly] if server else []), sim.stop)


def send_to_sim(sim, line):
    """One command written straight to the device, as another program would."""
    fd = os.open(sim.link, os.O_RDWR | os.O_NOCTTY)
    try:
        tty.setraw(fd)
        os.write(fd, line.encode() + b"\r\n")
    finally:
        os.close(fd)


def test_a_server_started_during_a_move_sees_it_moving_and_refuses_a_write():
    with tempfile.TemporaryDirectory(prefix="pirv-tango.") as directory:
        # 12 s of motion: the server is up long before it ends.
        sim = Sim(directory, "--speed", "1000")
        server = None
        try:
            send_to_sim(sim, "AGO:A12000")
            wait_for(lambda: sim.count("AGO:A12000") == 1, 5, "the move under way")
            server = Server(directory, ["lab/pirv/a"], env={"PIRVSAMPLE_COM1": sim.link})
            a = server.proxy("lab/pirv/a")
            wait_for(lambda: a.state() != UNKNOWN and a.state() != FAULT, 10, "the axis's status")
            assert a.state() == MOVING
            assert a.read_attribute("Position").quality == CHANGING
            reason, desc = refusal(lambda: setattr(a, "Position", -3000))
            assert reason == "PirvStage_Busy" and "axis A" in desc
            wait_for(lambda: a.state() == ON, 30, "ON at the move's end")
            assert a.Position == 12000
            assert motions(sim) == ["AGO:A12000"]
        finally:
            stop_all(*([server.stop_cleanly] if server else []), sim.stop)


def test_a_controller_that_never_answers_is_never_shown_with_a_value():
    with tempfile.TemporaryDirectory(prefix="pirv-tango.") as directory:
        sim = Sim(directory, "--fault-script", "*=missing*100000")
        server = None
        try:
            server = Server(directory, ["lab/pirv/a"], env={"PIRVSAMPLE_COM1": sim.link})
            a = server.proxy("lab/pirv/a")
            states = Events(a, "State")
            positions = Events(a, "Position")
            # From the start until it is told silent, 2 s into its first query.
            seen = set()
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline and a.status() != "no answer from the controller yet; still asking":
                seen.add((a.state(), a.read_attribute("Position").quality,
                          a.read_attribute("Limit_switches").quality))
                time.sleep(0.05)
            assert a.state() == FAULT
            assert {state for state, _, _ in seen} <= {UNKNOWN, FAULT}
            assert {quality for _, quality, _ in seen} <= {INVALID}
            assert {quality for _, _, quality in seen} <= {INVALID}
            assert states.values() and set(states.values()) <= {UNKNOWN, FAULT}
            assert positions.items and {quality for _, _, quality in positions.items} <= {INVALID, None}
            assert refusal(lambda: setattr(a, "Position", 5))[0] == "PirvStage_NoLine"
            states.close()
            positions.close()
        finally:
            stop_all(*([server.stop_cleanly] if server else []), sim.stop)


def test_properties_attributes_and_the_device_describe_themselves_and_the_set_point_follows_the_targets():
    with tempfile.TemporaryDirectory(prefix="pirv-tango.") as directory:
        sim = Sim(directory, "--pos-a", "1000")
        server = None
        try:
            server = Server(directory, ["lab/pirv/a"], env={"PIRVSAMPLE_COM1": sim.link})
            a = server.proxy("lab/pirv/a")
            # What Jive's wizard shows: name, description, default, for each property.
            admin = server.proxy("dserver/PirvStage/test")
            wizard = admin.command_inout("QueryWizardDevProperty", "PirvStage")
            rows = {wizard[i]: (wizard[i + 1], wizard[i + 2]) for i in range(0, len(wizard), 3)}
            assert list(rows) == ["Port", "Axis", "PollPeriod", "Timeout", "FixedWait"]
            defaults = {name: default for name, (_, default) in rows.items()}
            assert defaults == {"Port": "Not specified", "Axis": "Not specified", "PollPeriod": "1000",
                                "Timeout": "3", "FixedWait": "false"}
            assert all(description for description, _ in rows.values())
            assert a.description() != "A TANGO device"
            config = a.get_attribute_config("Position")
            assert (config.unit, config.format) == ("steps", "%.0f")
            assert "steps" in config.description
            for attribute in ("State", "Status", "Limit_switches", "BOrigin"):
                assert a.get_attribute_config(attribute).description not in ("", "No description"), attribute

            # The set point starts where the axis is, then is the last target asked.
            wait_for(lambda: a.state() == ON, 10, "ON")
            assert a.read_attribute("Position").w_value == 1000
            a.Position = 1500
            assert refusal(lambda: setattr(a, "Position", 200))[0] == "PirvStage_Busy"
            assert a.read_attribute("Position").w_value == 1500
            wait_for(lambda: a.state() == ON, 10, "ON after the move")
            a.MoveRelative(-300)
            assert a.read_attribute("Position").w_value == 1200
            wait_for(lambda: a.state() == ON, 10, "ON after the relative move")
            a.Home()
            assert a.read_attribute("Position").w_value == 0
            wait_for(lambda: a.state() == ON, 10, "ON at home")
        finally:
            stop_all(*([server.stop_cleanly] if server else []), sim.stop)
