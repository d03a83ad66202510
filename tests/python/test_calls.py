"""Every call of the module against stage-sim: what it returns, and the command
lines the simulator received for it, which are the C++ client's own."""

import gc
import logging
import os

import pytest

import pirvsample


def test_the_module_is_the_build_s():
    assert os.path.realpath(pirvsample.__file__).startswith(os.path.realpath(os.environ["PYTHONPATH"].split(":")[0]))
    assert pirvsample.__version__.count(".") == 3


# (call, its result, the command lines it sends, a status query repeated while
# the axis moves counted once), each on a fresh stage whose axes start at
# A 100, B -40.
CALLS = [
    ("positions", lambda s: s.positions(), (100.0, -40.0), ["Q:1"]),
    ("position A", lambda s: s.a.position, 100.0, ["Q:A0"]),
    ("position B", lambda s: s.b.position, -40.0, ["Q:B0"]),
    ("busy", lambda s: s.b.busy, False, ["Q:B0"]),
    ("limit_cw", lambda s: s.a.limit_cw, False, ["I:"]),
    ("limit_ccw", lambda s: s.b.limit_ccw, False, ["I:"]),
    ("origin", lambda s: s.a.origin, False, ["I:"]),
    ("b_origin", lambda s: s.b.b_origin, True, ["I:"]),
    ("sensors", lambda s: s.sensors(),
     ((False, False, True, False), (False, False, True, False)), ["I:"]),
    ("status", lambda s: s.a.status(), (100.0, "settled"), ["Q:A0"]),
    ("move_to", lambda s: s.a.move_to(1500), None, ["AGO:A1500", "Q:A0"]),
    ("position =", lambda s: setattr(s.b, "position", 2.6), None, ["AGO:B3", "Q:B0"]),
    ("move_by +", lambda s: s.a.move_by(250), None, ["MGO:A250", "Q:A0"]),
    ("move_by -", lambda s: s.b.move_by(-250), None, ["MGO:B-250", "Q:B0"]),
    ("move_by 0", lambda s: s.b.move_by(0), None, ["MGO:B0", "Q:B0"]),
    ("home", lambda s: s.a.home(), None, ["H:A", "Q:A0"]),
    ("wait_for_stop", lambda s: s.b.wait_for_stop(), None, ["Q:B0"]),
    ("move_to, no wait", lambda s: s.a.move_to(-7, wait=False), None, ["AGO:A-7"]),
    ("home, no wait", lambda s: s.b.home(wait=False), None, ["H:B"]),
]


# The same bytes and values with the prompt exchange and the dialog's.
@pytest.mark.parametrize("fixed_wait", [False, True], ids=["prompt", "fixed wait"])
@pytest.mark.parametrize("call,expected,commands", [c[1:] for c in CALLS], ids=[c[0] for c in CALLS])
def test_each_call_sends_its_commands_and_returns(make_sim, call, expected, commands, fixed_wait):
    sim = make_sim("--speed", "1000000", "--pos-a", "100", "--pos-b", "-40", "--baud", "9600",
                   "--turnaround-ms", "5")
    with pirvsample.Stage(sim.link, fixed_wait=fixed_wait) as stage:
        assert call(stage) == expected
    # A command without a wait may still be on its way through the simulator.
    assert sim.wait_for_log(commands[-1])
    sent = sim.commands()
    assert [c for i, c in enumerate(sent) if i == 0 or c != sent[i - 1]] == commands


def test_a_move_waits_until_the_axis_settles_and_reports_where(make_sim):
    sim = make_sim("--speed", "5000")
    with pirvsample.Stage(sim.link) as stage:
        stage.a.move_to(1500)
        assert sim.commands()[0] == "AGO:A1500"
        assert sim.commands().count("Q:A0") >= 3  # D while it moves, then K
        assert stage.positions() == (1500.0, 0.0)
        stage.b.move_by(-250)
        stage.b.move_by(-250)
        assert stage.b.position == -500.0
        stage.a.home()
        assert stage.sensors().a.origin


