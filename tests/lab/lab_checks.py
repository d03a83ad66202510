"""The lab's checks, run on its client host by scripts/lab.sh with PyTango.

Reads every axis at once, times the change events from the controller's reply
to this client, moves every axis at once and reads from the simulators' logs
that each move reached its controller exactly once and ended where it was sent,
and measures each server's CPU per poll and memory and the database host's
load. Times on both sides are CLOCK_MONOTONIC: the hosts share one kernel.

With LAB_SMALL=1 only what a loaded machine cannot miss is judged; the figures
are printed, never judged. The results go to results.json in the lab's
directory and a table row to standard output.
"""
import json
import os
import random
import statistics
import sys
import time

import tango

BAUD = 9600
SMALL = os.environ.get("LAB_SMALL") == "1"
SOAK_SECONDS = float(os.environ.get("LAB_SECONDS", "60"))
POLL_MS = int(os.environ.get("LAB_POLL_MS", "500"))
FAULTS = os.environ.get("LAB_FAULTS") == "1"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

lab = json.load(open(sys.argv[1]))
controllers = lab["controllers"]
devices = [device for c in controllers for device in c["devices"]]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("lab: FAILED: " + what, flush=True)
    return condition


def wait_for(condition, timeout, step=0.1):
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = condition()
        except tango.DevFailed:
            value = None
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


def percentile(values, p):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def unescape(text):
    return text.encode().decode("unicode_escape")


class SimLog:
    """A simulator's log: the commands it took and its replies, each reply
    paired with the query it answers (replies come in the queries' order)."""

    QUERIES = ("Q:1", "Q:A0", "Q:B0", "I:")

    def __init__(self, path):
        self.commands = []  # (seconds, text)
        self.positions = []  # (seconds the reply was all out, axis, position)
        pending = []
        for line in open(path, errors="replace").read().splitlines():
            stamp, _, rest = line.partition(" ")
            try:
                at = float(stamp)
            except ValueError:
                continue
            if rest.startswith("> "):
                reply = unescape(rest[2:])
                if not pending:
                    continue
                query = pending.pop(0)
                done = at + len(reply) * 10.0 / BAUD
                try:
                    if query == "Q:1":
                        self.positions.append((done, "a", int(reply[0:9])))
                        self.positions.append((done, "b", int(reply[10:19])))
                    elif query in ("Q:A0", "Q:B0"):
                        self.positions.append((done, query[2].lower(), int(reply[0:8])))
                except ValueError:
                    pass
            elif rest and rest[0] not in "!?>":
                self.commands.append((at, rest))
                if rest in self.QUERIES:
                    pending.append(rest)
            elif rest.startswith("! ") and ("client" in rest or "pseudo" in rest or "vanish" in rest):
                pending = []

    def between(self, start, end, prefix):
        return [text for at, text in self.commands if start <= at <= end and text.startswith(prefix)]

    def last_position(self, axis, after):
        seen = [position for at, a, position in self.positions if a == axis and at >= after]
        return seen[-1] if seen else None

    def reply_before(self, axis, position, before, window=30.0):
        """When the latest reply that gave this position was all out."""
        for at, a, p in reversed(self.positions):
            if at > before:
                continue
            if at < before - window:
                break
            if a == axis and p == position:
                return at
        return None


def log_of(device):
    for c in controllers:
        if device in c["devices"]:
            return c["log"]
    raise KeyError(device)


def axis_of(device):
    return device.rsplit("/", 1)[1]


proxies = {device: tango.DeviceProxy(device) for device in devices}
results = {"n": lab["n"], "controllers": len(controllers), "axes": len(devices), "poll_ms": POLL_MS}

# 1. Every device of the lab ON through the database.
started = time.monotonic()
states = {}


def all_on():
    for device, proxy in proxies.items():
        states[device] = proxy.state()
    return all(state == tango.DevState.ON for state in states.values())


check(wait_for(all_on, 120, 0.5), "every device ON: %s" % {d: str(s) for d, s in states.items()})
results["all_on_s"] = round(time.monotonic() - started, 2)

