#!/usr/bin/python3
"""pirvctl and the Python module at the line's own speed: against stage-sim
at 9600 baud with a 5 ms turnaround, side by side with a plain pyserial script
doing the same work (plain_pyserial.py), the two interleaved round by round,
with the line's limit (the bytes' time at 9600 plus the turnaround) beside
each figure. Medians.

    PYTHONPATH=build/python /usr/bin/python3 bench/line_speed_bench.py build
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

import pirvsample

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from plain_pyserial import Plain  # noqa: E402

BAUD = 9600
TURNAROUND_MS = 5.0
SPEED = 100000  # units a second: a 2000-unit move takes 20 ms
ROUNDS = int(os.environ.get("BENCH_LINE_ROUNDS", "20"))
CHAR_MS = 10 * 1000.0 / BAUD


def exchange_ms(command, reply):
    return (len(command) + 2 + reply) * CHAR_MS + TURNAROUND_MS


POSITIONS_MS = exchange_ms("Q:1", 21)
SENSORS_MS = exchange_ms("I:", 11)
STATUS_MS = exchange_ms("Q:A0", 12)


def move_limit_ms(command, distance):
    # The command's bytes, the travel, then the one status exchange that sees the end.
    return (len(command) + 2) * CHAR_MS + distance * 1000.0 / SPEED + STATUS_MS


def timed(call):
    started = time.perf_counter()
    call()
    return (time.perf_counter() - started) * 1000.0


def row(name, ours, plain, limit):
    o, p = statistics.median(ours), statistics.median(plain)
    print(f"{name:<34} {o:8.1f} ms {p:8.1f} ms {o / p:7.2f} x {limit:8.1f} ms")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    sim_program = os.path.join(build, "stage-sim")
    pirvctl = os.path.join(build, "pirvctl")
    here = os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory(prefix="pirv-linebench-") as directory:
        link = os.path.join(directory, "stage")
        sim = subprocess.Popen([sim_program, "--link", link, "--baud", str(BAUD), "--turnaround-ms",
                                str(int(TURNAROUND_MS)), "--speed", str(SPEED)], stdout=subprocess.PIPE, text=True)
        try:
            if sim.stdout.readline().strip() != link:
                sys.exit("line_speed_bench: stage-sim did not start")
            figures = {k: ([], []) for k in ("positions", "sensors", "pos", "end", "raster")}
            for _ in range(ROUNDS):
                # Each round: the module, then the script, on the same line.
                stage = pirvsample.Stage(link)
                stage.positions()
                figures["positions"][0].append(timed(stage.positions))
                figures["sensors"][0].append(timed(stage.sensors))
                stage.close()
                plain = Plain(link)
                plain.positions()
                figures["positions"][1].append(timed(plain.positions))
                figures["sensors"][1].append(timed(plain.sensors))
                plain.close()

                figures["pos"][0].append(timed(lambda: subprocess.run([pirvctl, "--port", link, "pos"], check=True,
                                                                      stdout=subprocess.DEVNULL)))
                figures["pos"][1].append(timed(lambda: subprocess.run(
                    ["/usr/bin/python3", os.path.join(here, "plain_pyserial.py"), link, "pos"], check=True,
                    stdout=subprocess.DEVNULL)))

                # The end of a move after the axis's arrival, from the command's last byte and the travel.
                for who in (0, 1):
                    subject = pirvsample.Stage(link) if who == 0 else Plain(link)
                    start = 0 if len(figures["end"][who]) % 2 == 0 else 2000
                    target = 2000 - start
                    if who == 0:
                        subject.a.move_to(start)
                    else:
                        subject.move_to(b"A", start)
                    command = f"AGO:A{target}"
                    # The arrival is reckoned from here: a quiet still owed to
                    # the controller after the last reply would hold the command
                    # back and the axis arrive later. Both leave it quiet first.
                    time.sleep(2 * CHAR_MS / 1000.0)
                    sent = time.perf_counter()
                    if who == 0:
                        subject.a.move_to(target)
                    else:
                        subject.move_to(b"A", target)
                    ended = time.perf_counter()
                    arrival = sent + ((len(command) + 2) * CHAR_MS + abs(target - start) * 1000.0 / SPEED) / 1000.0
                    figures["end"][who].append((ended - arrival) * 1000.0)

                    def raster():
                        for x in range(4):
                            if who == 0:
                                subject.a.move_to(x * 1000)
                            else:
                                subject.move_to(b"A", x * 1000)
                            for y in range(4):
                                if who == 0:
                                    subject.b.move_to(y * 1000)
                                    subject.positions()
                                else:
                                    subject.move_to(b"B", y * 1000)
                                    subject.positions()
                    if who == 0:
                        subject.a.move_to(3000)
                        subject.b.move_to(3000)
                    else:
                        subject.move_to(b"A", 3000)
                        subject.move_to(b"B", 3000)
                    figures["raster"][who].append(timed(raster))
                    subject.close()

            # The raster's limit: each move's bytes, travel and end seen, each read.
            raster_limit = 0.0
            a_from, b_at = 3000, 3000
            for x in range(4):
                raster_limit += move_limit_ms(f"AGO:A{x * 1000}", abs(x * 1000 - a_from))
                a_from = x * 1000
                for y in range(4):
                    raster_limit += move_limit_ms(f"AGO:B{y * 1000}", abs(y * 1000 - b_at)) + POSITIONS_MS
                    b_at = y * 1000
            print(f"stage-sim --baud {BAUD} --turnaround-ms {TURNAROUND_MS:g} --speed {SPEED}, {ROUNDS} rounds, medians")
            print(f"{'':<34} {'PirvSample':>11} {'pyserial':>11} {'ratio':>9} {'line limit':>11}")
            row("Stage.positions()", *figures["positions"], POSITIONS_MS)
            row("Stage.sensors()", *figures["sensors"], SENSORS_MS)
            row("pirvctl pos, whole process", *figures["pos"], POSITIONS_MS)
            o, p = (statistics.median(f) for f in figures["end"])
            print(f"{'end of a move after the arrival':<34} {o:8.1f} ms {p:8.1f} ms {'':>9} {STATUS_MS:8.1f} ms")
            row("4 x 4 raster (move A, move B, read)", *figures["raster"], raster_limit)
        finally:
            sim.terminate()
            sim.wait()
            sim.stdout.close()


if __name__ == "__main__":
    main()