def test_without_wait_the_call_returns_at_the_command_and_wait_for_stop_waits(make_sim):
    sim = make_sim("--speed", "2000")
    with pirvsample.Stage(sim.link) as stage:
        stage.a.move_to(1000, wait=False)
        assert stage.a.busy
        assert sim.commands() == ["AGO:A1000", "Q:A0"]
        stage.a.wait_for_stop()
        assert not stage.a.busy
        assert stage.a.position == 1000.0


def test_the_positions_are_a_named_tuple_and_the_sensors_one_per_axis(make_sim):
    sim = make_sim("--pos-a", "-9999999", "--limit-a", "-9999999:100")
    with pirvsample.Stage(sim.link) as stage:
        positions = stage.positions()
        assert (positions.a, positions.b) == positions == (-9999999.0, 0.0)
        a, b = stage.sensors()
        assert isinstance(a, pirvsample.AxisSensors)
        assert a == (False, False, False, False) and b.origin and b.b_origin
        # The controller's order, as pirvctl prints them.
        assert a._fields == ("limit_cw", "limit_ccw", "b_origin", "origin")


def test_repr_shows_the_port_and_the_last_positions_and_asks_nothing(sim):
    with pirvsample.Stage(sim.link) as stage:
        assert repr(stage) == f"<pirvsample.Stage port={sim.link!r} a=None b=None>"
        stage.a.move_to(12)
        assert repr(stage) == f"<pirvsample.Stage port={sim.link!r} a=12.0 b=None>"
        stage.positions()
        commands = len(sim.commands())
        assert repr(stage) == f"<pirvsample.Stage port={sim.link!r} a=12.0 b=0.0>"
        assert "Axis A" in repr(stage.a)
        assert len(sim.commands()) == commands
    assert repr(stage) == f"<pirvsample.Stage port={sim.link!r} closed>"


def test_the_port_none_is_com1_from_the_environment(sim, monkeypatch):
    monkeypatch.setenv("PIRVSAMPLE_COM1", sim.link)
    with pirvsample.Stage() as stage:
        assert stage.port == sim.link
        assert stage.positions() == (0.0, 0.0)


def test_a_port_given_leaves_the_environment_as_it_was(sim, monkeypatch):
    monkeypatch.setenv("PIRVSAMPLE_COM1", "/nonexistent/elsewhere")
    with pirvsample.Stage(sim.link) as stage:
        stage.positions()
    assert os.environ["PIRVSAMPLE_COM1"] == "/nonexistent/elsewhere"
    monkeypatch.delenv("PIRVSAMPLE_COM1")
    import pathlib
    with pirvsample.Stage(pathlib.Path(sim.link)) as stage:
        assert stage.port == sim.link
    assert "PIRVSAMPLE_COM1" not in os.environ


def test_close_ends_the_stage_and_later_calls_raise(sim):
    stage = pirvsample.Stage(sim.link)
    assert not stage.closed
    stage.close()
    stage.close()
    assert stage.closed
    with pytest.raises(ValueError, match="closed"):
        stage.positions()
    with pytest.raises(ValueError, match="closed"):
        stage.a.move_to(1)
    # The port is free again: another opener gets it at once.
    with pirvsample.Stage(sim.link) as again:
        again.positions()


def test_the_with_block_closes_also_on_an_exception(sim):
    with pytest.raises(ZeroDivisionError):
        with pirvsample.Stage(sim.link) as stage:
            1 / 0
    assert stage.closed


def test_the_timeout_is_the_stage_s_default_and_can_be_changed(sim):
    with pirvsample.Stage(sim.link, timeout=2) as stage:
        assert stage.timeout == 2
        stage.timeout = None
        assert stage.timeout is None
        for bad in (0, -1, float("nan"), float("inf"), 1e7):
            with pytest.raises(ValueError):
                stage.timeout = bad
        with pytest.raises(TypeError):
            stage.timeout = "5"
        assert stage.positions() == (0.0, 0.0)


def test_fixed_wait_is_true_or_false_and_nothing_else_opens(sim):
    for wrong in (1, "yes", None):
        with pytest.raises(TypeError, match="fixed_wait must be True or False"):
            pirvsample.Stage(sim.link, fixed_wait=wrong)
    assert "Q:1" not in sim.commands()


