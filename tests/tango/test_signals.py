"""PirvStage's lock file on its line goes with the server that SIGTERM or SIGINT
ends: Tango's own shutdown deletes the devices, which close their ports."""
import os
import signal

import pytest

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
