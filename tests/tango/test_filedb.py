"""PirvStage with Tango's file database (-file=): the devices and their Port,
Axis, PollPeriod and FixedWait properties come from the file, not from the
name or the environment."""
import os
import re
import time

import pytest
import tango

from conftest import Server, Sim, mean_gap, stop_all, wait_for

FILE = """\
PirvStage/test/DEVICE/PirvStage: "lab/pirv/first"
lab/pirv/first->Port: "{link}"
lab/pirv/first->Axis: B
lab/pirv/first->PollPeriod: 400
"""


def server_from_file(workdir, text, devices, sims):
    """PirvStage with text as its file database and no PIRVSAMPLE_COM1, so every
    port is a property's; the simulators are stopped when it does not start."""
    path = os.path.join(workdir, "pirv.db")
    with open(path, "w") as out:
        out.write(text)
    try:
        return Server(workdir, devices, extra=["-file=" + path], unset=["PIRVSAMPLE_COM1"])
    except BaseException:
        stop_all(*(sim.stop for sim in sims))
        raise


def test_properties_from_the_file_database_set_the_port_the_axis_and_the_poll_period(workdir):
    sim = Sim(workdir)
    server = server_from_file(workdir, FILE.format(link=sim.link), ["lab/pirv/first"], [sim])
    try:
        first = server.proxy("lab/pirv/first")
        wait_for(lambda: first.state() == tango.DevState.ON, 10, "ON")
        assert first.status() == "axis B is idle"
        first.Position = 300
        wait_for(lambda: first.state() == tango.DevState.ON and first.Position == 300, 10, "the move of B")
        assert "AGO:B300" in [text for _, text in sim.commands()]
        time.sleep(2.5)
        polls = [at for at, text in sim.commands() if text == "Q:1" and at > time.monotonic() - 2.4]
        assert len(polls) >= 3
        # 400 ms from the file, not the 1 s without it.
        assert 0.3 < mean_gap(polls) < 0.6
    finally:
        stop_all(server.stop_cleanly, sim.stop)


CONTROLLERS = """\
PirvStage/test/DEVICE/PirvStage: "lab/one/a", "lab/one/b", "lab/two/a", "lab/odd/b"
lab/one/a->Port: "{one}"
lab/one/b->Port: "{one}"
lab/two/a->Port: "{two}"
lab/odd/b->Port: "{two}"
lab/odd/b->PollPeriod: 400
"""


def test_one_server_serves_two_controllers_each_device_on_its_own_port(workdir):
    """Each device's Port is its own; the devices of one port share its line; a
    device that disagrees with another of its port on PollPeriod is refused."""
    directories = [os.path.join(workdir, name) for name in ("one", "two")]
    for directory in directories:
        os.mkdir(directory)
    one, two = Sim(directories[0]), Sim(directories[1])
    server = server_from_file(workdir, CONTROLLERS.format(one=one.link, two=two.link),
                              ["lab/one/a", "lab/one/b", "lab/two/a", "lab/odd/b"], [one, two])
    try:
        a, b, other = (server.proxy(name) for name in ("lab/one/a", "lab/one/b", "lab/two/a"))
        odd = server.proxy("lab/odd/b")
        for device in (a, b, other):
            wait_for(lambda: device.state() == tango.DevState.ON, 10, "ON")
        assert odd.state() == tango.DevState.FAULT
        assert odd.status() == ("PollPeriod is 400 here but 1000 on lab/two/a, which shares the controller on "
                                + two.link + "; give them the same PollPeriod")

        b.Position = 700
        other.Position = 300
        wait_for(lambda: b.state() == tango.DevState.ON and b.Position == 700, 10, "the move of one's B")
        wait_for(lambda: other.state() == tango.DevState.ON and other.Position == 300, 10, "the move of two's A")
        # Init of one device leaves every other device on its own port.
        b.Init()
        wait_for(lambda: b.state() == tango.DevState.ON, 10, "ON after Init")
        a.Position = 1500
        wait_for(lambda: a.state() == tango.DevState.ON and a.Position == 1500, 10, "the move of one's A")
        moves = lambda sim: [text for _, text in sim.commands() if text.startswith("AGO:")]
        assert moves(one) == ["AGO:B700", "AGO:A1500"]
        assert moves(two) == ["AGO:A300"]
    finally:
        stop_all(server.stop_cleanly, one.stop, two.stop)


