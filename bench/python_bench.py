#!/usr/bin/python3
"""The Python module's figures against stage-sim over a pseudo-terminal:
stage.positions() with fixed_wait=True against the 110 ms floor of a query, the CPU a call costs
(the whole call, and the Python face's share of it over the bare C++ link),
and two threads on two simulators against one thread on one.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py build
"""

import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import pirvsample
from pirvsample import _link

FLOOR_MS = 110.0  # the 100 ms reply wait and the one empty 10 ms drain
CALLS = int(os.environ.get("BENCH_PYTHON_CALLS", "50"))


def start_sim(program, directory, name):
    link = os.path.join(directory, name)
    sim = subprocess.Popen([program, "--link", link], stdout=subprocess.PIPE, text=True)
    if sim.stdout.readline().strip() != link:
        sys.exit("python_bench: stage-sim did not start")
    return sim, link


def timed_calls(call, count):
    walls = []
    cpu = time.process_time()
    for _ in range(count):
        started = time.perf_counter()
        call()
        walls.append((time.perf_counter() - started) * 1000.0)
    return walls, (time.process_time() - cpu) * 1000.0 / count


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    program = os.path.join(build, "stage-sim")
    with tempfile.TemporaryDirectory(prefix="pirv-pybench-") as directory:
        sims = [start_sim(program, directory, name) for name in ("one", "two")]
        try:
            one, two = (pirvsample.Stage(link, fixed_wait=True) for _, link in sims)
            one.positions()  # the first exchange after the open

            walls, cpu_ms = timed_calls(one.positions, CALLS)
            median = statistics.median(walls)
            print(f"stage.positions(), wall time: median {median:.1f} ms, {median / FLOOR_MS:.3f} x the floor "
                  f"(min {min(walls):.1f}, max {max(walls):.1f}, {CALLS} calls)")
            link = one._line.link
            bare = lambda: link.run(_link.Operation.positions, 0, 0.0, True, 0, None)  # noqa: E731
            _, bare_cpu_ms = timed_calls(bare, CALLS)
            print(f"CPU per stage.positions(): {cpu_ms:.3f} ms in all; the bare C++ link {bare_cpu_ms:.3f} ms; "
                  f"Python's own {max(cpu_ms - bare_cpu_ms, 0):.3f} ms")

            started = time.perf_counter()
            for _ in range(CALLS):
                one.positions()
            alone = time.perf_counter() - started
            barrier = threading.Barrier(2)
            spans = {}

            def work(stage):
                barrier.wait()
                t = time.perf_counter()
                for _ in range(CALLS):
                    stage.positions()
                spans[stage.port] = time.perf_counter() - t

            threads = [threading.Thread(target=work, args=(s,)) for s in (one, two)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            both = max(spans.values())
            print(f"two threads on two simulators, {CALLS} calls each: {both * 1000 / CALLS:.1f} ms a call, "
                  f"{both / alone:.3f} x one thread on one ({alone * 1000 / CALLS:.1f} ms a call)")
            one.close()
            two.close()
        finally:
            for sim, _ in sims:
                sim.terminate()
                sim.wait()
                sim.stdout.close()


if __name__ == "__main__":
    main()
