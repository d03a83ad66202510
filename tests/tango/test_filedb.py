"""PirvStage with Tango's file database (-file=): the devices and their Port,
Axis and PollPeriod properties come from the file, not from the name or the
environment."""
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
