"""PirvStage with Tango's file database (-file=): the devices and their Port,
Axis, PollPeriod and FixedWait properties come from the file, not from the
name or the environment."""
import os
import time

import tango

from conftest import Server, Sim, mean_gap, stop_all, wait_for

FILE = """\
PirvStage/test/DEVICE/PirvStage: "lab/pirv/first"
lab/pirv/first->Port: "{link}"
lab/pirv/first->Axis: B
lab/pirv/first->PollPeriod: 400
"""


def test_properties_from_the_file_database_set_the_port_the_axis_and_the_poll_period(workdir):
    sim = Sim(workdir)
    path = os.path.join(workdir, "pirv.db")
    with open(path, "w") as out:
        out.write(FILE.format(link=sim.link))
    # No PIRVSAMPLE_COM1: the port is the property's.
    try:
        server = Server(workdir, ["lab/pirv/first"], extra=["-file=" + path], unset=["PIRVSAMPLE_COM1"])
    except BaseException:
        sim.stop()
        raise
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


FIXED_WAIT = """\
PirvStage/test/DEVICE/PirvStage: "lab/pirv/fixed"
lab/pirv/fixed->Port: "{link}"
lab/pirv/fixed->Axis: A
lab/pirv/fixed->FixedWait: true
"""


def test_fixed_wait_polls_as_the_dialog_q1_then_i_after_its_wait_and_pause(workdir):
    sim = Sim(workdir)
    path = os.path.join(workdir, "pirv.db")
    with open(path, "w") as out:
        out.write(FIXED_WAIT.format(link=sim.link))
    try:
        server = Server(workdir, ["lab/pirv/fixed"], extra=["-file=" + path], unset=["PIRVSAMPLE_COM1"])
    except BaseException:
        sim.stop()
        raise
    try:
        fixed = server.proxy("lab/pirv/fixed")
        wait_for(lambda: fixed.state() == tango.DevState.ON, 10, "ON")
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