# 2. The Position of every axis at once: a group, and asynchronous reads.
group = tango.Group("lab")
group.add(devices)
rounds = 50 if SMALL else 300
group_ms, asynch_ms, failed = [], [], 0
for _ in range(rounds):
    begin = time.perf_counter()
    replies = group.read_attribute("Position")
    group_ms.append((time.perf_counter() - begin) * 1000)
    failed += sum(1 for reply in replies if reply.has_failed())
    check(len(replies) == len(devices), "a group read answers every axis")
for _ in range(rounds):
    begin = time.perf_counter()
    ids = [(proxy, proxy.read_attribute_asynch("Position")) for proxy in proxies.values()]
    for proxy, ident in ids:
        try:
            proxy.read_attribute_reply(ident, 0)
        except tango.DevFailed:
            failed += 1
    asynch_ms.append((time.perf_counter() - begin) * 1000)
check(failed == 0, "every read of every axis answered (%d failed)" % failed)
for name, values in (("group", group_ms), ("asynch", asynch_ms)):
    results[name + "_read_ms"] = {"median": round(statistics.median(values), 2),
                                  "p99": round(percentile(values, 99), 2), "rounds": len(values)}

# 3 and 4. Change events of every Position, kept with the time each came.
events = {device: [] for device in devices}


def listener(device):
    def push(event):
        if not event.err and event.attr_value is not None:
            events[device].append((time.monotonic(), event.attr_value.value))
    return push


subscriptions = [(proxy, proxy.subscribe_event("Position", tango.EventType.CHANGE_EVENT, listener(device)))
                 for device, proxy in proxies.items()]


def latencies(moved, since, until):
    out = []
    for device in moved:
        log = SimLog(log_of(device))
        previous = None
        for at, value in list(events[device]):
            # A repeat (the value pushed again on subscribing or re-read) has
            # no reply of its own.
            changed, previous = value != previous, value
            if changed and since <= at <= until and value is not None:
                reply = log.reply_before(axis_of(device), int(round(value)), at)
                if reply is not None:
                    out.append((at - reply) * 1000)
    return out


def move_all(moved, targets):
    """Writes every target at once, then waits for every axis to be there;
    gives the seconds the moves took and the devices that did not get there."""
    begin = time.monotonic()
    asked = []
    for device in moved:
        try:
            asked.append((device, proxies[device].write_attribute_asynch("Position", targets[device])))
        except tango.DevFailed as error:
            check(False, "%s refused its move: %s" % (device, error.args[0].desc))
    for device, ident in asked:
        try:
            proxies[device].write_attribute_reply(ident, 10000)
        except tango.DevFailed as error:
            check(False, "%s refused its move: %s" % (device, error.args[0].desc))
    longest = max(abs(targets[d]) for d in moved) / 2000.0

    def there():
        return all(proxies[d].state() == tango.DevState.ON and round(proxies[d].Position) == targets[d]
                   for d in moved)

    arrived = wait_for(there, longest + 60, 0.2)
    late = [] if arrived else [d for d in moved if round(proxies[d].Position) != targets[d]]
    return time.monotonic() - begin, late


# Idle: one axis moves at a time, the rest of the lab polls.
idle = []
for device in devices[:8:2]:
    target = random.randrange(200, 900)
    since = time.monotonic()
    move_all([device], {device: target})
    time.sleep(0.3)
    idle += latencies([device], since, time.monotonic())

# Every axis at once, each to its own target. A controller's two axes share
# one line and one wait, so every A first, then every B.
busy = []
ends = {}
targets = {}
for letter in "ab":
    moved = [d for d in devices if axis_of(d) == letter]
    for device in moved:
        targets[device] = random.randrange(1000, 3000)
    since = time.monotonic()
    took, late = move_all(moved, targets)
    check(not late, "every %s axis where it was sent (not: %s)" % (letter.upper(), late))
    until = time.monotonic()
    busy += latencies(moved, since, until)
    ends[letter] = (since, until)
    results["move_all_%s_s" % letter] = round(took, 2)
