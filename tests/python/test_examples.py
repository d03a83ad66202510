"""The examples in docs/examples, run whole by Debian's Python against stage-sim."""

import csv
import os
import subprocess
import sys

import pirvsample

EXAMPLES = os.environ["PIRV_EXAMPLES"]


def run(sim, *args):
    env = dict(os.environ, PIRVSAMPLE_COM1=sim.link)
    return subprocess.run([sys.executable, *args], capture_output=True, text=True, env=env, timeout=120)


def test_the_raster_scan_writes_each_point_in_serpentine_order(sim, tmp_path):
    output = tmp_path / "scan.csv"
    done = run(sim, os.path.join(EXAMPLES, "raster_scan.py"), "--a", "0:1000:500", "--b=-100:100:100", str(output))
    assert done.returncode == 0, done.stderr
    with open(output) as f:
        rows = list(csv.DictReader(f))
    visited = [(float(r["a"]), float(r["b"])) for r in rows]
    assert visited == [(0, -100), (500, -100), (1000, -100), (1000, 0), (500, 0), (0, 0),
                       (0, 100), (500, 100), (1000, 100)]
    assert all((r["a"], r["b"]) == (r["a_target"], r["b_target"]) for r in rows)
    assert sim.commands().count("Q:1") == 9


def test_the_raster_scan_says_why_the_port_did_not_open(tmp_path):
    done = subprocess.run([sys.executable, os.path.join(EXAMPLES, "raster_scan.py"), "--port",
                           str(tmp_path / "none"), "--a", "0:1:1", "--b", "0:1:1", str(tmp_path / "x.csv")],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 1
    assert done.stderr == f"raster_scan: Can not open COM1 port. ({tmp_path / 'none'}: no such device)\n"


def test_the_notebook_script_runs_cell_by_cell_to_the_end(sim):
    done = run(sim, os.path.join(EXAMPLES, "notebook.py"))
    assert done.returncode == 0, done.stderr
    assert f"pirvsample {pirvsample.__version__}" in done.stdout
    assert "now at Positions(a=1500.0, b=-250.0)" in done.stdout
    assert "A settled at 0.0" in done.stdout
    assert "target -> reported: [(0, 0.0), (250, 250.0), (500, 500.0), (750, 750.0), (1000, 1000.0)]" in done.stdout
    assert done.stdout.rstrip().endswith("closed>")
