"""PirvStage in a Tango control system with a database: MariaDB on a private data
directory and socket, the schema from the SQL tango-db ships, DataBaseds on
127.0.0.1, the server and its devices registered with tango_admin, their
properties read from the database, a client finding them through it."""
import os
import subprocess
import time

import tango

from conftest import ORPHANLESS, Server, Sim, free_port, mean_gap, stop_all, stop_process, wait_for

MARIADBD = "/usr/sbin/mariadbd"
DATABASEDS = "/usr/lib/tango/DataBaseds"
# dbconfig-common's install script for tango-db: the tables, the stored
# procedures, the database server's own entries; it sources the other two.
TANGO_DB_SQL = "/usr/share/dbconfig-common/data/tango-db/install/mysql"


def run(args, **kwargs):
    result = subprocess.run(args, stdin=kwargs.pop("stdin", subprocess.DEVNULL), capture_output=True, text=True,
                            timeout=60, **kwargs)
    assert result.returncode == 0, "%s: %s%s" % (args[0], result.stdout, result.stderr)
    return result.stdout


class Database:
    def __init__(self, directory):
        self.mariadbd = self.databaseds = None
        try:
            self._start(directory)
        except BaseException:
            self.stop()
            raise

    def _start(self, directory):
        self.directory = directory
        self.socket = os.path.join(directory, "mysql.sock")
        data = os.path.join(directory, "data")
        run(["mariadb-install-db", "--no-defaults", "--datadir=" + data, "--user=root",
             "--auth-root-authentication-method=normal", "--skip-test-db"])
        self.mariadbd = subprocess.Popen(
            ORPHANLESS + [MARIADBD, "--no-defaults", "--datadir=" + data, "--socket=" + self.socket, "--skip-networking",
             "--user=root", "--pid-file=" + os.path.join(directory, "mysqld.pid"),
             "--log-error=" + os.path.join(directory, "mysqld.err")],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(self.socket) or self.mariadbd.poll() is not None, 30, "mariadbd's socket")
        assert self.mariadbd.poll() is None, open(os.path.join(directory, "mysqld.err")).read()
        client = ["mariadb", "--no-defaults", "--socket=" + self.socket, "-u", "root"]
        run(client + ["-e", "CREATE DATABASE tango"])
        with open(TANGO_DB_SQL) as sql:
            run(client + ["tango"], stdin=sql, cwd="/usr/share/tango-db")

        # DataBaseds finds the socket and the user in the client options of
        # ~/.my.cnf, so HOME is the test's.
        with open(os.path.join(directory, ".my.cnf"), "w") as options:
            options.write("[client]\nuser=root\nsocket=%s\n" % self.socket)
        self.port = free_port()
        self.host = "127.0.0.1:%d" % self.port
        self.env = dict(os.environ, TANGO_HOST=self.host)
        self.env.pop("PIRVSAMPLE_COM1", None)
        self.databaseds = subprocess.Popen(
            ORPHANLESS + [DATABASEDS, "2", "-ORBendPoint", "giop:tcp:127.0.0.1:%d" % self.port],
            env=dict(self.env, HOME=directory), stdin=subprocess.DEVNULL,
            stdout=open(os.path.join(directory, "databaseds.out"), "w"), stderr=subprocess.STDOUT)
        wait_for(lambda: subprocess.run(["tango_admin", "--ping-database"], env=self.env,
                                        stdin=subprocess.DEVNULL, capture_output=True).returncode == 0, 30,
                 "DataBaseds", step=0.2)

    def admin(self, *args):
        return run(["tango_admin"] + list(args), env=self.env)

    def stop(self):
        stop_all(*[lambda p=process: stop_process(p, timeout=30)
                   for process in (self.databaseds, self.mariadbd) if process is not None])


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
