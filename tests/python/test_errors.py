"""Every exception of the module, each from the fault that causes it in
stage-sim, with the outcome and cause it carries."""

import os
import signal
import time

import pytest

import pirvsample


def test_a_port_that_does_not_open_raises_port_error_with_path_and_reason(tmp_path):
    missing = str(tmp_path / "no-such-device")
    with pytest.raises(pirvsample.PortError) as caught:
        pirvsample.Stage(missing)
    error = caught.value
    assert isinstance(error, OSError) and isinstance(error, pirvsample.StageError)
    assert (error.path, error.reason) == (missing, "no such device")
    assert str(error) == f"Can not open COM1 port. ({missing}: no such device)"
    assert error.outcome == "notOpened"


def test_a_port_held_by_another_stage_is_busy(sim):
    with pirvsample.Stage(sim.link):
        with pytest.raises(pirvsample.PortError) as caught:
            pirvsample.Stage(sim.link)
    assert caught.value.reason.startswith("busy")


def test_a_file_is_no_port(tmp_path):
    path = tmp_path / "plain"
    path.write_text("")
    with pytest.raises(pirvsample.PortError, match="not a terminal"):
        pirvsample.Stage(str(path))


def test_a_server_that_is_not_there_names_the_url():
    with pytest.raises(pirvsample.PortError) as caught:
        pirvsample.Stage("socket://127.0.0.1:1")
    assert caught.value.path == "socket://127.0.0.1:1"
    assert caught.value.reason


@pytest.mark.parametrize("port,error", [(42, TypeError), ("", ValueError), ("a\0b", ValueError)])
def test_a_port_that_is_no_path_is_refused_before_any_open(port, error):
    with pytest.raises(error):
        pirvsample.Stage(port)


def test_a_silent_controller_raises_no_answer_after_the_timeout(make_sim):
    sim = make_sim("--fault-script", "Q:1=missing*50;Q:A0=missing*50")
    with pirvsample.Stage(sim.link, timeout=0.35) as stage:
        started = time.monotonic()
        with pytest.raises(pirvsample.NoAnswer) as caught:
            stage.positions()
        took = time.monotonic() - started
        assert isinstance(caught.value, TimeoutError)
        assert caught.value.outcome == "stopped"
        assert str(caught.value) == "no answer from the controller within 0.35 s"
        # Bounded by the attempt that was running when the time ran out, not 330 s.
        assert 0.35 <= took < 0.35 + 1.0
        # A timeout of the call itself, over the stage's.
        with pytest.raises(pirvsample.NoAnswer, match="within 0.2 s"):
            stage.a.move_to(100, timeout=0.2)
        assert sim.commands()[sim.commands().index("AGO:A100") - 1] == "Q:1"


def test_replies_that_are_not_the_controller_s_say_so(make_sim):
    sim = make_sim("--fault-script", "Q:1=garbage*50")
    with pirvsample.Stage(sim.link, timeout=0.4) as stage:
        with pytest.raises(pirvsample.NoAnswer) as caught:
            stage.positions()
    assert str(caught.value) == (f"no answer within 0.4 s: the replies on {sim.link} were not the controller's "
                                 "(another device, or not 9600 8N1?)")


def test_garbage_and_short_replies_are_asked_again_and_the_call_succeeds(make_sim):
    sim = make_sim("--fault-script", "Q:1=garbage,short,nul,late")
    with pirvsample.Stage(sim.link, timeout=5) as stage:
        assert stage.positions() == (0.0, 0.0)
    assert sim.commands().count("Q:1") == 5


