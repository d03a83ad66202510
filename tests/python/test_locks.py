"""The port's UUCP lock in /var/lock lives as long as the Stage holds the port:
it goes on close(), at the end of a with block, when the garbage collector
takes the stage, on Ctrl+C and at the interpreter's exit; and a child made by
fork() never removes its parent's."""

import gc
import os
import signal
import subprocess
import sys
import textwrap

import pytest

import pirvsample

LOCKS = "/var/lock"


def lock_of(path):
    """The lock file of a device path, named as ser2net names it."""
    name = path[len("/dev/"):] if path.startswith("/dev/") else path
    return os.path.join(LOCKS, "LCK.." + name.replace("/", "_"))


def locks_naming(pid):
    """The lock files in /var/lock that name the process pid."""
    found = []
    for name in os.listdir(LOCKS):
        try:
            with open(os.path.join(LOCKS, name), "rb") as f:
                if f.read(64).strip() == str(pid).encode():
                    found.append(name)
        except OSError:
            pass
    return found


@pytest.fixture(autouse=True)
def writable_lock_directory():
    if not os.access(LOCKS, os.W_OK):
        pytest.skip(f"{LOCKS} is not writable here: the port goes unlocked")


def drop_in_a_cycle(stage):
    holder = [stage]
    holder.append(holder)
    return holder


# How a script lets the stage go, in this process.
IN_PROCESS = [
    ("close()", lambda stage: stage.close()),
    ("the end of with", lambda stage: stage.__exit__(None, None, None)),
    ("the last reference", lambda stage: None),
    ("the garbage collector", lambda stage: drop_in_a_cycle(stage)),
]


@pytest.mark.parametrize("end", [e[1] for e in IN_PROCESS], ids=[e[0] for e in IN_PROCESS])
def test_the_lock_goes_with_the_stage(sim, end):
    stage = pirvsample.Stage(sim.link)
    assert os.path.exists(lock_of(sim.link))
    kept = end(stage)
    del stage, kept
    gc.collect()
    assert not os.path.exists(lock_of(sim.link))
    assert locks_naming(os.getpid()) == []


SCRIPT = textwrap.dedent("""
    import sys
    import pirvsample
    stage = pirvsample.Stage(sys.argv[1])
    print("open", flush=True)
    if sys.argv[2] == "ctrl-c":
        stage.positions()   # a controller that does not answer; Ctrl+C ends the script
    sys.stdin.readline()    # then the script ends with the stage open
""")


@pytest.mark.parametrize("how,options", [
    ("exit", []),
    ("ctrl-c", ["--fault-script", "Q:1=missing*100"]),
])
def test_the_lock_goes_when_the_interpreter_ends(make_sim, how, options):
    sim = make_sim(*options)
    child = subprocess.Popen([sys.executable, "-c", SCRIPT, sim.link, how], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "open\n", child.stderr.read()
        assert locks_naming(child.pid) == [os.path.basename(lock_of(sim.link))]
        if how == "ctrl-c":
            assert sim.wait_for_log("Q:1")
            child.send_signal(signal.SIGINT)
        child.stdin.close()
        child.wait(30)
        assert "KeyboardInterrupt" in child.stderr.read() if how == "ctrl-c" else child.returncode == 0
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
        for stream in (child.stdin, child.stdout, child.stderr):
            stream.close()
    assert not os.path.exists(lock_of(sim.link))
    assert locks_naming(child.pid) == []


FORK = textwrap.dedent("""
    import gc, os, sys
    import pirvsample
    stage = pirvsample.Stage(sys.argv[1])
    axis = stage.a
    child = os.fork()
    if child == 0:
        try:
            stage.positions()
        except ValueError as error:
            print("child:", error, flush=True)
        print("child closed:", stage.closed, flush=True)
        stage.close()
        del stage, axis
        gc.collect()
        sys.exit(0)   # and the interpreter's exit closes what is left
    os.waitpid(child, 0)
    print("parent:", stage.positions(), flush=True)
    try:
        pirvsample.Stage(sys.argv[1])
    except pirvsample.PortError as error:
        print("again:", error.reason.split(":")[0], flush=True)
    print("locked:", open(sys.argv[2]).read().strip() == str(os.getpid()), flush=True)
""")


def test_a_child_of_fork_leaves_the_parent_s_port_and_lock_alone(sim):
    done = subprocess.run([sys.executable, "-c", FORK, sim.link, lock_of(sim.link)], capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0].startswith("child: the stage belongs to process ")
    assert lines[1:] == ["child closed: True", "parent: Positions(a=0.0, b=0.0)",
                         "again: busy; this process holds it", "locked: True"]
    assert not os.path.exists(lock_of(sim.link))
