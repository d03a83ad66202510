#!/usr/bin/python3
"""The README's picture of a Taurus form on PirvStage: stage-sim, MariaDB and
DataBaseds of their own, the server registered and started through the
database, a Taurus form of lab/pirv/a on Xvfb, photographed while a move runs.
Needs python3-taurus (not needed by the build or the tests).

Usage: scripts/tango-screenshot.py BUILD_DIR OUTPUT.png
"""
import os
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
build, output = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
os.environ.setdefault("PIRV_STAGE_SIM", os.path.join(build, "stage-sim"))
os.environ.setdefault("PIRV_STAGE_SERVER", os.path.join(build, "PirvStage"))
sys.path.insert(0, os.path.join(here, "..", "tests", "tango"))

import tango  # noqa: E402

from conftest import Database, Server, Sim, stop_process, wait_for  # noqa: E402

DEVICE = "lab/pirv/a"
ATTRIBUTES = ["State", "Position", "Limit_switches", "BOrigin"]

with tempfile.TemporaryDirectory(prefix="pirv-shot.") as directory:
    sim = Sim(directory)
    database = Database(directory)
    processes = []
    server = None
    try:
        database.admin("--add-server", "PirvStage/lab", "PirvStage", "lab/pirv/a,lab/pirv/b")
        for device in ("lab/pirv/a", "lab/pirv/b"):
            database.admin("--add-property", device, "Port", sim.link)
        server = Server(directory, [], env={"TANGO_HOST": database.host}, extra=[], instance="lab",
                        unset=["PIRVSAMPLE_COM1"])
        display = ":%d" % (90 + os.getpid() % 100)
        processes.append(subprocess.Popen(["Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        time.sleep(1)
        env = dict(database.env, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=directory)
        processes.append(subprocess.Popen(["taurus", "form"] + ["%s/%s" % (DEVICE, a) for a in ATTRIBUTES],
                                          env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        os.environ["TANGO_HOST"] = database.host
        stage = tango.DeviceProxy(DEVICE)
        # No window manager: the form is given its size by hand.
        window = wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(processes[-1].pid)],
                                                 env=env, capture_output=True, text=True).stdout.split(), 30,
                          "the form's window", step=0.2)[0]
        subprocess.run(["xdotool", "windowsize", window, "560", "220"], env=env, check=True)
        time.sleep(4)
        stage.Position = 2500
        wait_for(lambda: stage.Position > 900, 5, "the move under way")
        shot = os.path.join(directory, "root.png")
        subprocess.run(["import", "-display", display, "-window", "root", shot], check=True)
        # The form's window, without the black root around it.
        subprocess.run(["convert", shot, "-trim", "+repage", output], check=True)
        wait_for(lambda: stage.state() == tango.DevState.ON, 10, "the end of the move")
    finally:
        for process in reversed(processes):
            stop_process(process)
        if server is not None:
            server.stop()
        database.stop()
        sim.stop()
print(output)
