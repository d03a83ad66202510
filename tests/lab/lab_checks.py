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
import signal
import subprocess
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


def latencies(moved, since, until, seen=None):
    seen = events if seen is None else seen
    out = []
    for device in moved:
        log = SimLog(log_of(device))
        previous = None
        for at, value in list(seen[device]):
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

# Every axis at once, each to its own target: a controller's two axes move
# together, their status asked in turn.
targets = {device: random.randrange(1000, 3000) for device in devices}
since = time.monotonic()
took, late = move_all(devices, targets)
check(not late, "every axis where it was sent (not: %s)" % late)
until = time.monotonic()
busy = latencies(devices, since, until)
results["move_all_s"] = round(took, 2)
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



# 6. Faults between the hosts, each with the lab back as it was before the next.
def ended(pid):
    """A process of the lab that a fault ended: scripts/lab.sh removes what
    omniORB leaves of it."""
    with open(os.path.join(lab["dir"], "ended.pids"), "a") as out:
        out.write("%d\n" % pid)


def on_host(host, *args, **options):
    return subprocess.run(["ip", "netns", "exec", "%s-%s" % (lab["tag"], host)] + list(args), check=True,
                          capture_output=True, timeout=30, text=True, **options)


def first_event_after(device, since, changed_from=None):
    for at, value in list(events_seen[device]):
        if at >= since and value != changed_from:
            return at
    return None


def subscribe(device):
    events_seen[device] = []

    def push(event):
        if not event.err and event.attr_value is not None:
            events_seen[device].append((time.monotonic(), event.attr_value.value))
    return proxies[device].subscribe_event("Position", tango.EventType.CHANGE_EVENT, push)


def nudge(device, timeout=60):
    """A short move once the device takes it; the time it was written."""
    target = int(round(proxies[device].Position)) + random.choice((-1, 1)) * random.randrange(100, 300)
    deadline = time.monotonic() + timeout
    while True:
        try:
            at = time.monotonic()
            proxies[device].Position = target
            return at, target
        except tango.DevFailed:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)


def state_of(device):
    try:
        return proxies[device].state()
    except tango.DevFailed:
        return None


CUT = """table inet labcut {
  chain in { type filter hook input priority 0; policy drop; iifname "lo" accept; }
  chain out { type filter hook output priority 0; policy drop; oifname "lo" accept; }
}
"""


def fault_cut(report):
    host = controllers[0]["host"]
    mine = [d for c in controllers if c["host"] == host for d in c["devices"]]
    others = [d for d in devices if d not in mine]
    for device in devices:
        proxies[device].set_timeout_millis(2000)
    on_host(host, "nft", "-f", "-", input=CUT)
    cut_at = time.monotonic()
    mine_failed = others_failed = others_read = 0
    while time.monotonic() - cut_at < 20:
        for device in mine:
            try:
                proxies[device].read_attribute("Position")
            except tango.DevFailed:
                mine_failed += 1
        for device in others:
            try:
                others_read += 1
                proxies[device].read_attribute("Position")
            except tango.DevFailed:
                others_failed += 1
        time.sleep(0.5)
    on_host(host, "nft", "delete", "table", "inet", "labcut")
    mended = time.monotonic()
    check(mine_failed > 0, "the cut-off host's devices gave timeouts")
    check(others_failed == 0, "every other host unaffected by the cut (%d of %d reads failed)"
          % (others_failed, others_read))
    back = wait_for(lambda: all(proxies[d].state() == tango.DevState.ON for d in mine), 60, 0.1)
    report["reads_back_s"] = round(time.monotonic() - mended, 2) if back else None
    written, _ = nudge(mine[0])
    seen = wait_for(lambda: first_event_after(mine[0], written), 60, 0.05)
    report["events_back_s"] = round(seen - mended, 2) if seen else None
    check(back and seen and seen - mended <= 10,
          "within 10 s of the network's return the cut host's devices ON and their events flowing (%s)" % report)
    for device in devices:
        proxies[device].set_timeout_millis(3000)


