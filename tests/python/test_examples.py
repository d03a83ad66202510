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


def readme_block(first, holding):
    """The indented block of README.md that begins with the line first and
    holds the text holding."""
    with open(os.path.join(EXAMPLES, "..", "..", "README.md")) as f:
        lines = f.read().splitlines()
    for start in (i for i, line in enumerate(lines) if line == "    " + first):
        block = []
        for line in lines[start:]:
            if not line.startswith("    "):
                break
            block.append(line[4:])
        if any(holding in line for line in block):
            return block
    raise AssertionError(f"README.md has no block from {first!r} with {holding!r}")


def test_the_readme_s_python_commands_run_as_printed(tmp_path):
    block = readme_block("build/stage-sim --link /tmp/stage &", "raster_scan.py")
    assert block[-1] == "kill %1"
    build = os.path.dirname(os.environ["PYTHONPATH"].split(":")[0])
    link = str(tmp_path / "stage")

    # From the source tree as printed, but in a directory of the test's own.
    def as_here(line):
        return line.replace("/tmp/stage", link).replace("build/", build + "/").replace("docs/examples/",
                                                                                       EXAMPLES + "/")

    # The simulator as the first line starts it, once it says it is ready; the
    # last line's kill is the fixture's stop.
    words = as_here(block[0]).rstrip(" &").split()
    sim = subprocess.Popen(words, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        assert sim.stdout.readline().strip() == link
        for line in block[1:-1]:
            done = subprocess.run(["bash", "-c", as_here(line)], cwd=tmp_path, capture_output=True, text=True,
                                  timeout=120, env=dict(os.environ, HOME=str(tmp_path)))
            assert done.returncode == 0, (line, done.stderr)
            assert done.stderr == "", line
    finally:
        sim.terminate()
        sim.wait(10)
        sim.stdout.close()
    with open(tmp_path / "scan.csv") as f:
        assert len(list(csv.DictReader(f))) == 5 * 3
