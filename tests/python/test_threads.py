"""The module and threads: the interpreter is let go during waits, one Stage
serves several threads one call at a time, and Stages on two ports run side by
side, also while others open and close."""

import socket
import statistics
import threading
import time

import pytest

import pirvsample


def test_other_python_threads_run_while_a_call_waits(make_sim):
    sim = make_sim("--speed", "2000")
    with pirvsample.Stage(sim.link) as stage:
        mover = threading.Thread(target=stage.a.move_to, args=(2000,))
        spins = 0
        mover.start()
        started = time.monotonic()
        while mover.is_alive():
            spins += 1
        took = time.monotonic() - started
        mover.join()
        assert stage.a.position == 2000.0
    # About a second of waiting; a call that kept the interpreter would leave
    # this loop only a few turns, before and after it.
    assert took > 0.5
    assert spins > 100_000


def test_one_stage_from_several_threads_takes_one_call_at_a_time(sim):
    errors = []
    with pirvsample.Stage(sim.link, timeout=10) as stage:
        def work(n):
            try:
                for i in range(4):
                    stage.positions()
                    stage.b.move_to(n * 10 + i)
                    assert stage.b.busy is False
            except Exception as error:  # noqa: BLE001 - reported below
                errors.append(error)

        threads = [threading.Thread(target=work, args=(n,)) for n in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert errors == []
    commands = sim.commands()
    # Each query was answered at its first attempt: no two exchanges crossed.
    assert commands.count("Q:1") == 16
    assert sum(c.startswith("AGO:B") for c in commands) == 16
    assert "! fault" not in sim.log()
    replies = [line for line in sim.log().splitlines() if " > " in line]
    assert len(replies) == 16 + commands.count("Q:B0")


def query_gaps(sim):
    """Seconds between the simulator's successive Q:1 commands."""
    times = [float(line.split()[0]) for line in sim.log().splitlines() if line.endswith(" Q:1")]
    return [b - a for a, b in zip(times, times[1:])]


def test_two_stages_on_two_ports_run_side_by_side(make_sim):
    sims = [make_sim(), make_sim()]
    stages = [pirvsample.Stage(s.link) for s in sims]
    barrier = threading.Barrier(2)

    def work(stage):
        barrier.wait()
        for _ in range(10):
            stage.positions()

    threads = [threading.Thread(target=work, args=(s,)) for s in stages]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for stage in stages:
        stage.close()
    for sim in sims:
        gaps = query_gaps(sim)
        assert len(gaps) == 9
        # About one query's time apart (110 ms), not two: neither stage waited for the other.
        assert statistics.median(gaps) < 0.19, gaps


def test_opens_and_closes_on_one_thread_leave_the_calls_of_another_whole(make_sim):
    busy, other = make_sim(), make_sim()
    failures = []
    with pirvsample.Stage(busy.link) as stage:
        done = threading.Event()

        def churn():
            try:
                while not done.is_set():
                    with pirvsample.Stage(other.link) as s:
                        s.close()
                    try:
                        pirvsample.Stage(other.link + ".missing")
                    except pirvsample.PortError as error:
                        assert error.path == other.link + ".missing"
            except Exception as error:  # noqa: BLE001 - reported below
                failures.append(error)

        churner = threading.Thread(target=churn)
        churner.start()
        try:
            for _ in range(10):
                assert stage.positions() == (0.0, 0.0)
        finally:
            done.set()
            churner.join()
    assert failures == []
    assert busy.commands().count("Q:1") == 10


# What another thread does while axis A waits for its move, and the command it sends.
BETWEEN_QUERIES = [
    ("position of B", lambda s: s.b.position, "Q:B0"),
    ("move of B without its wait", lambda s: s.b.move_to(5, wait=False), "AGO:B5"),
    ("status of A", lambda s: s.a.status().state, "Q:A0"),
]


@pytest.mark.parametrize("kind", ["move_to", "wait_for_stop"])
@pytest.mark.parametrize("name,call,command", BETWEEN_QUERIES, ids=[c[0] for c in BETWEEN_QUERIES])
def test_a_motion_s_wait_lets_other_threads_calls_in_between_its_status_queries(make_sim, kind, name, call,
                                                                                command):
    # A move of 100 s: a call that had to wait for the whole move would find it over.
    sim = make_sim("--speed", "100")
    stage = pirvsample.Stage(sim.link)
    ended = []

    def wait():
        try:
            if kind == "move_to":
                stage.a.move_to(10000)
            else:
                stage.a.wait_for_stop()
        except Exception as error:  # noqa: BLE001 - looked at below
            ended.append(error)

    if kind == "wait_for_stop":
        stage.a.move_to(10000, wait=False)
    waiter = threading.Thread(target=wait)
    waiter.start()
    try:
        # The wait has had a busy reply and asks again.
        assert sim.wait_for_log(" Q:A0", times=2)
        call(stage)
        # The call came back while the wait goes on, with the axis still moving.
        assert waiter.is_alive() and ended == []
        assert stage.a.status().state == "busy"
    finally:
        stage.close()
        waiter.join()
    # Closing ended the wait within its attempt, and said so to the waiting thread.
    assert len(ended) == 1 and isinstance(ended[0], ValueError) and "closed" in str(ended[0]), ended
    commands = sim.commands()
    assert command in commands[commands.index("Q:A0") + 1:]
    assert "! fault" not in sim.log()


def test_a_local_open_and_close_do_not_wait_for_another_stage_s_silent_server(sim):
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    url = f"rfc2217://127.0.0.1:{server.getsockname()[1]}"
    accepted, done = threading.Event(), threading.Event()
    failures = []

    def serve():
        connection, _ = server.accept()
        accepted.set()
        done.wait(10)  # says nothing: the open waits for its answers up to its bound
        connection.close()

    def open_silent():
        try:
            pirvsample.Stage(url)
        except pirvsample.PortError as error:
            failures.append(error)

    server_thread = threading.Thread(target=serve)
    opener = threading.Thread(target=open_silent)
    server_thread.start()
    opener.start()
    try:
        assert accepted.wait(10)
        local = pirvsample.Stage(sim.link)
        local.close()
        # Both came back while the other open still waits for its server.
        assert opener.is_alive()
    finally:
        done.set()
        opener.join()
        server_thread.join()
        server.close()
    assert len(failures) == 1 and failures[0].path == url
