# A notebook-friendly script: each "# %%" cell can be run on its own, in
# Jupyter, VS Code or Spyder, or the whole file at once with
#     /usr/bin/python3 docs/examples/notebook.py
# The stage stays open between cells; the last cell closes it. Ctrl+C (or the
# notebook's interrupt) during a wait raises KeyboardInterrupt within about
# 110 ms; the stage finishes the move it was given.

# %% Open the stage on COM1 (PIRVSAMPLE_COM1, else /dev/ttyS0)
import time

import pirvsample

stage = pirvsample.Stage(timeout=30)
print(stage, "pirvsample", pirvsample.__version__)

# %% Where are the axes, and what do the sensors say?
print(stage.positions())
for name, sensors in zip("AB", stage.sensors()):
    print(f"axis {name}:", ", ".join(f for f, on in sensors._asdict().items() if on) or "no sensor on")

# %% Both axes to the origin, then a move and a relative step
stage.a.home()
stage.b.home()
stage.a.move_to(1500)
stage.b.move_by(-250)
print("now at", stage.positions())

# %% Start a move and watch it, without blocking the cell on the wait
stage.a.move_to(0, wait=False)
# One status query gives both the position and whether the axis still moves.
while (status := stage.a.status()).state == "busy":
    print(f"  A at {status.position:8.0f}", end="\r")
    time.sleep(0.2)
stage.a.wait_for_stop()
print("\nA settled at", stage.a.position)

# %% A small loop: move, then read back, as a measurement loop would
readings = []
for target in range(0, 1001, 250):
    try:
        stage.b.move_to(target)
    except pirvsample.AtLimit as stop:
        print(f"B stopped at its {stop.sensor} at {stop.position:g}")
        break
    readings.append((target, stage.b.position))
print("target -> reported:", readings)

# %% Close the stage (or use "with pirvsample.Stage() as stage:" in a script)
stage.close()
print(stage)
