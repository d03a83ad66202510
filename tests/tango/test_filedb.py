"""PirvStage with Tango's file database (-file=): the devices and their Port,
Axis, PollPeriod and FixedWait properties come from the file, not from the
name or the environment."""
import os
import re
import time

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