def test_list_ports_lists_what_pirvctl_ports_prints():
    import subprocess
    printed = subprocess.run([os.environ["PIRV_PIRVCTL"], "ports"], capture_output=True, text=True).stdout
    ports = pirvsample.list_ports()
    assert [p.path for p in ports] == [line.split()[0] for line in printed.splitlines()]
    for port, line in zip(ports, printed.splitlines()):
        holder = "-" if port.holder is None else str(port.holder)
        fields = [port.path, port.device, holder, "yes" if port.may_open else "no", port.owner, port.group, port.mode]
        assert fields == line.split()


def test_help_reads_like_a_manual_page():
    import pydoc
    text = pydoc.render_doc(pirvsample.Stage, renderer=pydoc.plaintext)
    for words in ("Stage(port=None, timeout=None, fixed_wait=False)", "fixed_wait", "PIRVSAMPLE_COM1", "positions", "sensors", "close"):
        assert words in text
    module = pydoc.render_doc(pirvsample, renderer=pydoc.plaintext)
    for words in ("SYNOPSIS", "EXCEPTIONS", "THREADS", "KeyboardInterrupt", "pirvctl.exe"):
        assert words in module
    public = [getattr(pirvsample, n) for n in pirvsample.__all__ if n != "__version__"]
    for thing in public + [getattr(pirvsample.Axis, n) for n in dir(pirvsample.Axis) if not n.startswith("_")]:
        assert thing.__doc__, thing


def test_the_stub_names_every_public_name():
    import ast
    stub = os.path.join(os.path.dirname(pirvsample.__file__), "__init__.pyi")
    tree = ast.parse(open(stub).read())
    names = {n.name for n in tree.body if isinstance(n, (ast.ClassDef, ast.FunctionDef))}
    names |= {n.target.id for n in tree.body if isinstance(n, ast.AnnAssign)}
    assert set(pirvsample.__all__) <= names
    assert os.path.exists(os.path.join(os.path.dirname(pirvsample.__file__), "py.typed"))


# (what happens to axis A first, the status it then reports), each from one Q:A0.
STATUSES = [
    ("settled", lambda s: s.a.move_to(50), (50.0, "settled")),
    ("busy", lambda s: s.a.move_to(100000, wait=False), "busy"),
    ("at a limit", lambda s: pytest.raises(pirvsample.AtLimit, s.a.move_to, 500), (100.0, "at_limit")),
]


@pytest.mark.parametrize("before,expected", [c[1:] for c in STATUSES], ids=[c[0] for c in STATUSES])
def test_status_gives_position_and_letter_from_one_query(make_sim, before, expected):
    sim = make_sim("--speed", "2000", "--limit-a", "-100:100000")
    if expected == (100.0, "at_limit"):
        sim.stop()
        sim = make_sim("--speed", "1000000", "--limit-a", "-100:100")
    with pirvsample.Stage(sim.link) as stage:
        before(stage)
        assert sim.wait_for_log("AGO:A")  # the move reached the simulator
        asked = len(sim.commands())
        status = stage.a.status()
        assert isinstance(status, pirvsample.AxisStatus)
        assert (status.state if expected == "busy" else status) == expected
        assert sim.commands()[asked:] == ["Q:A0"]


def non_utf8_link(tmp_path, sim):
    """A link to the simulator whose name is not UTF-8, as bytes."""
    link = os.fsencode(str(tmp_path)) + b"/stage-\xff\xfe"
    os.symlink(os.fsencode(sim.link), link)
    return link


class BytesPath:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


# A path that is not UTF-8, in each form open() takes.
PATH_FORMS = [
    ("bytes", lambda b: b),
    ("os.fsdecode str", os.fsdecode),
    ("os.PathLike of bytes", BytesPath),
    ("pathlib.Path", lambda b: __import__("pathlib").Path(os.fsdecode(b))),
]


