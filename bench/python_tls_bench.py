#!/usr/bin/python3
"""The Python module through the real ser2net, plain TCP against TLS with client
certificates, the same ser2net and simulator behind both: stage.positions()
with fixed_wait=True once open, and what the open costs, its handshake
included. The simulator, ser2net and the lab's certificates are those of the
module's tests (tests/python/conftest.py).

    PYTHONPATH=build/python /usr/bin/python3 bench/python_tls_bench.py build
"""

import os
import pathlib
import statistics
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
os.environ.setdefault("PIRV_STAGE_SIM", str(BUILD / "stage-sim"))
os.environ.setdefault("PIRV_LAB_CERTIFICATES", str(BUILD / "tests" / "lab-certificates"))
sys.path.insert(0, str(ROOT / "tests" / "python"))

import pirvsample  # noqa: E402
from conftest import LabCertificates, Ser2net, Sim  # noqa: E402

CALLS = int(os.environ.get("BENCH_PYTHON_CALLS", "50"))
OPENS = 10


def measure(url):
    """The median wall time of an open (and close), and of a positions() once open, in ms."""
    opens = []
    for _ in range(OPENS):
        time.sleep(0.2)  # ser2net lets go of the device a moment after its client
        started = time.perf_counter()
        pirvsample.Stage(url, fixed_wait=True).close()
        opens.append((time.perf_counter() - started) * 1000.0)
    time.sleep(0.2)
    with pirvsample.Stage(url, fixed_wait=True) as stage:
        stage.positions()  # the first exchange after the open
        calls = []
        for _ in range(CALLS):
            started = time.perf_counter()
            stage.positions()
            calls.append((time.perf_counter() - started) * 1000.0)
    return statistics.median(opens), statistics.median(calls)


def main():
    with tempfile.TemporaryDirectory(prefix="pirv-tlsbench-") as directory:
        base = pathlib.Path(directory)
        for name in ("sim", "ser2net", "certificates"):
            (base / name).mkdir()
        sim = Sim(base / "sim", "--speed", "1000000")
        server = None
        try:
            server = Ser2net(base / "ser2net", sim.link, lab=LabCertificates(base / "certificates"))
            for scheme in ("rfc2217", "socket"):
                plain_open, plain_call = measure(server.url(scheme))
                tls_open, tls_call = measure(server.url(scheme + "+tls"))
                print(f"{scheme}: stage.positions() median {plain_call:.1f} ms plain, {tls_call:.1f} ms over TLS, "
                      f"{tls_call / plain_call:.3f} x; an open {plain_open:.1f} ms plain, {tls_open:.1f} ms over TLS "
                      f"(+{tls_open - plain_open:.1f} ms)")
        finally:
            if server:
                server.stop()
            sim.stop()


if __name__ == "__main__":
    main()
