"""Every exception of the module, each from the fault that causes it in
stage-sim, with the outcome and cause it carries."""

import decimal
import fractions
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


def test_a_port_held_by_another_stage_of_this_process_says_so(sim, tmp_path):
    other_name = tmp_path / "other-name"
    other_name.symlink_to(sim.link)
    with pirvsample.Stage(sim.link):
        for port in (sim.link, other_name):
            with pytest.raises(pirvsample.PortError) as caught:
                pirvsample.Stage(port)
            held = "busy; this process holds it: another Stage on it is open (close that one first)"
            assert caught.value.reason == held
            assert str(caught.value) == f"Can not open COM1 port. ({caught.value.path}: {held})"


# (PIRVSAMPLE_COM<n> or None for unset, the port given, how the message says COM1 was mapped)
COM_MAPPINGS = [
    ("{missing}", "COM1", "{missing}: no such device; COM1 is {missing}, from PIRVSAMPLE_COM1"),
    ("{missing}", None, "{missing}: no such device; COM1 is {missing}, from PIRVSAMPLE_COM1"),
    ("{missing}", "COM7", "{missing}: no such device; COM7 is {missing}, from PIRVSAMPLE_COM7"),
    (None, "COM200", "; COM200 is /dev/ttyS199, as PIRVSAMPLE_COM200 is not set"),
]


@pytest.mark.parametrize("configured,port,said", COM_MAPPINGS)
def test_a_com_port_that_does_not_open_names_its_device_and_how_it_was_mapped(tmp_path, monkeypatch, configured,
                                                                             port, said):
    missing = str(tmp_path / "no-such-device")
    variable = "PIRVSAMPLE_" + (port or "COM1")
    if configured is None:
        monkeypatch.delenv(variable, raising=False)
    else:
        monkeypatch.setenv(variable, configured.format(missing=missing))
    with pytest.raises(pirvsample.PortError) as caught:
        pirvsample.Stage(port)
    assert str(caught.value).startswith("Can not open COM1 port. (")
    assert str(caught.value).endswith(said.format(missing=missing) + ")")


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
# calls would raise for them and, for a ValueError, the rule in pirvctl's words;
# none of them sends anything.
TOO_LARGE = "too large for the controller's command"
NOT_A_NUMBER = "a number such as 1500, -12.5 or +7"
REFUSED = [
    (float("nan"), ValueError, "invalid value nan: " + NOT_A_NUMBER),
    (float("inf"), ValueError, "invalid value inf: " + NOT_A_NUMBER),
    (-float("inf"), ValueError, "invalid value -inf: " + NOT_A_NUMBER),
    (1e15, ValueError, "invalid value 1e+15: " + TOO_LARGE),
    (1e13, ValueError, "invalid value 1e+13: " + TOO_LARGE),
    (-1e12, ValueError, "invalid value -1e+12: " + TOO_LARGE),
    (-999999999999, ValueError, "invalid value -1e+12: " + TOO_LARGE),  # 13 characters as the command's number
    (10**400, ValueError, "invalid value above 1.79769e+308: " + NOT_A_NUMBER),
    (-10**400, ValueError, "invalid value below -1.79769e+308: " + NOT_A_NUMBER),
    (fractions.Fraction(-10**400, 3), ValueError, "invalid value below -1.79769e+308: " + NOT_A_NUMBER),
    (decimal.Decimal("1e400"), ValueError, "invalid value inf: " + NOT_A_NUMBER),
    (True, TypeError, "not bool"), (False, TypeError, "not bool"),
    ("12", TypeError, "not str"), (b"12", TypeError, "not bytes"), (None, TypeError, "not NoneType"),
    ([1], TypeError, "not list"), (1j, TypeError, "not complex"),
]


@pytest.mark.parametrize("value,error,words", REFUSED, ids=[repr(v)[:20] for v, _, _ in REFUSED])
def test_a_value_outside_the_rule_raises_and_sends_nothing(sim, value, error, words):
    with pirvsample.Stage(sim.link) as stage:
        for call in (stage.a.move_to, stage.b.move_by, lambda v: setattr(stage.a, "position", v)):
            with pytest.raises(error) as caught:
                call(value)
            assert str(caught.value) == words if error is ValueError else words in str(caught.value)
    assert sim.commands() == []


def test_values_at_the_edge_of_the_rule_go_as_the_dialog_sends_them(sim):
    with pirvsample.Stage(sim.link) as stage:
        for value in (999999999999, -99999999999.4, 2.6, fractions.Fraction(7, 2), decimal.Decimal("-12.5")):
            stage.a.move_to(value, wait=False)
        stage.b.move_by(-99999999999, wait=False)
    assert sim.wait_for_log("MGO:B-99999997952")
    assert sim.commands() == ["AGO:A999999995904", "AGO:A-99999997952", "AGO:A3", "AGO:A4", "AGO:A-12",
                              "MGO:B-99999997952"]


# Timeouts as numbers Python takes for real ones, and the rule's words for the rest.
TIMEOUTS = [
    (fractions.Fraction(1, 2), None, None), (decimal.Decimal("0.3"), None, None), (1, None, None),
    (10**6, None, None),
    (True, TypeError, "timeout must be a real number, not bool"),
    (False, TypeError, "timeout must be a real number, not bool"),
    ("5", TypeError, "must be real number, not str"),
    (0, ValueError, "invalid timeout 0: seconds above 0 and at most 1e+06"),
    (-1, ValueError, "invalid timeout -1: seconds above 0 and at most 1e+06"),
    (float("nan"), ValueError, "invalid timeout nan: seconds above 0 and at most 1e+06"),
    (10**6 + 1, ValueError, "invalid timeout 1e+06: seconds above 0 and at most 1e+06"),
    (10**400, ValueError, "invalid timeout above 1.79769e+308: seconds above 0 and at most 1e+06"),
    (-10**400, ValueError, "invalid timeout below -1.79769e+308: seconds above 0 and at most 1e+06"),
]


@pytest.mark.parametrize("timeout,error,words", TIMEOUTS, ids=[repr(t)[:20] for t, _, _ in TIMEOUTS])
def test_a_timeout_is_a_real_number_of_seconds_or_refused_by_its_rule(make_sim, timeout, error, words):
    sim = make_sim("--fault-script", "Q:A0=missing*50")
    if error is None:
        with pirvsample.Stage(sim.link, timeout=timeout) as stage:
            assert stage.timeout == timeout
        with pirvsample.Stage(sim.link) as stage:
            if timeout < 1:
                # A call bounded by it on a silent controller says so in its own words.
                with pytest.raises(pirvsample.NoAnswer, match=f"within {float(timeout):g} s$"):
                    stage.a.move_to(5, timeout=timeout)
        return
    with pytest.raises(error) as caught:
        pirvsample.Stage(sim.link, timeout=timeout)
    assert words in str(caught.value)
    with pirvsample.Stage(sim.link) as stage:
        for attempt in (lambda: setattr(stage, "timeout", timeout), lambda: stage.a.move_to(1, timeout=timeout)):
            with pytest.raises(error) as caught:
                attempt()
            assert words in str(caught.value)
        assert stage.timeout is None
    assert sim.commands() == []
