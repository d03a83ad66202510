#!/usr/bin/env python3
"""Soak of the real pirvsample under Xvfb against stage-sim with faults.

For a set time the operator is played by xdotool: a random Set Value typed into
the axis's edit, then one of the eight motion buttons. The simulator answers
with random reply faults all the while, and every round of the program ends with
the device going away (the pseudo-terminal vanishing, the simulator killed, the
simulator stopped) and coming back at the same path, where the program must find
it again by itself; the last round ends with "E N D".

It passes when
  - the program never dies on its own and its window stays mapped;
  - the dialog answers every probe (typed text shows in the edit) within the
    bound its own limits give while the device is there: one query that never
    gets a whole reply gives up after 3001 attempts of about 110 ms;
  - every motion command the simulator received is the one the click asked for,
    with the number the typed Set Value gives (judged with the sign it is sent
    with), one for each accepted click and none for a rejected one, and every
    other line is one of the four queries;
  - a click the dialog did not take, which it drops by design when it comes
    during a poll that had to ask again, sends nothing, then or later;
  - its resident size stays flat over the long first round.

Positions of the controls come from tests/soak/soak-layout, which lays out the
dialog template as the program does; the screen is read from Xvfb's frame
buffer file, with no pointer drawn into it, so that only the dialog's own
drawing changes an edit's pixels.
"""

import argparse
import mmap
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

QUERY_BOUND_S = 3001 * 0.110
# A probe has to be answered within one full query plus what a motion adds.
ANSWER_BOUND_S = QUERY_BOUND_S + 5
QUERIES = {"Q:1", "Q:A0", "Q:B0", "I:"}
MOTION = re.compile(r"^(H:[AB]|AGO:[AB]-?\d+|MGO:[AB]-?\d+)$")
FAULTS = "short,long,late,missing,nul,garbage,stray"
RSS_GROWTH_LIMIT_KB = 8 * 1024
RSS_WARM_S = 60
LOSS_WATCH_S = 20
LATER_ROUND_S = 60

# Button id: (label, axis)
BUTTONS = {
    189: ("ORG", 1), 190: ("ORG", 2),
    192: ("ABS", 1), 193: ("ABS", 2),
    194: ("REL +", 1), 195: ("REL +", 2),
    196: ("REL -", 1), 197: ("REL -", 2),
}
SET_VALUE_EDIT = {1: 110, 2: 111}
END_BUTTON = 1


class SoakFailure(Exception):
    pass


def log(message):
    print(time.strftime("%H:%M:%S"), message, flush=True)


def run(args, **kwargs):
    return subprocess.run(args, check=False, capture_output=True, text=True, timeout=60, **kwargs)


# --- what the program sends for a typed Set Value -------------------------

def float32(value):
    return struct.unpack("f", struct.pack("f", value))[0]


def judged_value(text, negated):
    """The value the Set Value rules give for text, or None when rejected."""
    # The whole text, at most 18 characters, is one decimal number: an optional
    # sign, then digits with at most one point.
    if len(text) > 18 or not re.fullmatch(r"[+-]?(\d+\.?\d*|\.\d+)", text):
        return None
    value = float32(float(text))
    # The number must fit the command with the sign it is sent with: REL -
    # sends it negated.
    if len("%.0f" % (float32(value * -1.0) if negated else value)) > 12:
        return None
    return value


def expected_command(button, text):
    """The motion line a click sends, or None when the value is rejected."""
    label, axis = BUTTONS[button]
    letter = "A" if axis == 1 else "B"
    if label == "ORG":
        return "H:" + letter
    value = judged_value(text, label == "REL -")
    if value is None:
        return None
    if label == "ABS":
        return "AGO:%s%.0f" % (letter, value)
    if label == "REL +":
        return "MGO:%s%.0f" % (letter, value)
    return "MGO:%s%.0f" % (letter, float32(value * -1.0))