def test_a_timeout_while_the_axis_moves_raises_still_moving_and_the_move_goes_on(make_sim):
    sim = make_sim("--speed", "2000")
    with pirvsample.Stage(sim.link) as stage:
        with pytest.raises(pirvsample.StillMoving) as caught:
            stage.a.move_to(3000, timeout=0.3)
        assert isinstance(caught.value, TimeoutError)
        assert str(caught.value) == "axis A was still moving after 0.3 s"
        assert stage.a.busy
        stage.a.wait_for_stop(timeout=5)
        assert stage.a.position == 3000.0
        stage.b.move_to(-2000, wait=False)
        with pytest.raises(pirvsample.StillMoving, match="axis B"):
            stage.b.wait_for_stop(timeout=0.2)


def test_a_device_that_goes_away_raises_line_lost_and_the_next_call_reopens(make_sim):
    sim = make_sim("--gone-ms", "2000")
    with pirvsample.Stage(sim.link) as stage:
        stage.a.move_to(5)
        sim.signal(signal.SIGUSR1)
        assert sim.wait_for_log("! vanish")
        with pytest.raises(pirvsample.LineLost) as caught:
            stage.positions()
        assert isinstance(caught.value, ConnectionError)
        assert caught.value.outcome == "lineLost"
        assert str(caught.value) == f"the device went away: {sim.link}"
        # Still away: the quiet reopen fails and the call says so, sending nothing.
        with pytest.raises(pirvsample.LineLost):
            stage.a.move_to(7)
        assert "AGO:A7" not in sim.commands()
        deadline = time.monotonic() + 10
        while not os.path.exists(sim.link) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert stage.positions() == (5.0, 0.0)
        stage.a.move_to(7)
        assert stage.a.position == 7.0


@pytest.mark.parametrize("target,sensor,stop", [(500, "limit_cw", 100.0), (-500, "limit_ccw", -100.0)])
def test_a_move_that_stops_at_a_limit_raises_at_limit_with_the_sensor(make_sim, target, sensor, stop):
    sim = make_sim("--speed", "1000000", "--limit-a", "-100:100")
    with pirvsample.Stage(sim.link) as stage:
        with pytest.raises(pirvsample.AtLimit) as caught:
            stage.a.move_to(target)
        error = caught.value
        assert (error.axis, error.sensor, error.position) == ("A", sensor, stop)
        assert str(error) == f"axis A stopped at a limit ({sensor.upper().replace('_', ' ')}) at {stop:.10g}"
        assert getattr(stage.a, sensor)
        # Moves inside the travel settle as usual.
        stage.a.move_to(0)


# Values the one value rule refuses, with the exception Python's own numeric
# calls would raise for them; none of them sends anything.
REFUSED = [
    (float("nan"), ValueError), (float("inf"), ValueError), (-float("inf"), ValueError),
    (1e15, ValueError), (10**400, ValueError), (1e13, ValueError),
    (-1e12, ValueError), (-999999999999, ValueError),  # 13 characters as the command's number
    ("12", TypeError), (b"12", TypeError), (None, TypeError), ([1], TypeError), (1j, TypeError),
]


@pytest.mark.parametrize("value,error", REFUSED, ids=[repr(v)[:20] for v, _ in REFUSED])
def test_a_value_outside_the_rule_raises_and_sends_nothing(sim, value, error):
    with pirvsample.Stage(sim.link) as stage:
        for call in (stage.a.move_to, stage.b.move_by, lambda v: setattr(stage.a, "position", v)):
            with pytest.raises(error):
                call(value)
    assert sim.commands() == []


def test_values_at_the_edge_of_the_rule_go_as_the_dialog_sends_them(sim):
    import fractions
    with pirvsample.Stage(sim.link) as stage:
        for value in (999999999999, -99999999999.4, 2.6, True, fractions.Fraction(7, 2)):
            stage.a.move_to(value, wait=False)
        stage.b.move_by(-99999999999, wait=False)
    assert sim.wait_for_log("MGO:B-99999997952")
    assert sim.commands() == ["AGO:A999999995904", "AGO:A-99999997952", "AGO:A3", "AGO:A1", "AGO:A4",
                              "MGO:B-99999997952"]
