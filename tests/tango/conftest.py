"""Processes for the PirvStage tests: stage-sim on a pseudo-terminal, the server
without a database, a Tango database of the test's own (MariaDB and DataBaseds),
each on 127.0.0.1 on a free port, each stopped by its PID.

The build's programs come from the environment CTest sets: PIRV_STAGE_SIM and
PIRV_STAGE_SERVER.
"""
import os
import signal
import socket
import subprocess
import tempfile
import time

import pytest
import tango

SIM = os.environ.get("PIRV_STAGE_SIM", "stage-sim")
SERVER = os.environ.get("PIRV_STAGE_SERVER", "/usr/lib/tango/PirvStage")
# Each child ends with this process, also when it dies without its clean-up
# (a crash, SIGKILL): SIGTERM from the kernel, through setpriv, which then
# becomes the program itself, PID and all.
ORPHANLESS = ["setpriv", "--pdeathsig", "TERM", "--"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, timeout, what, step=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(step)
    raise AssertionError("timed out after %.1f s waiting for %s" % (timeout, what))


def mean_gap(times):
    """The mean time between successive events: one tick a loaded machine held
    back lengthens one gap and shortens the next, not the mean."""
    return (times[-1] - times[0]) / (len(times) - 1)


def stop_process(process, timeout=10.0):
    """SIGTERM and a bounded wait on the PID; a server takes 1-3 s after clients."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            return process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(5)
            raise AssertionError("pid %d did not end within %.0f s of SIGTERM" % (process.pid, timeout))
    return process.returncode


def stop_all(*stops):
    """Runs every stop, also after one has failed, then raises the first failure:
    no process outlives a test that went wrong."""
    failure = None
    for stop in stops:
        try:
            stop()
        except BaseException as error:  # noqa: B902 (reraised below)
            failure = failure or error
    if failure is not None:
        raise failure


class Sim:
    """stage-sim with a link and a log in a directory of the test's."""

    def __init__(self, directory, *options):
        self.directory = directory
        self.link = os.path.join(directory, "stage")
        self.log_path = os.path.join(directory, "sim.log")
        self.options = list(options)
        self.process = None
        self.start()

    def start(self):
        out = open(os.path.join(self.directory, "sim.out"), "w")
        err = open(os.path.join(self.directory, "sim.err"), "a")
        self.process = subprocess.Popen(ORPHANLESS + [SIM, "--link", self.link, "--log", self.log_path] + self.options,
                                        stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        try:
            wait_for(lambda: os.path.getsize(out.name) > 0 or self.process.poll() is not None, 10, "stage-sim's link")
            assert self.process.poll() is None, open(err.name).read()
        except BaseException:
            stop_process(self.process)
            raise

    def stop(self):
        assert stop_process(self.process) == 0

    def commands(self):
        """Command lines received so far, in order (the log's lines without a mark)."""
        try:
            lines = open(self.log_path).read().splitlines()
        except FileNotFoundError:
            return []
        out = []
        for line in lines:
            stamp, _, text = line.partition(" ")
            if text and text[0] not in "!?>":
                out.append((float(stamp), text))
        return out

    def count(self, prefix):
        return sum(1 for _, text in self.commands() if text.startswith(prefix))

    def log(self):
        return open(self.log_path).read()


class Server:
    """PirvStage INSTANCE -nodb -dlist ... -ORBendPoint giop:tcp:127.0.0.1:PORT."""

    def __init__(self, directory, devices, env=None, extra=None, instance="test", unset=()):
        self.devices = devices
        environment = dict(os.environ)
        environment.update(env or {})
        for name in unset:
            environment.pop(name, None)
        # A free port can be taken by another program before the server binds
        # it; only then is it started again on another.
        for attempt in range(3):
            self.port = free_port()
            args = ORPHANLESS + [SERVER, instance]
            args += extra if extra is not None else ["-nodb", "-dlist", ",".join(devices)]
            args += ["-ORBendPoint", "giop:tcp:127.0.0.1:%d" % self.port]
            self.out_path = os.path.join(directory, "server-%d.out" % self.port)
            self.process = subprocess.Popen(args, stdout=open(self.out_path, "w"), stderr=subprocess.STDOUT,
                                            stdin=subprocess.DEVNULL, env=environment)
            try:
                wait_for(lambda: "Ready to accept request" in self.output() or self.process.poll() is not None,
                         20, "the server to start")
                if self.process.poll() is not None and "Failed to bind" in self.output() and attempt < 2:
                    continue
                assert self.process.poll() is None, self.output()
                return
            except BaseException:
                stop_process(self.process)
                raise

    def output(self):
        return open(self.out_path).read()

    def name(self, device):
        return "tango://127.0.0.1:%d/%s#dbase=no" % (self.port, device)

    def proxy(self, device):
        return tango.DeviceProxy(self.name(device))

    def stop(self):
        return stop_process(self.process)

    def stop_cleanly(self):
        assert self.stop() == 0, self.output()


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
    """MariaDB on a private data directory and socket, the schema from the SQL
    tango-db ships, DataBaseds on 127.0.0.1."""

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
        self.client = ["mariadb", "--no-defaults", "--socket=" + self.socket, "-u", "root"]
        run(self.client + ["-e", "CREATE DATABASE tango"])
        with open(TANGO_DB_SQL) as sql:
            run(self.client + ["tango"], stdin=sql, cwd="/usr/share/tango-db")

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

    def sql(self, statements):
        """Statements run on the tango database; their output."""
        return run(self.client + ["tango", "-e", statements])

    def stop(self):
        stop_all(*[lambda p=process: stop_process(p, timeout=30)
                   for process in (self.databaseds, self.mariadbd) if process is not None])


@pytest.fixture
def workdir():
    with tempfile.TemporaryDirectory(prefix="pirv-tango.") as directory:
        yield directory


class Events:
    """Change events of one attribute, with the time each came."""

    def __init__(self, proxy, attribute):
        self.items = []
        self.proxy = proxy
        self.id = proxy.subscribe_event(attribute, tango.EventType.CHANGE_EVENT, self._push)

    def _push(self, event):
        if event.err:
            self.items.append((time.monotonic(), None, None))
        else:
            self.items.append((time.monotonic(), event.attr_value.value, event.attr_value.quality))

    def values(self):
        return [value for _, value, _ in list(self.items)]

    def changes(self):
        """The values without repeats: Tango's client may hand the first event
        after subscribing twice, once as pushed and once read back."""
        out = []
        for value in self.values():
            if not out or out[-1] != value:
                out.append(value)
        return out

    def close(self):
        self.proxy.unsubscribe_event(self.id)