def random_value_text(rng):
    kind = rng.random()
    if kind < 0.55:
        return str(rng.randint(-3000, 3000))
    if kind < 0.65:
        return "%.*f" % (rng.randint(1, 3), rng.uniform(-3000, 3000))
    if kind < 0.80:
        return rng.choice(["+7", "5-", "3-4", "--5", "+-5", ".5", "7.", "-0", "-", ".",
                           "00000000000000012345", "-2.5", "2.5"])
    return rng.choice(["12a", "1.2.3", "", " 12", "1e3", "1,5", "999999999999",
                       "12345678901234567890", "x", "1 2"])


# --- the screen -------------------------------------------------------------

class Framebuffer:
    """Xvfb's screen as an XWD file that the server keeps up to date."""

    def __init__(self, path):
        self.file = open(path, "rb")
        self.map = mmap.mmap(self.file.fileno(), 0, access=mmap.ACCESS_READ)
        header = struct.unpack(">25I", self.map[:100])
        header_size, self.width, self.height = header[0], header[4], header[5]
        self.bytes_per_pixel = header[11] // 8
        self.bytes_per_line = header[12]
        colours = header[19]
        self.offset = header_size + colours * 12

    def region(self, x, y, w, h):
        rows = []
        for row in range(max(0, y), min(self.height, y + h)):
            start = self.offset + row * self.bytes_per_line + max(0, x) * self.bytes_per_pixel
            rows.append(self.map[start:start + w * self.bytes_per_pixel])
        return b"".join(rows)

    def close(self):
        self.map.close()
        self.file.close()