@pytest.mark.parametrize("form", [f[1] for f in PATH_FORMS], ids=[f[0] for f in PATH_FORMS])
def test_a_path_that_is_not_utf8_opens_as_files_do(sim, tmp_path, form):
    link = non_utf8_link(tmp_path, sim)
    with open(form(link), "rb"):
        pass
    with pirvsample.Stage(form(link)) as stage:
        assert stage.port == os.fsdecode(link)
        assert stage.positions() == (0.0, 0.0)
        assert repr(os.fsdecode(link)) in repr(stage)
    missing = form(link + b"-missing") if form is not BytesPath else BytesPath(link + b"-missing")
    with pytest.raises(pirvsample.PortError) as caught:
        pirvsample.Stage(missing)
    assert caught.value.path == os.fsdecode(link + b"-missing")


def test_a_port_in_the_environment_that_is_not_utf8_opens(sim, tmp_path, monkeypatch):
    link = non_utf8_link(tmp_path, sim)
    monkeypatch.setitem(os.environb, b"PIRVSAMPLE_COM1", link)
    with pirvsample.Stage() as stage:
        assert stage.port == os.fsdecode(link)
        assert stage.positions() == (0.0, 0.0)
    monkeypatch.setitem(os.environb, b"PIRVSAMPLE_COM1", link + b"-missing")
    with pytest.raises(pirvsample.PortError) as caught:
        pirvsample.Stage("COM1")
    assert caught.value.path == os.fsdecode(link + b"-missing")


def test_a_com_port_name_is_mapped_as_pirvctl_maps_it(sim, monkeypatch):
    monkeypatch.setenv("PIRVSAMPLE_COM3", sim.link)
    with pirvsample.Stage("COM3") as stage:
        assert stage.port == sim.link
        assert stage.positions() == (0.0, 0.0)
    monkeypatch.setenv("PIRVSAMPLE_COM1", sim.link)
    with pirvsample.Stage("com1") as stage:
        assert stage.port == sim.link


def test_the_last_reference_going_releases_the_port_without_the_garbage_collector(sim):
    gc.disable()
    try:
        stage = pirvsample.Stage(sim.link)
        axis = stage.a
        del stage
        # An axis is a reference to the stage's line: the port stays held.
        with pytest.raises(pirvsample.PortError, match="busy"):
            pirvsample.Stage(sim.link)
        assert axis.position == 0.0
        del axis
        again = pirvsample.Stage(sim.link)
        assert again.positions() == (0.0, 0.0)
        del again
        pirvsample.Stage(sim.link).close()
    finally:
        gc.enable()


def test_help_names_the_module_once():
    import pydoc
    module = pydoc.render_doc(pirvsample, renderer=pydoc.plaintext).splitlines()
    name = module[module.index("NAME") + 1]
    assert name.count("pirvsample") == 1, name
    assert "timeout=" in pydoc.render_doc(pirvsample.Stage, renderer=pydoc.plaintext)


# (the unanswered attempts before the controller answers Q:1, the stage's
# timeout, what the logger "pirvsample" says): after 2 s of asking, once.
STILL_ASKING = [
    (2, None, []),
    (25, None, ["no answer from the controller on {port} to Q:1 yet; still asking, for about 5.5 minutes at "
                "most per query (timeout=SECONDS sets a bound)"]),
    (25, 60, ["no answer from the controller on {port} to Q:1 yet; still asking, until the timeout of 60 s"]),
]


@pytest.mark.parametrize("missing,timeout,said", STILL_ASKING)
def test_a_query_unanswered_for_2_s_is_told_once_through_logging(make_sim, caplog, missing, timeout, said):
    sim = make_sim("--fault-script", f"Q:1=missing*{missing}")
    with caplog.at_level(logging.INFO, logger="pirvsample"):
        with pirvsample.Stage(sim.link, timeout=timeout) as stage:
            assert stage.positions() == (0.0, 0.0)
    assert [r.getMessage() for r in caplog.records if r.name == "pirvsample"] == [
        s.format(port=sim.link) for s in said]
    assert all(r.levelno == logging.WARNING for r in caplog.records)