FIXED_WAIT = """\
PirvStage/test/DEVICE/PirvStage: "lab/pirv/fixed", "lab/pirv/b"
lab/pirv/fixed->Port: "{link}"
lab/pirv/fixed->Axis: A
lab/pirv/fixed->FixedWait: true
lab/pirv/b->Port: "{link}"
"""


def test_fixed_wait_polls_as_the_dialog_q1_then_i_after_its_wait_and_pause(workdir):
    """A device of the same controller without FixedWait is refused."""
    sim = Sim(workdir)
    server = server_from_file(workdir, FIXED_WAIT.format(link=sim.link), ["lab/pirv/fixed", "lab/pirv/b"], [sim])
    try:
        fixed = server.proxy("lab/pirv/fixed")
        wait_for(lambda: fixed.state() == tango.DevState.ON, 10, "ON")
        other = server.proxy("lab/pirv/b")
        assert other.state() == tango.DevState.FAULT
        assert other.status() == ("FixedWait is false here but true on lab/pirv/fixed, which shares the controller on "
                                  + sim.link + "; give them the same FixedWait")
        time.sleep(2.5)
        commands = [(at, text) for at, text in sim.commands() if at > time.monotonic() - 2.2]
        queries = [at for at, text in commands if text == "Q:1"]
        sensors = [at for at, text in commands if text == "I:"]
        assert len(queries) >= 2
        for q in queries:
            if not any(at > q for at in sensors):
                continue
            i = min(at for at in sensors if at > q)
            # The query's own 100 ms wait and drain, then the dialog's 100 ms pause,
            # with room for a loaded machine that hands the simulator the query late.
            assert 0.15 <= i - q < 0.8
    finally:
        stop_all(server.stop_cleanly, sim.stop)


# Each property Init refuses, with the words of the refusal: the device is FAULT
# and opens no line.
REFUSED = [
    ("PollPeriod", "0", "a whole number of milliseconds from 100 to 60000"),
    ("PollPeriod", "-1", "a whole number of milliseconds from 100 to 60000"),
    ("PollPeriod", "fast", "a whole number of milliseconds from 100 to 60000"),
    ("PollPeriod", "99", "a whole number of milliseconds from 100 to 60000"),
    ("PollPeriod", "1000000000", "a whole number of milliseconds from 100 to 60000"),
    ("Timeout", "0", "a number of seconds from 0.5 to 330"),
    ("Timeout", "soon", "a number of seconds from 0.5 to 330"),
    ("Timeout", "1000", "a number of seconds from 0.5 to 330"),
    ("Port", "", "a device path or URL; leave it out for PIRVSAMPLE_COM1 or COM1's default"),
    ("Axis", "C", "A or B"),
    ("FixedWait", "maybe", "true or false"),
]


def test_init_refuses_a_property_it_cannot_take_and_names_what_it_accepts(workdir):
    sim = Sim(workdir)
    names = ["lab/refused%d" % i for i in range(len(REFUSED))]
    text = "PirvStage/test/DEVICE/PirvStage: " + ", ".join('"%s/a"' % name for name in names) + "\n"
    for name, (prop, value, _) in zip(names, REFUSED):
        text += '%s/a->Port: "%s"\n' % (name, sim.link) if prop != "Port" else ""
        text += '%s/a->%s: "%s"\n' % (name, prop, value)
    server = server_from_file(workdir, text, [name + "/a" for name in names], [sim])
    try:
        for name, (prop, value, accepts) in zip(names, REFUSED):
            device = server.proxy(name + "/a")
            assert (device.state(), device.status()) == (
                tango.DevState.FAULT, "%s is '%s'; it must be %s" % (prop, value, accepts)), (prop, value)
            with pytest.raises(tango.DevFailed):
                device.Position = 5
        # None of them opened the line.
        assert "! client open" not in sim.log()
    finally:
        stop_all(server.stop_cleanly, sim.stop)


SILENT = """\
PirvStage/test/DEVICE/PirvStage: "lab/pirv/a"
lab/pirv/a->Port: "{link}"
lab/pirv/a->Timeout: {timeout}
"""