class Xserver:
    def __init__(self, work):
        self.fbdir = os.path.join(work, "fb")
        os.mkdir(self.fbdir)
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
             "-nolisten", "tcp", "-nocursor", "-fbdir", self.fbdir],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(work, "xvfb.log"), "w"))
        os.close(write_end)
        number = b""
        deadline = time.time() + 20
        while not number.endswith(b"\n") and time.time() < deadline:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip():
            raise SoakFailure("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        self.framebuffer = Framebuffer(os.path.join(self.fbdir, "Xvfb_screen0"))

    def stop(self):
        self.framebuffer.close()
        self.process.terminate()
        self.process.wait(timeout=10)


# --- the simulator ------------------------------------------------------------

class Simulator:
    """One stage-sim process; its log is a file of its own."""

    def __init__(self, program, link, log_path, seed, fault_rate):
        self.link = link
        self.log_path = log_path
        self.process = subprocess.Popen(
            [program, "--link", link, "--log", log_path, "--speed", "4000",
             "--limit-a", "-8000:8000", "--limit-b", "-8000:8000",
             "--faults", FAULTS, "--fault-rate", str(fault_rate), "--seed", str(seed)],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        announced = self.process.stdout.readline().strip()
        if announced != link:
            raise SoakFailure("stage-sim announced %r" % announced)

    def lines(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def commands(self):
        """Lines received, in order, and lines it did not understand."""
        received, unknown = [], []
        for line in self.lines():
            parts = line.split(" ", 1)
            if len(parts) < 2:
                continue
            body = parts[1]
            if body.startswith("? "):
                unknown.append(body[2:])
            elif body[:2] in ("> ", "! "):
                continue
            else:
                received.append(body)
        return received, unknown

    def motions(self):
        return [c for c in self.commands()[0] if MOTION.match(c)]

    def line_count(self):
        return len(self.lines())

    def poll_asked_again_around(self, mark):
        """Whether the tick under way at log line mark, or one after it, asked
        a query again (the same query twice with no other between) and the
        next tick has begun since: a click made then was dropped by design."""
        sent = []
        for index, line in enumerate(self.lines()):
            parts = line.split(" ", 1)
            if len(parts) == 2 and parts[1][:2] not in ("> ", "! ", "? "):
                sent.append((index, parts[1]))
        start = 0
        for k, (index, body) in enumerate(sent):
            if index >= mark:
                break
            if body == "Q:1" and (k == 0 or sent[k - 1][1] == "I:"):
                start = k
        again = False
        for k in range(start + 1, len(sent)):
            body, before = sent[k][1], sent[k - 1][1]
            if not again and body in ("Q:1", "I:") and body == before:
                again = True
            elif again and body == "Q:1" and before == "I:":
                return True
        return False

    def signal(self, number):
        self.process.send_signal(number)

    def wait(self, timeout=10):
        return self.process.wait(timeout=timeout)


# --- the program -------------------------------------------------------------

class Program:
    def __init__(self, path, display, link, work, index, layout):
        self.layout = layout
        env = dict(os.environ, DISPLAY=display, PIRVSAMPLE_COM1=link, QT_QPA_PLATFORM="xcb")
        env.pop("WAYLAND_DISPLAY", None)
        self.env = env
        self.stderr_path = os.path.join(work, "pirvsample-%d.err" % index)
        self.process = subprocess.Popen([path], env=env, stdout=subprocess.DEVNULL,
                                        stderr=open(self.stderr_path, "w"))
        self.window = None
        deadline = time.time() + 30
        while time.time() < deadline and self.window is None:
            found = self.xdotool("search", "--all", "--onlyvisible", "--pid", str(self.process.pid),
                                 "--name", "^PirvSample$").split()
            if found:
                self.window = found[0]
            else:
                self.check_alive()
                time.sleep(0.2)
        if self.window is None:
            raise SoakFailure("the dialog did not appear")
        geometry = dict(line.split("=", 1) for line in
                        self.xdotool("getwindowgeometry", "--shell", self.window).split())
        self.x, self.y = int(geometry["X"]), int(geometry["Y"])
        width, height = int(geometry["WIDTH"]), int(geometry["HEIGHT"])
        if (width, height) != layout["dialog"]:
            raise SoakFailure("the dialog is %dx%d, the layout says %dx%d" %
                              ((width, height) + layout["dialog"]))

    def xdotool(self, *args):
        result = run(["xdotool"] + list(args), env=self.env)
        return result.stdout

    def exited(self):
        return self.process.poll() is not None

    def check_alive(self):
        if self.exited():
            raise SoakFailure("pirvsample ended by itself with status %s" % self.process.returncode)

    def mapped(self):
        info = run(["xwininfo", "-id", self.window], env=self.env).stdout
        return "Map State: IsViewable" in info

    def rss_kb(self):
        with open("/proc/%d/status" % self.process.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def centre(self, control):
        x, y, w, h = self.layout[control]
        return self.x + x + w // 2, self.y + y + h // 2

    def click(self, control):
        x, y = self.centre(control)
        self.xdotool("mousemove", "--sync", str(x), str(y), "click", "1")

    def type_into(self, control, text):
        self.click(control)
        self.xdotool("key", "ctrl+a")
        if text:
            self.xdotool("type", "--delay", "5", "--", text)
        else:
            self.xdotool("key", "BackSpace")

    def edit_pixels(self, framebuffer, control):
        x, y, w, h = self.layout[control]
        return framebuffer.region(self.x + x, self.y + y, w, h)

    def find_window(self, name):
        found = self.xdotool("search", "--all", "--onlyvisible", "--pid", str(self.process.pid),
                             "--name", name).split()
        return found[0] if found else None

    def stop(self, sig=signal.SIGTERM):
        if not self.exited():
            self.process.send_signal(sig)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

    def sanitizer_reports(self):
        with open(self.stderr_path, errors="replace") as f:
            text = f.read()
        return [line for line in text.splitlines()
                if "runtime error" in line or "AddressSanitizer" in line or "LeakSanitizer" in line]


def read_layout(helper, display):
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
    out = run([helper], env=env).stdout
    layout = {}
    for line in out.splitlines():
        parts = line.split()
        if parts and parts[0] == "dialog":
            layout["dialog"] = (int(parts[1]), int(parts[2]))
        elif parts and parts[0] == "control":
            layout[int(parts[1])] = tuple(int(p) for p in parts[2:6])
    if "dialog" not in layout:
        raise SoakFailure("soak-layout printed nothing")
    return layout


# --- the soak ------------------------------------------------------------------

class Soak:
    def __init__(self, options):
        self.options = options
        self.rng = random.Random(options.seed)
        self.build = os.path.abspath(options.build)
        self.work = tempfile.mkdtemp(prefix="pirv-soak.")
        self.link = os.path.join(self.work, "stage")
        self.stats = {"clicks": 0, "accepted": 0, "rejected": 0, "origin": 0, "dropped": 0, "probes": 0,
                      "max_answer_s": 0.0, "sim_starts": 0, "losses": [], "rounds": [],
                      "queries": 0, "motions": 0}
        self.sim_index = 0
        self.sim = None
        self.last_text = {110: None, 111: None}

    def start_sim(self):
        self.sim_index += 1
        self.stats["sim_starts"] += 1
        path = os.path.join(self.work, "sim-%d.log" % self.sim_index)
        self.sim = Simulator(os.path.join(self.build, "stage-sim"), self.link, path,
                             self.options.seed * 100 + self.sim_index, self.options.fault_rate)
        self.sim_checked = 0  # received lines already checked

    def check_sim_lines(self, expected_motions):
        """New received lines: queries, and exactly the expected motions."""
        received, unknown = self.sim.commands()
        if unknown:
            raise SoakFailure("the simulator got lines it does not know: %r" % unknown[:3])
        new = received[self.sim_checked:]
        self.sim_checked = len(received)
        motions = [c for c in new if MOTION.match(c)]
        others = [c for c in new if not MOTION.match(c) and c not in QUERIES]
        if others:
            raise SoakFailure("the simulator got commands nobody asked for: %r" % others[:3])
        if motions != expected_motions:
            raise SoakFailure("motions sent %r, clicks asked for %r" % (motions, expected_motions))
        self.stats["queries"] += len(new) - len(motions)
        self.stats["motions"] += len(motions)

    def probe(self, program, edit, text):
        """Types text into edit and waits until the dialog shows a change."""
        framebuffer = self.x.framebuffer
        before = program.edit_pixels(framebuffer, edit)
        started = time.time()
        program.type_into(edit, text)
        while program.edit_pixels(framebuffer, edit) == before:
            program.check_alive()
            if not program.mapped():
                raise SoakFailure("the dialog's window is no longer mapped")
            if time.time() - started > ANSWER_BOUND_S:
                raise SoakFailure("the dialog did not answer within %.0f s" % ANSWER_BOUND_S)
            time.sleep(0.02)
        answer = time.time() - started
        self.stats["probes"] += 1
        self.stats["max_answer_s"] = max(self.stats["max_answer_s"], answer)
        self.last_text[edit] = text
        return answer

    def click_taken(self, program, rejected, motions_before, mark):
        """Whether the click made at log line mark ran: its motion reached the
        simulator, or its warning showed (and is closed here). False when it
        came during a poll that asked again, which drops it by design."""
        deadline = time.time() + ANSWER_BOUND_S

        def outcome():
            if rejected:
                return program.find_window("^WARNING$")
            return len(self.sim.motions()) > motions_before

        while True:
            program.check_alive()
            seen = outcome()
            if not seen and self.sim.poll_asked_again_around(mark):
                # The outcome of a click taken just before that poll has had
                # every chance to show by the time the next tick began.
                time.sleep(0.5)
                seen = outcome()
                if not seen:
                    return False
            if seen:
                if rejected:
                    self.dismiss_warning(program, seen)
                return True
            if time.time() > deadline:
                raise SoakFailure("no warning for a rejected value" if rejected else
                                  "no motion command reached the simulator")
            time.sleep(0.05)

    def dismiss_warning(self, program, box):
        deadline = time.time() + ANSWER_BOUND_S
        program.xdotool("windowfocus", "--sync", box)
        program.xdotool("key", "Return")
        while program.find_window("^WARNING$"):
            program.check_alive()
            if time.time() > deadline:
                raise SoakFailure("the warning did not close")
            time.sleep(0.05)

    def one_click(self, program):
        button = self.rng.choice(sorted(BUTTONS))
        label, axis = BUTTONS[button]
        edit = SET_VALUE_EDIT[axis]
        text = random_value_text(self.rng)
        while text == self.last_text[edit]:
            text = random_value_text(self.rng)
        self.probe(program, edit, text)
        expected = expected_command(button, text)
        motions_before = len(self.sim.motions())
        mark = self.sim.line_count()
        program.click(button)
        self.stats["clicks"] += 1
        if not self.click_taken(program, expected is None, motions_before, mark):
            self.stats["dropped"] += 1
            self.check_sim_lines([])
        elif expected is None:
            self.stats["rejected"] += 1
            self.check_sim_lines([])
        else:
            self.stats["origin" if label == "ORG" else "accepted"] += 1
            self.check_sim_lines([expected])
        # Room for a poll or two between clicks.
        time.sleep(self.rng.uniform(0, 1.5))

    def device_loss(self, program, kind):
        """The device goes away; the program must live on, its window mapped."""
        log("device loss: %s" % kind)
        self.stats["losses"].append(kind)
        if kind == "vanish":
            self.sim.signal(signal.SIGUSR1)
        elif kind == "kill":
            self.sim.signal(signal.SIGKILL)
            self.sim.wait()
            self.start_sim()
        else:
            self.sim.signal(signal.SIGTERM)
            if self.sim.wait() != 0:
                raise SoakFailure("stage-sim did not stop cleanly")
            self.start_sim()
        watch_end = time.time() + LOSS_WATCH_S
        while time.time() < watch_end:
            program.check_alive()
            if not program.mapped():
                raise SoakFailure("the window vanished after the device loss")
            time.sleep(1)
        # The device is back at the same path: the program found it again by
        # itself and polls it, and sends it nothing but queries.
        if kind == "vanish":
            lines = self.sim.lines()
            marks = [i for i, l in enumerate(lines) if " ! vanish " in l]
            if not marks:
                raise SoakFailure("the simulator logged no vanish")
            heard = [l.split(" ", 1)[-1] for l in lines[marks[-1]:]]
            heard = [c for c in heard if c[:2] not in ("> ", "! ", "? ")]
        else:
            heard = self.sim.commands()[0]
        if "Q:1" not in heard:
            raise SoakFailure("the program did not poll the device again after the %s" % kind)
        if any(c not in QUERIES for c in heard):
            raise SoakFailure("after the %s the device received %r" % (kind, heard[:3]))

    def run_round(self, index, seconds, ending):
        program = Program(os.path.join(self.build, "pirvsample"), self.x.display, self.link,
                          self.work, index, self.layout)
        self.last_text = {110: None, 111: None}
        log("round %d: pirvsample %d for %.0f s, then %s" % (index, program.process.pid, seconds, ending))
        time.sleep(5)  # the first polls, before the resident size counts
        rss_start = program.rss_kb()
        rss_warm = None  # once caches have filled, a minute in
        clicks_before = self.stats["clicks"]
        begun = time.time()
        end = begun + seconds
        while time.time() < end:
            self.one_click(program)
            if rss_warm is None and time.time() - begun >= RSS_WARM_S:
                rss_warm = program.rss_kb()
        rss_end = program.rss_kb()
        if rss_warm is None:
            rss_warm = rss_end
        self.check_sim_lines([])
        round_stats = {"index": index, "seconds": round(seconds), "rss_start_kb": rss_start,
                       "rss_warm_kb": rss_warm, "rss_end_kb": rss_end, "clicks": self.stats["clicks"] - clicks_before,
                       "ending": ending}
        self.stats["rounds"].append(round_stats)
        log("round %d: %d clicks, VmRSS %d kB, %d kB after %d s, %d kB at the end" %
            (index, round_stats["clicks"], rss_start, rss_warm, RSS_WARM_S, rss_end))
        if ending == "end":
            program.click(END_BUTTON)
            try:
                status = program.process.wait(timeout=ANSWER_BOUND_S)
            except subprocess.TimeoutExpired:
                raise SoakFailure("E N D did not end the program")
            if status != 0:
                raise SoakFailure("pirvsample ended with status %d after E N D" % status)
        else:
            self.device_loss(program, ending)
            program.stop()
            if program.process.returncode != -signal.SIGTERM:
                raise SoakFailure("pirvsample ended with %s, not by our SIGTERM" %
                                  program.process.returncode)
        reports = program.sanitizer_reports()
        if reports:
            raise SoakFailure("sanitizer reports: %r" % reports[:3])
        return round_stats

    def run(self):
        total = self.options.minutes * 60
        started = time.time()
        self.x = Xserver(self.work)
        try:
            self.layout = read_layout(os.path.join(self.build, "tests", "soak-layout"), self.x.display)
            self.start_sim()
            # A long first round for the memory figures, then shorter ones, each
            # ending with another way for the device to go.
            endings = ["vanish", "kill", "stop"]
            index = 1
            first = True
            while True:
                left = total - (time.time() - started)
                per_round_extra = LOSS_WATCH_S + 10
                later = self.options.later_round
                seconds = total * 0.4 if first else later
                last = left - seconds - per_round_extra < later
                if last:
                    seconds = max(10.0, left - 10)
                ending = "end" if last else endings[(index - 1) % len(endings)]
                stats = self.run_round(index, seconds, ending)
                if first and stats["rss_end_kb"] - stats["rss_warm_kb"] > RSS_GROWTH_LIMIT_KB:
                    raise SoakFailure("resident size grew from %d kB to %d kB" %
                                      (stats["rss_warm_kb"], stats["rss_end_kb"]))
                first = False
                index += 1
                if last:
                    break
            self.sim.signal(signal.SIGTERM)
            self.sim.wait()
        finally:
            if self.sim and self.sim.process.poll() is None:
                self.sim.process.kill()
            self.x.stop()
        self.stats["minutes"] = round((time.time() - started) / 60, 1)
        return self.stats


def summary(stats):
    first = stats["rounds"][0]
    return ("Soak: %.1f min, %d program runs, %d clicks (%d moves, %d origin returns, %d rejected "
            "values, %d made during a poll that asked again), %d queries and %d motion commands "
            "checked, %d simulator starts, device "
            "losses %s; slowest answer %.2f s; VmRSS %d kB at the start, %d kB after %d s, "
            "%d kB after %d s" %
            (stats["minutes"], len(stats["rounds"]), stats["clicks"], stats["accepted"],
             stats["origin"], stats["rejected"], stats["dropped"], stats["queries"], stats["motions"],
             stats["sim_starts"], ",".join(stats["losses"]) or "none", stats["max_answer_s"],
             first["rss_start_kb"], first["rss_warm_kb"], RSS_WARM_S, first["rss_end_kb"],
             first["seconds"]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--fault-rate", type=float, default=0.1)
    parser.add_argument("--later-round", type=float, default=LATER_ROUND_S,
                        help="seconds of clicks in each round after the first")
    parser.add_argument("--seed", type=int, default=int(time.time()) % 100000)
    options = parser.parse_args()
    for tool in ("Xvfb", "xdotool", "xwininfo"):
        if shutil.which(tool) is None:
            print("soak: %s is missing" % tool, file=sys.stderr)
            return 2
    soak = Soak(options)
    log("soak for %.1f min, seed %d, fault rate %.2f, logs in %s" %
        (options.minutes, options.seed, options.fault_rate, soak.work))
    try:
        stats = soak.run()
    except SoakFailure as failure:
        log("FAIL: %s (logs kept in %s)" % (failure, soak.work))
        return 1
    print(summary(stats), flush=True)
    shutil.rmtree(soak.work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
