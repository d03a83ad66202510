"""PirvStage and the signals that end it: its lock file on its line goes with
the server that SIGTERM or SIGINT ends (Tango's own shutdown deletes the
devices, which close their ports), and SIGKILL loses no move it reported."""
import os
import signal

import pytest
import tango

from conftest import Server, Sim, stop_all, wait_for


def lock_file(path):
    """The UUCP lock of a device path outside /dev, as ser2net names it."""
    return "/var/lock/LCK.." + path.replace("/", "_")


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGINT], ids=["SIGTERM", "SIGINT"])
def test_the_lock_goes_with_the_server(workdir, signum):
    sim = Sim(workdir)
    lock = lock_file(sim.link)
    server = None
    try:
        server = Server(workdir, ["lab/pirv/a"], env={"PIRVSAMPLE_COM1": sim.link})
        wait_for(lambda: os.path.exists(lock), 20, "the server's lock on its line")
        server.process.send_signal(signum)
        assert server.process.wait(20) == 0, server.output()
        assert not os.path.exists(lock), "the lock was left behind"
    finally:
        stop_all(*[stop for stop in (server and server.stop, sim.stop) if stop])
        # The lock is on this test's own device: it goes whatever failed.
        if os.path.exists(lock):
            os.unlink(lock)


def test_a_write_that_returned_reached_the_controller_before_a_sigkill(workdir):
    """The write returns once its AGO is on the line, so killing the server
    right after it loses no move it reported; a server started again takes
    the line (and its lock) and sees the move through to its end."""
    # The dialog's exchange keeps the line busy with the poll most of the time:
    # a move that only waited there would die with the server.
    sim = Sim(workdir)
    lock = lock_file(sim.link)
    path = os.path.join(workdir, "pirv.db")
    with open(path, "w") as out:
        out.write('PirvStage/test/DEVICE/PirvStage: "lab/pirv/a"\n'
                  'lab/pirv/a->Port: "%s"\nlab/pirv/a->FixedWait: true\nlab/pirv/a->PollPeriod: 100\n' % sim.link)
    servers = []
    try:
        for target in (400, 800, 1200):
            servers.append(Server(workdir, ["lab/pirv/a"], extra=["-file=" + path]))
            a = servers[-1].proxy("lab/pirv/a")
            wait_for(lambda: a.state() == tango.DevState.ON, 20, "ON")
            a.Position = target
            servers[-1].process.send_signal(signal.SIGKILL)
            servers[-1].process.wait(10)
            wait_for(lambda: sim.count("AGO:A%d" % target) == 1, 5, "AGO:A%d at the simulator" % target)
        servers.append(Server(workdir, ["lab/pirv/a"], extra=["-file=" + path]))
        a = servers[-1].proxy("lab/pirv/a")
        wait_for(lambda: a.state() == tango.DevState.ON, 20, "ON after the last move")
        assert a.Position == 1200
        assert [text for _, text in sim.commands() if text.startswith("AGO:")] == ["AGO:A400", "AGO:A800", "AGO:A1200"]
        servers[-1].stop_cleanly()
        assert not os.path.exists(lock), "the lock was left behind"
    finally:
        stop_all(*[server.stop for server in servers], sim.stop)
        if os.path.exists(lock):
            os.unlink(lock)