def test_a_silent_controller_is_told_at_the_timeout_and_asked_again_at_each_poll(workdir):
    sim = Sim(workdir, "--fault-script", "*=missing*100000")
    server = server_from_file(workdir, SILENT.format(link=sim.link, timeout="0.5"), ["lab/pirv/a"], [sim])
    try:
        a = server.proxy("lab/pirv/a")
        told = "no answer from the controller within the Timeout of 0.5 s; asking again at the next poll"
        wait_for(lambda: a.status() == told, 10, "the Timeout's words")
        assert a.state() == tango.DevState.FAULT
        # Another query follows the one that gave up, a poll later.
        asked = sim.count("Q:A0")
        wait_for(lambda: sim.count("Q:A0") > asked + 5, 10, "the next poll's query")
        assert a.status() == told
    finally:
        stop_all(server.stop_cleanly, sim.stop)


def test_init_abandons_the_query_under_way_and_opens_the_line_again_at_once(workdir):
    """With the longest Timeout, the silent query would ask for 330 s."""
    sim = Sim(workdir, "--fault-script", "*=missing*100000")
    server = server_from_file(workdir, SILENT.format(link=sim.link, timeout="330"), ["lab/pirv/a"], [sim])
    try:
        a = server.proxy("lab/pirv/a")
        wait_for(lambda: a.status() == "no answer from the controller yet; still asking", 10, "the first query's silence")
        opened = sim.log().count("! client open")
        a.Init()
        wait_for(lambda: sim.log().count("! client open") > opened, 10, "the line opened again")
        assert sim.log().count("! client closed") >= opened
    finally:
        stop_all(server.stop_cleanly, sim.stop)


def test_a_move_is_one_moving_state_event_between_two_on(workdir):
    """Each State change is pushed once: the subscription's first value, MOVING, ON.
    Here, not without a database: Tango 9.3's supplier sends the first event
    after a new client subscribes twice, and its client drops the copy by its
    counter with a database or a file, but hands it on for a #dbase=no device."""
    sim = Sim(workdir)
    server = server_from_file(workdir, SILENT.format(link=sim.link, timeout="3"), ["lab/pirv/a"], [sim])
    try:
        a = server.proxy("lab/pirv/a")
        wait_for(lambda: a.state() == tango.DevState.ON, 10, "ON")
        states = []
        subscription = a.subscribe_event("State", tango.EventType.CHANGE_EVENT,
                                         lambda event: states.append(None if event.err else event.attr_value.value))
        wait_for(lambda: states, 5, "the subscription's first event")
        a.Position = 400
        wait_for(lambda: a.state() == tango.DevState.ON and states[-1] == tango.DevState.ON and len(states) >= 3,
                 10, "ON after the move")
        a.unsubscribe_event(subscription)
        assert states == [tango.DevState.ON, tango.DevState.MOVING, tango.DevState.ON]
    finally:
        stop_all(server.stop_cleanly, sim.stop)


def readme_file_database():
    """The README's file database recipe: the file it writes, and the instance
    its server command line names."""
    with open(os.path.join(os.path.dirname(__file__), "..", "..", "README.md")) as f:
        readme = f.read()
    recipe = re.search(r"\n    cat > lab\.db <<'EOF'\n(.*?)\n    EOF\n    /usr/lib/tango/PirvStage (\S+) -file=lab\.db ",
                       readme, re.S)
    assert recipe, "README.md has no file database recipe"
    text = "".join(line[4:] + "\n" for line in recipe.group(1).split("\n"))
    return text, recipe.group(2)


def test_the_readmes_file_database_recipe_serves_both_axes_of_its_controller(workdir):
    text, instance = readme_file_database()
    sim = Sim(workdir)
    path = os.path.join(workdir, "lab.db")
    with open(path, "w") as out:
        out.write(text.replace("/dev/ttyUSB0", sim.link))
    try:
        server = Server(workdir, [], extra=["-file=" + path], instance=instance, unset=["PIRVSAMPLE_COM1"])
    except BaseException:
        sim.stop()
        raise
    try:
        for device, axis in (("lab/pirv/a", "A"), ("lab/pirv/b", "B")):
            proxy = server.proxy(device)
            wait_for(lambda: proxy.state() == tango.DevState.ON, 10, device + " ON")
            assert proxy.status() == "axis %s is idle" % axis
    finally:
        stop_all(server.stop_cleanly, sim.stop)
