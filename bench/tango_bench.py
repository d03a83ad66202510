#!/usr/bin/python3
"""PirvStage against stage-sim, without a database: how long a client's Position
read takes, how soon a change event follows the poll that saw the change and,
at 9600 baud, the status reply that carried a position during a move, what N
reading clients add on the line, and the server's CPU per poll.

Usage: bench/tango_bench.py BUILD_DIR [DIALOG_CPU_PER_TICK_MS]
BENCH_POLL_SECONDS sets the idle polling run for the CPU figure (default 30).
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
build = os.path.abspath(sys.argv[1])
dialog_cpu = float(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[2] else None
os.environ.setdefault("PIRV_STAGE_SIM", os.path.join(build, "stage-sim"))
os.environ.setdefault("PIRV_STAGE_SERVER", os.path.join(build, "PirvStage"))
sys.path.insert(0, os.path.join(here, "..", "tests", "tango"))

import tango  # noqa: E402

from conftest import Events, Server, Sim, wait_for  # noqa: E402

POLL_SECONDS = float(os.environ.get("BENCH_POLL_SECONDS", "30"))
READER = r"""
import sys, time, tango
d = tango.DeviceProxy(sys.argv[1])
end = time.monotonic() + float(sys.argv[2])
while time.monotonic() < end:
    d.Position
    time.sleep(0.1)
"""


def cpu_ms(pid):
    """The scheduler's own account of every thread of the process."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/schedstat" % (pid, task)) as stat:
            total += int(stat.read().split()[0])
    return total / 1e6


def traffic(sim, seconds, start_clients=None):
    start = time.monotonic()
    clients = start_clients() if start_clients else []
    time.sleep(seconds)
    end = time.monotonic()
    for client in clients:
        client.wait(30)
    return [text for at, text in sim.commands() if start <= at <= end]


def replies_at_9600(path):
    """(seconds the reply was all out, position) of each of axis A's status
    replies in a simulator's log at 9600 baud, which logs a reply as it begins."""
    out, asked = [], []
    for line in open(path, errors="replace").read().splitlines():
        stamp, _, rest = line.partition(" ")
        try:
            at = float(stamp)
        except ValueError:
            continue
        if rest.startswith("> ") and asked:
            reply = rest[2:].encode().decode("unicode_escape")
            if asked.pop(0) == "Q:A0":
                out.append((at + len(reply) * 10.0 / 9600, int(reply[0:8])))
        elif rest in ("Q:1", "Q:A0", "Q:B0", "I:"):
            asked.append(rest)
    return out


def event_after_status_reply(directory, moves=6):
    """Each Position change event during a move, from the end of the status
    reply that carried its value to the client (CLOCK_MONOTONIC on both)."""
    sim = Sim(directory, "--baud", "9600")
    server = Server(directory, ["lab/pirv/a"], env={"PIRVSAMPLE_COM1": sim.link})
    try:
        a = server.proxy("lab/pirv/a")
        wait_for(lambda: a.state() == tango.DevState.ON, 10, "ON")
        positions = Events(a, "Position")
        time.sleep(1)
        for target in [2000, 0] * (moves // 2):
            a.Position = target
            wait_for(lambda: a.state() == tango.DevState.ON, 10, "ON", 0.05)
        positions.close()
        replies = replies_at_9600(sim.log_path)
        delays, previous = [], None
        for arrived, value, _ in positions.items:
            changed, previous = value != previous, value
            before = [at for at, position in replies if changed and position == value and at <= arrived]
            if before:
                delays.append((arrived - before[-1]) * 1000)
        delays.sort()
        print("  Position event after its status reply  median %.2f ms, 99th percentile %.2f ms (%d events,"
              " 9600 baud)" % (statistics.median(delays), delays[int(len(delays) * 0.99)], len(delays)))
    finally:
        server.stop()
        sim.stop()


with tempfile.TemporaryDirectory(prefix="pirv-bench.") as directory:
    event_after_status_reply(directory)

with tempfile.TemporaryDirectory(prefix="pirv-bench.") as directory:
    sim = Sim(directory)
    server = Server(directory, ["lab/pirv/a", "lab/pirv/b"], env={"PIRVSAMPLE_COM1": sim.link})
    a = server.proxy("lab/pirv/a")
    try:
        wait_for(lambda: a.state() == tango.DevState.ON, 10, "ON")

        # CPU over an idle stretch of polling, per poll the simulator saw; first,
        # while no client's threads come and go (their account goes with them).
        start = time.monotonic()
        before = cpu_ms(server.process.pid)
        time.sleep(POLL_SECONDS)
        used = cpu_ms(server.process.pid) - before
        polls = sum(1 for at, text in sim.commands() if text == "Q:1" and at >= start)
        per_poll = used / polls
        line = "  server CPU per poll          %.3f ms over %.0f s (%d polls)" % (per_poll, POLL_SECONDS, polls)
        if dialog_cpu:
            line += ", %.2f x the dialog's %.3f ms" % (per_poll / dialog_cpu, dialog_cpu)
        print(line)

        # A client's read, many times over.
        a.Position
        reads = []
        for _ in range(2000):
            started = time.perf_counter()
            a.Position
            reads.append((time.perf_counter() - started) * 1000)
        reads.sort()
        print("  Position read, one client    median %.3f ms, mean %.3f ms, 99th percentile %.3f ms, slowest %.3f ms"
              % (statistics.median(reads), statistics.mean(reads), reads[int(len(reads) * 0.99)], reads[-1]))

        # The poll after each move sees ORIGIN change; the event follows once the
        # sensor reply has been read, as soon as it is in (this simulator answers
        # at once).
        limits = Events(a, "Limit_switches")
        wait_for(lambda: limits.items, 5, "the first Limit_switches event")
        # Tango's client may hand the first event after subscribing twice.
        time.sleep(1.5)
        delays = []
        for target in [500, 0] * 5:
            wait_for(lambda: a.state() == tango.DevState.ON, 10, "ON")
            count = len(limits.items)
            sent = time.monotonic()
            a.Position = target
            wait_for(lambda: len(limits.items) > count, 10, "the Limit_switches event")
            arrived = limits.items[count][0]
            sensors = [at for at, text in sim.commands() if text == "I:" and sent < at < arrived]
            delays.append((arrived - sensors[-1]) * 1000)
        limits.close()
        print("  change event after its poll  median %.2f ms, slowest %.2f ms (%d moves; from I: in the"
              " simulator's log)" % (statistics.median(delays), max(delays), len(delays)))

        # The line with no client, then with ten reading at 10 Hz.
        alone = traffic(sim, 5)
        many = traffic(sim, 5, lambda: [subprocess.Popen([sys.executable, "-c", READER, server.name("lab/pirv/a"),
                                                          "5"]) for _ in range(10)])
        print("  exchanges in 5 s             %d with no client, %d with 10 clients reading at 10 Hz (%s)"
              % (len(alone), len(many), ", ".join(sorted(set(many)))))

    finally:
        server.stop()
        sim.stop()