for device in devices:
    check(events[device], "change events of %s" % device)
for proxy, ident in subscriptions:
    proxy.unsubscribe_event(ident)
for name, values in (("event_idle_ms", idle), ("event_moving_ms", busy)):
    results[name] = {"median": round(statistics.median(values), 1) if values else None,
                     "p99": round(percentile(values, 99), 1) if values else None, "events": len(values)}
check(idle and busy, "events matched to the replies that caused them")

# Read from the simulators' logs: each axis's AGO reached its controller once,
# and after it the controller reported the axis where it was sent. A poll comes
# within a period of the move's end.
time.sleep(POLL_MS / 1000.0 * 2 + 0.5)
for c in controllers:
    log = SimLog(c["log"])
    for device in c["devices"]:
        letter = axis_of(device)
        since, until = ends[letter]
        moves = log.between(since, until, "AGO:" + letter.upper())
        check(moves == ["AGO:%s%d" % (letter.upper(), targets[device])],
              "%s: one AGO to %d reached the controller, not %s" % (device, targets[device], moves))
        check(log.last_position(letter, until) == targets[device],
              "%s: the controller ended at %s, sent to %d" % (device, log.last_position(letter, until),
                                                             targets[device]))


# 5. CPU per poll and memory of each server, and the database host's load,
# over a soak in which a client reads every axis once a second.
def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def rss_mib(pid):
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024.0
    return 0.0


database = tango.Database()
servers = {c["name"]: database.get_device_info("dserver/" + c["server"]).pid for c in controllers}
before = {name: (cpu_seconds(pid), rss_mib(pid)) for name, pid in servers.items()}
db_before = sum(cpu_seconds(pid) for pid in lab["db_pids"])
begin = time.monotonic()
while time.monotonic() - begin < SOAK_SECONDS:
    group.read_attribute("Position")
    time.sleep(1)
elapsed = time.monotonic() - begin
end = time.monotonic()
per_poll, memory, growth = [], [], []
for c in controllers:
    pid = servers[c["name"]]
    polls = len(SimLog(c["log"]).between(begin, end, "Q:1"))
    check(polls > 0, "%s polled during the soak" % c["name"])
    cpu = cpu_seconds(pid) - before[c["name"]][0]
    if polls:
        per_poll.append(cpu / polls * 1000)
    memory.append(rss_mib(pid))
    growth.append(memory[-1] - before[c["name"]][1])
results["soak_s"] = round(elapsed, 1)
results["cpu_per_poll_ms"] = {"median": round(statistics.median(per_poll), 3) if per_poll else None,
                              "max": round(max(per_poll), 3) if per_poll else None}
results["server_rss_mib"] = {"median": round(statistics.median(memory), 1), "max": round(max(memory), 1),
                             "growth_max": round(max(growth), 2)}
results["db_host_cpu_pct"] = round((sum(cpu_seconds(pid) for pid in lab["db_pids"]) - db_before) / elapsed * 100, 2)
results["db_host_rss_mib"] = round(sum(rss_mib(pid) for pid in lab["db_pids"]), 1)

results["failures"] = failures
json.dump(results, open(os.path.join(lab["dir"], "results.json"), "w"), indent=1)
print(json.dumps(results, indent=1))
g, a, ei, em = results["group_read_ms"], results["asynch_read_ms"], results["event_idle_ms"], results["event_moving_ms"]
print("| %d | %d | %.2f / %.2f | %.2f / %.2f | %s / %s | %s / %s | %s | %s / %s MiB | %s %% / %s MiB |" % (
    results["n"], results["axes"], g["median"], g["p99"], a["median"], a["p99"], ei["median"], ei["p99"],
    em["median"], em["p99"], results["cpu_per_poll_ms"]["median"], results["server_rss_mib"]["median"],
    results["server_rss_mib"]["max"], results["db_host_cpu_pct"], results["db_host_rss_mib"]))
print("lab: " + ("%d checks failed" % len(failures) if failures else "every check passed"))
sys.exit(1 if failures else 0)