def fault_delay(report, delay="50+10"):
    sw, d = "sw", os.path.join(lab["dir"], "vde-cl")
    os.makedirs(d, exist_ok=True)
    rtt = lambda: statistics.median([proxies[devices[-1]].ping() for _ in range(20)]) / 1000.0
    report["ping_ms_before"] = round(rtt(), 2)
    steps = [("ip", "link", "add", "bcl", "type", "bridge"), ("ip", "link", "set", "bcl", "up"),
             ("ip", "tuntap", "add", "acl", "mode", "tap"), ("ip", "tuntap", "add", "zcl", "mode", "tap"),
             ("ip", "link", "set", "cl", "master", "bcl"), ("ip", "link", "set", "acl", "master", "bcl", "up"),
             ("ip", "link", "set", "zcl", "master", "br0", "up")]
    for step in steps:
        on_host(sw, *step)
    with open(os.path.join(d, "switch.log"), "w") as log:
        subprocess.run(["ip", "netns", "exec", lab["tag"] + "-sw", "vde_switch", "--daemon", "--hub", "--tap", "acl",
                        "--sock", os.path.join(d, "sw")], stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                       check=True, timeout=30)
    with open(os.path.join(d, "wirefilter.log"), "w") as log:
        subprocess.run(["ip", "netns", "exec", lab["tag"] + "-sw", "setsid", "-f", "sh", "-c",
                        "sleep infinity | exec wirefilter -v %s:tap://zcl -d %s" % (os.path.join(d, "sw"), delay)],
                       stdin=subprocess.DEVNULL, stdout=log, stderr=log, check=True, timeout=30)
    try:
        up = wait_for(lambda: proxies[devices[-1]].ping(), 30, 0.5)
        check(up, "the lab reachable through the delay")
        report["ping_ms"] = round(rtt(), 2)
        reads = []
        for _ in range(30):
            begin = time.perf_counter()
            replies = group.read_attribute("Position")
            reads.append((time.perf_counter() - begin) * 1000)
            failed = [r.get_err_stack()[0].desc for r in replies if r.has_failed()]
            check(not failed, "every axis read through the delay: %s" % failed[:1])
        report["group_read_ms"] = {"median": round(statistics.median(reads), 1), "p99": round(percentile(reads, 99), 1)}
        moved = devices[:8:2]
        since = time.monotonic()
        move_all(moved, {device: random.randrange(200, 900) for device in moved})
        time.sleep(0.3)
        delayed = latencies(moved, since, time.monotonic(), events_seen)
        check(delayed, "events arrive through the delay")
        report["event_ms"] = {"median": round(statistics.median(delayed), 1) if delayed else None,
                              "p99": round(percentile(delayed, 99), 1) if delayed else None}
    finally:
        out = on_host(sw, "ip", "netns", "pids", lab["tag"] + "-sw").stdout.split()
        for pid in out:
            try:
                os.kill(int(pid), signal.SIGTERM)
            except ProcessLookupError:
                pass
        time.sleep(0.5)
        on_host(sw, "ip", "link", "set", "cl", "master", "br0")
        for link in ("acl", "zcl", "bcl"):
            on_host(sw, "ip", "link", "del", link)
    removed = time.monotonic()
    # Back once a round trip is as short as before the delay again.
    back = wait_for(lambda: proxies[devices[-1]].ping() < max(5000, 5 * report["ping_ms_before"] * 1000), 30, 0.05)
    report["back_s"] = round(time.monotonic() - removed, 2) if back else None
    check(back, "the lab as fast as before once the delay is gone")


def start_databaseds():
    out = open(os.path.join(lab["dir"], "db", "databaseds.out"), "a")
    return subprocess.Popen(["ip", "netns", "exec", lab["tag"] + "-db", "env", "HOME=" + os.path.join(lab["dir"], "db"),
                             "/usr/lib/tango/DataBaseds", "2", "-ORBendPoint", "giop:tcp:%s" % os.environ["TANGO_HOST"]],
                            stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)


def fault_database(report):
    c = controllers[-1]
    old = database.get_device_info("dserver/" + c["server"]).pid
    pid = lab["db_pids"][1]
    ended(pid)
    os.kill(pid, signal.SIGTERM)
    wait_for(lambda: not os.path.exists("/proc/%d" % pid), 30)
    down = time.monotonic()
    # Meanwhile the running servers and clients go on, and one server is
    # restarted by hand: it waits for the database to come back.
    ended(old)
    os.kill(old, signal.SIGTERM)
    wait_for(lambda: not os.path.exists("/proc/%d" % old), 30)
    # A Tango server started while the database is away ends at once.
    restarted = subprocess.Popen(["ip", "netns", "exec", "%s-%s" % (lab["tag"], c["host"]), "unshare", "--uts", "sh",
                                  "-c", 'hostname "$1" && exec "$2" "$3"', "server", c["host"], lab["server_path"],
                                  c["server"].split("/")[1]], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True)
    ended(restarted.pid)
    output = restarted.communicate(timeout=60)[0]
    report["started_without_database"] = "status %d: %s" % (restarted.returncode, output.strip()[-80:])
    others = [d for d in devices if d not in c["devices"]]
    failed = 0
    while time.monotonic() - down < 10:
        for device in others:
            try:
                proxies[device].read_attribute("Position")
            except tango.DevFailed:
                failed += 1
        time.sleep(0.5)
    written, _ = nudge(others[0])
    check(wait_for(lambda: first_event_after(others[0], written), 20, 0.05),
          "events flow while the database is down")
    check(failed == 0, "the running servers answer while the database is down (%d reads failed)" % failed)
    lab["db_pids"][1] = start_databaseds().pid
    up = time.monotonic()
    answers = wait_for(lambda: database.get_info(), 60, 0.1)
    report["database_answers_s"] = round(time.monotonic() - up, 2) if answers else None
    starter = tango.DeviceProxy("tango/admin/" + c["host"])
    check(wait_for(lambda: starter.command_inout("DevStart", c["server"]) or True, 60, 0.5),
          "Starter takes the server again once the database is back")
    back = wait_for(lambda: all(state_of(d) == tango.DevState.ON for d in c["devices"]), 120, 0.2)
    report["restarted_server_on_s"] = round(time.monotonic() - up, 2) if back else None
    check(back, "the server started again once the database is back finds its devices")


