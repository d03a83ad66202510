"""Fixtures of the Python module's tests: the build's stage-sim on a
pseudo-terminal and the real ser2net in front of it, each started for one test
on its own files and stopped by its process id."""

import os
import signal
import socket
import subprocess
import time

import pytest

STAGE_SIM = os.environ["PIRV_STAGE_SIM"]
SER2NET = os.environ.get("PIRV_SER2NET", "/usr/sbin/ser2net")
LAB_CERTIFICATES = os.environ.get("PIRV_LAB_CERTIFICATES", "lab-certificates")

# Each child ends with this process, also when it dies without its clean-up
# (a crash, SIGKILL): SIGTERM from the kernel, through setpriv, which then
# becomes the program itself, PID and all.
ORPHANLESS = ["setpriv", "--pdeathsig", "TERM", "--"]


def stop_process(process):
    """Ends a child with SIGTERM, then SIGKILL after 5 s, and reaps it."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()

class Sim:
    """One stage-sim: .link is its device, .log() its log, .commands() the
    command lines it received."""

    def __init__(self, directory, *options):
        self.link = str(directory / "stage")
        self.log_path = str(directory / "stage-sim.log")
        self.process = subprocess.Popen(
            ORPHANLESS + [STAGE_SIM, "--link", self.link, "--log", self.log_path, *options],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().strip()
        if line != self.link:
            self.stop()
            raise RuntimeError(f"stage-sim announced {line!r}: {self.process.stderr.read()}")

    def log(self):
        with open(self.log_path) as f:
            return f.read()

    def commands(self):
        lines = []
        for entry in self.log().splitlines():
            text = entry.split(" ", 1)[1] if " " in entry else ""
            if text and text[0] not in ">!?":
                lines.append(text)
        return lines

    def wait_for_log(self, text, timeout=5.0, times=1):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.log().count(text) >= times:
                return True
            time.sleep(0.01)
        return False

    def signal(self, number):
        self.process.send_signal(number)

    def stop(self):
        stop_process(self.process)
        self.process.stdout.close()
        self.process.stderr.close()


@pytest.fixture
def make_sim(tmp_path):
    """make_sim(*options): a new simulator with these stage-sim options."""
    sims = []

    def make(*options):
        directory = tmp_path / f"sim{len(sims)}"
        directory.mkdir()
        sim = Sim(directory, *options)
        sims.append(sim)
        return sim

    yield make
    for sim in sims:
        sim.stop()


@pytest.fixture
def sim(make_sim):
    """A simulator with a fast axis, so that motions settle within a query or two."""
    return make_sim("--speed", "1000000")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    wanted = f"0100007F:{port:04X}"
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            if fields[1] == wanted and fields[3] == "0A":
                return True
    return False


class LabCertificates:
    """The lab's certificates of the C++ tests (tests/support/LabCertificates.h),
    made in directory by the lab-certificates program: a lab CA, a server
    certificate for localhost and 127.0.0.1 and a client's ("operator"), each
    key readable by its owner alone; .ssl is ser2net's ssl gensio options
    demanding the client's certificate, .authdir the directory where ser2net
    finds the CA again for that client, .query a URL's TLS query for the client."""

    def __init__(self, directory):
        self.directory = directory
        made = subprocess.run([LAB_CERTIFICATES, str(directory)], capture_output=True, text=True)
        if made.returncode != 0:
            raise RuntimeError("lab-certificates: " + made.stderr)
        d = str(directory)
        self.ssl = f"key={d}/server.key,cert={d}/server.crt,CA={d}/ca.crt,clientauth"
        self.authdir = f"{d}/auth"
        self.query = f"?tls&ca={d}/ca.crt&cert={d}/client.crt&key={d}/client.key"


class Ser2net:
    """The real ser2net serving device: .url(scheme) for "rfc2217" and "socket",
    and with a lab's certificates, for "rfc2217+tls" and "socket+tls" too."""

    def __init__(self, directory, device, timeout=None, lab=None):
        self.lab = lab
        schemes = ["rfc2217", "socket"] + (["rfc2217+tls", "socket+tls"] if lab else [])
        self.ports = {scheme: free_port() for scheme in schemes}
        config = directory / "ser2net.yaml"
        stacks = {"rfc2217": "telnet(rfc2217),", "socket": ""}
        with open(config, "w") as f:
            for i, (scheme, port) in enumerate(self.ports.items()):
                plain, _, tls = scheme.partition("+")
                stack = stacks[plain] + (f"ssl({lab.ssl})," if tls else "")
                f.write(f"connection: &port{i}\n  accepter: {stack}tcp,127.0.0.1,{port}\n"
                        f"  connector: serialdev,{device},9600n81,local\n")
                if timeout is not None:
                    f.write(f"  timeout: {timeout}\n")
                if tls:
                    f.write(f"  options:\n    authdir: {lab.authdir}\n")
        out = open(directory / "ser2net.out", "w")
        # -n: in the foreground, so the pid is its own; -u: no UUCP lock files.
        # Without the sanitizer's runtime that a sanitized build preloads for Python.
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
        self.process = subprocess.Popen(ORPHANLESS + [SER2NET, "-n", "-u", "-c", str(config), "-P", str(directory / "ser2net.pid")],
                                        stdout=out, stderr=subprocess.STDOUT, env=env)
        out.close()
        deadline = time.monotonic() + 5
        while not all(listening(p) for p in self.ports.values()):
            if time.monotonic() > deadline or self.process.poll() is not None:
                self.stop()
                raise RuntimeError("ser2net did not listen: " + (directory / "ser2net.out").read_text())
            time.sleep(0.005)

    def url(self, scheme):
        plain, _, tls = scheme.partition("+")
        return f"{plain}://127.0.0.1:{self.ports[scheme]}" + (self.lab.query if tls else "")

    def stop(self):
        stop_process(self.process)


@pytest.fixture
def ser2net(tmp_path, sim):
    directory = tmp_path / "ser2net"
    directory.mkdir()
    certificates = tmp_path / "certificates"
    certificates.mkdir()
    server = Ser2net(directory, sim.link, lab=LabCertificates(certificates))
    yield server
    server.stop()
