"""PirvStage in a Tango control system with a database: MariaDB on a private data
directory and socket, the schema from the SQL tango-db ships, DataBaseds on
127.0.0.1, the server and its devices registered with tango_admin, their
properties read from the database, a client finding them through it."""
import os
import time

import tango

from conftest import Database, Server, Sim, mean_gap, stop_all, wait_for


def test_the_server_registered_in_the_database_starts_through_it_with_the_properties_there(workdir):
    sim = Sim(workdir)
    database = None
    server = None
    try:
        database = Database(workdir)
        database.admin("--add-server", "PirvStage/lab", "PirvStage", "lab/pirv/a,lab/pirv/b")
        # Axis from the names; the port and the poll period from the database.
        for device in ("lab/pirv/a", "lab/pirv/b"):
            database.admin("--add-property", device, "Port", sim.link)
            database.admin("--add-property", device, "PollPeriod", "500")
        server = Server(workdir, [], env={"TANGO_HOST": database.host}, extra=[], instance="lab",
                        unset=["PIRVSAMPLE_COM1"])

        os.environ["TANGO_HOST"] = database.host
        a = tango.DeviceProxy("lab/pirv/a")
        b = tango.DeviceProxy("lab/pirv/b")
        wait_for(lambda: a.state() == tango.DevState.ON, 10, "ON")
        assert (a.status(), b.status()) == ("axis A is idle", "axis B is idle")
        assert list(tango.Database().get_device_exported("lab/pirv/*").value_string) == ["lab/pirv/a", "lab/pirv/b"]

        states = []
        subscription = a.subscribe_event("State", tango.EventType.CHANGE_EVENT,
                                         lambda event: states.append(None if event.err else event.attr_value.value))
        a.Position = 400
        wait_for(lambda: a.Position == 400 and states and states[-1] == tango.DevState.ON and
                 tango.DevState.MOVING in states, 10, "MOVING then ON through the database's event channel")
        a.unsubscribe_event(subscription)

        time.sleep(2.6)
        polls = [at for at, text in sim.commands() if text == "Q:1" and at > time.monotonic() - 2.5]
        assert len(polls) >= 3
        # 500 ms from the database, not the 1 s without it.
        assert 0.35 < mean_gap(polls) < 0.75
    finally:
        stop_all(*[stop for stop in (server and server.stop_cleanly, database and database.stop, sim.stop) if stop])