def fault_kill(report):
    c = controllers[0]
    device = c["devices"][0]
    pid = database.get_device_info("dserver/" + c["server"]).pid
    log_before = time.monotonic()
    target = int(round(proxies[device].Position)) + 500
    ident = proxies[device].write_attribute_asynch("Position", target)
    ended(pid)
    os.kill(pid, signal.SIGKILL)
    killed = time.monotonic()
    try:
        proxies[device].write_attribute_reply(ident, 5000)
        told = "done"
    except tango.DevFailed as error:
        told = "failed: " + error.args[0].reason
    report["client_told"] = told

    def restarted():
        info = database.get_device_info("dserver/" + c["server"])
        return info.pid != pid and info.exported and state_of(device) == tango.DevState.ON

    back = wait_for(restarted, 150, 0.5)
    report["restarted_s"] = round(time.monotonic() - killed, 2) if back else None
    check(back, "Starter starts the killed server again")
    time.sleep(POLL_MS / 1000.0 * 2 + 0.5)
    moves = SimLog(c["log"]).between(log_before, time.monotonic(), "AGO:")
    report["agos"] = moves
    check(len(moves) <= 1, "the move written before the kill never done twice (%s)" % moves)
    check(moves or told != "done", "a move the client was told was done reached the controller")
    lock = "/var/lock/LCK.." + os.path.join(lab["dir"], c["name"], "stage").replace("/", "_")
    holder = open(lock).read().strip() if os.path.exists(lock) else None
    new = database.get_device_info("dserver/" + c["server"]).pid
    check(holder in (None, str(new)), "no lock of the killed server left behind (%s holds it)" % holder)
    line = os.path.realpath(os.path.join(lab["dir"], c["name"], "stage"))
    report["line_held_by"] = holders = sorted(p for p in holders_of(line) if p != c["sim_pid"])
    check(holders == [new], "only the restarted server holds the line (%s do)" % holders)


def holders_of(path):
    """The processes with the device open."""
    out = set()
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            fds = os.listdir("/proc/%s/fd" % pid)
        except OSError:
            continue
        for fd in fds:
            try:
                if os.readlink("/proc/%s/fd/%s" % (pid, fd)) == path:
                    out.add(int(pid))
                    break
            except OSError:
                pass
    return out


def fault_vanish(report):
    c = controllers[-1]
    mine = c["devices"]
    os.kill(c["sim_pid"], signal.SIGUSR1)
    gone = time.monotonic()
    seen = {device: set() for device in devices}
    back = None
    while time.monotonic() - gone < 30:
        for device in devices:
            seen[device].add(state_of(device))
        if back is None and tango.DevState.FAULT in seen[mine[0]] and state_of(mine[0]) == tango.DevState.ON:
            back = time.monotonic() - gone
        if back is not None and time.monotonic() - gone > back + 2:
            break
        time.sleep(0.1)
    report["on_again_s"] = round(back, 2) if back else None
    # stage-sim answers again --gone-ms after it vanished.
    report["after_return_s"] = round(back - 2.0, 2) if back else None
    check(back, "the vanished controller's devices go FAULT and back: %s" % seen[mine[0]])
    check(all(seen[d] == {tango.DevState.ON} for d in devices if d not in mine),
          "the other devices stay ON while a controller vanishes")


if FAULTS:
    events_seen = {}
    fault_ids = [(proxies[d], subscribe(d)) for d in devices]
    # Starter starts again only a server that has run a minute.
    time.sleep(max(0, 75 - (time.monotonic() - started)))
    results["faults"] = {}
    for name, fault in (("cut", fault_cut), ("delay", fault_delay), ("database", fault_database),
                        ("kill", fault_kill), ("vanish", fault_vanish)):
        report = results["faults"][name] = {}
        begin = time.monotonic()
        try:
            fault(report)
        except Exception as error:  # noqa: B902 (the fault's failure is the report)
            check(False, "%s: %r" % (name, error))
        report["took_s"] = round(time.monotonic() - begin, 1)
        print("lab: fault %s: %s" % (name, json.dumps(report)), flush=True)
    for proxy, ident in fault_ids:
        try:
            proxy.unsubscribe_event(ident)
        except tango.DevFailed:
            pass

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
