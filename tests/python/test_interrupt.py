"""Ctrl+C during a wait: SIGINT to a script in a call raises KeyboardInterrupt
there within about one attempt (110 ms), the stage keeps its move, and the
Stage goes on serving."""

import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

SCRIPT = textwrap.dedent("""
    import sys, threading, time
    import pirvsample
    stage = pirvsample.Stage(sys.argv[1])
    call = sys.argv[2]
    if call == "turn":
        # Another thread holds the line in a query that is not answered; the main
        # thread waits for its turn.
        def hold():
            try:
                stage.positions()
            except ValueError:  # the stage closed at the script's end
                pass
        threading.Thread(target=hold, daemon=True).start()
        time.sleep(0.3)
    print("waiting", flush=True)
    try:
        if call == "query":
            stage.positions()
        elif call == "turn":
            stage.a.position
        else:
            stage.a.move_to(3000)
        print("returned", flush=True)
    except KeyboardInterrupt as interrupt:
        print(f"interrupted:{interrupt}", flush=True)
    if call == "move":
        print("busy" if stage.a.busy else "idle", flush=True)
        stage.a.wait_for_stop()
        print(stage.a.position, flush=True)
""")


# The call, the simulator's options, and what the KeyboardInterrupt says: only a
# move that went out may still be running.
@pytest.mark.parametrize("call,options,said", [
    ("query", ["--fault-script", "Q:1=missing*100"], ""),     # a controller that does not answer
    ("move", ["--speed", "2000"], "interrupted; the stage may still be moving (axis A)"),  # a move of 1.5 s
    ("turn", ["--fault-script", "Q:1=missing*100"], ""),      # waiting for the line's turn
])
def test_ctrl_c_in_a_wait_raises_keyboard_interrupt_at_once(make_sim, call, options, said):
    sim = make_sim(*options)
    child = subprocess.Popen([sys.executable, "-c", SCRIPT, sim.link, call], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=os.environ)
    try:
        assert child.stdout.readline() == "waiting\n"
        time.sleep(0.4)
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        line = child.stdout.readline()
        took = time.monotonic() - sent
        assert line == f"interrupted:{said}\n", child.stderr.read()
        # One attempt of 110 ms and the interpreter's turn, never the query's 330 s.
        assert took < 1.0, took
        if call == "move":
            assert child.stdout.readline() == "busy\n"  # the stage keeps its move
            assert child.stdout.readline() == "3000.0\n"
            assert [c for c in sim.commands() if not c.startswith("Q:")] == ["AGO:A3000"]
        assert child.wait(30) == 0, child.stderr.read()
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
        child.stdout.close()
        child.stderr.close()
