"""Drive the two-axis (A, B) stage controller from Python.

SYNOPSIS
    import pirvsample
    with pirvsample.Stage() as stage:          # COM1: PIRVSAMPLE_COM1, else /dev/ttyS0
        stage.a.move_to(1500)                  # AGO:A1500, then waits until it settles
        stage.b.move_by(-250)                  # MGO:B-250
        a, b = stage.positions()               # one Q:1
        print(stage.sensors().a.limit_cw)      # one I:
        print(stage.a.status())                # one Q:A0: AxisStatus(position, state)

DESCRIPTION
    The module is the same C++ controller client as the dialog and pirvctl:
    the same bytes on the wire, the same bound of 100 ms a reply and 3001
    attempts per query, the same ports (a device path, rfc2217:// or socket://
    through ser2net), the same reopen of a line that went away. As pirvctl, it
    reads a reply as soon as it is all in, so a call takes what the line takes
    (a Q:1 about 32 ms at 9600 baud); Stage(port, fixed_wait=True) gives the
    dialog's exchange instead, a 100 ms wait and a 10 ms drain for every
    reply, for a controller that needs it. Each call blocks until
    the controller answered, or until its timeout or the controller's own
    limits ran out, and then returns a value or raises one of the exceptions
    below.

    Values follow the one value rule of the dialog and pirvctl: a finite
    number whose command fits the controller's (the number at most 12
    characters with its sign, as move_to or move_by sends it; a fraction is
    rounded to a whole step). Another number raises ValueError, a text
    TypeError, and neither sends anything. A bool is no number here: True
    as a position or a timeout raises TypeError.

    A controller that does not answer holds a call for up to 330 s unless the
    Stage or the call has a timeout (Stage(port, timeout=10)); after 2 s of
    asking, the logger "pirvsample" says once which device is asked what.

EXCEPTIONS
    PortError(OSError)         the port did not open; .path and .reason
    NoAnswer(TimeoutError)     no answer within the timeout or the controller's limit,
                               or replies that were not the controller's
    StillMoving(TimeoutError)  the timeout came while the axis was moving
    LineLost(ConnectionError)  the device went away (unplugged, server gone)
    AtLimit                    the axis stopped at a limit; .sensor
    All of them derive from StageError and carry .outcome and .port.

THREADS
    The interpreter is let go during every wait. One Stage may be used from
    several threads, its exchanges with the controller one at a time; Stages
    on different ports run in parallel. While one thread waits for a move to
    end, other threads' calls on the same Stage get their turn between the
    wait's status queries. Ctrl+C
    in a wait raises KeyboardInterrupt within about 110 ms, saying, when a
    move went out, that the stage may still be moving; the stage keeps its
    move (there is no stop command).

PORT AND LOCK
    The port is held from Stage() to close(), the end of a with block, or the
    moment the last reference to the Stage and its axes goes; the interpreter's
    exit and an uncaught KeyboardInterrupt close every Stage still open. Its
    UUCP lock in /var/lock goes with it. A child made by fork() never closes
    its parent's port nor removes its lock; its copies of the parent's Stages
    refuse every call.

    The module is for Linux, with Debian's Python. On Windows, use pirvctl.exe.
"""

import atexit as _atexit
import logging as _logging
import os as _os
import weakref as _weakref
from typing import NamedTuple as _NamedTuple

from . import _link
from ._link import __version__

__all__ = [
    "Stage", "Axis", "Positions", "AxisStatus", "AxisSensors", "Sensors", "PortInfo", "list_ports", "StageError",
    "PortError", "NoAnswer", "StillMoving", "LineLost", "AtLimit", "__version__",
]

_log = _logging.getLogger("pirvsample")


class StageError(Exception):
    """Base of the module's errors: .outcome is how the controller call ended
    ("silent", "stopped", "lineLost", "notOpened", "answered" for AtLimit),
    .port the device or URL of the stage."""

    def __init__(self, message, outcome=None, port=None):
        super().__init__(message)
        self.outcome = outcome
        self.port = port


class PortError(StageError, OSError):
    """The port did not open. .path is the device or URL it tried, .reason why,
    in the comm layer's words ("no such device", "busy; another program holds
    it", "the server refused: ..."). str() is the dialog's message with the cause:
    "Can not open COM1 port. (PATH: REASON)"."""

    def __init__(self, message, path, reason):
        super().__init__(message, "notOpened", path)
        self.path = path
        self.reason = reason


class NoAnswer(StageError, TimeoutError):
    """No valid reply within the call's timeout, or within the controller's
    own limit (3001 attempts of about 110 ms, some 330 s) without one. When
    bytes came but none was a reply a controller writes (another device on the
    line, or another speed than 9600 8N1), the message says the replies were
    not the controller's."""


class StillMoving(StageError, TimeoutError):
    """The timeout (or the motion wait's own limit of about 330 s) came
    while the axis still reported that it was moving. The axis goes on;
    wait_for_stop() waits again."""


class LineLost(StageError, ConnectionError):
    """The device went away: unplugged, the simulator gone, the network or the
    serial server down. The next call first makes one quiet reopen, as the
    dialog does, and goes on when the device is back."""


class AtLimit(StageError):
    """The motion ended because the axis stopped at a limit, not where it was
    sent. .axis is "A" or "B", .sensor the sensor that is on ("limit_cw" or
    "limit_ccw", None when the sensor query did not answer), .position where
    the axis stopped."""

    def __init__(self, message, port, axis, sensor, position):
        super().__init__(message, "answered", port)
        self.axis = axis
        self.sensor = sensor
        self.position = position


class Positions(_NamedTuple):
    """The positions of both axes, from one Q:1."""

    a: float
    b: float


class AxisStatus(_NamedTuple):
    """One axis's status, from one status query (Q:A0 or Q:B0): its position
    and what the reply's letter says, state "busy" (D, moving), "settled" (K)
    or "at_limit" (L, stopped at a limit)."""

    position: float
    state: str


class AxisSensors(_NamedTuple):
    """The four sensor inputs of one axis, in the controller's order of its
    reply (and pirvctl's): LIMIT CW, LIMIT CCW, B-ORIGIN, ORIGIN."""

    limit_cw: bool
    limit_ccw: bool
    b_origin: bool
    origin: bool


class Sensors(_NamedTuple):
    """The sensor inputs of both axes, from one I:."""

    a: AxisSensors
    b: AxisSensors


_E = _link.Ending
# Bytes came but none was a reply a controller writes: another device on the
# line, or a line at another speed or framing.
_NOT_THE_CONTROLLERS = "the replies on {port} were not the controller's (another device, or not 9600 8N1?)"
# The one table from how a call ended (the controller's ending) to what the
# caller sees: the exception, the outcome it carries, and its words. A call
# that was done returns; one that stopped at a limit raises AtLimit.
_FAILURES = {
    _E.silent: (NoAnswer, "silent", "the controller did not answer"),
    _E.garbled: (NoAnswer, "silent", _NOT_THE_CONTROLLERS),
    _E.stopped: (NoAnswer, "stopped", "no answer from the controller within {timeout} s"),
    _E.stopped_garbled: (NoAnswer, "stopped", "no answer within {timeout} s: " + _NOT_THE_CONTROLLERS),
    _E.still_moving: (StillMoving, "silent",
                      "axis {axis} was still moving when the wait's limit of about 330 s ran out"),
    _E.stopped_moving: (StillMoving, "stopped", "axis {axis} was still moving after {timeout} s"),
    _E.line_lost: (LineLost, "lineLost", "the device went away: {port}"),
    _E.not_opened: (LineLost, "notOpened", "the port is not open: {port}"),
    _E.refused: (ValueError, "refused", "the controller client refused the call"),
}

_OP = _link.Operation
_AXES = {1: "A", 2: "B"}
# What a second Stage on a port this process holds is told, instead of "another program".
_HELD_HERE = "busy; this process holds it: another Stage on it is open (close that one first)"


def _port_bytes(port):
    """The port as the file system's bytes, as open() takes a path; None for COM1's."""
    if port is None:
        return None
    try:
        port = _os.fspath(port)
    except TypeError:
        raise TypeError(f"port must be a path, a URL or None, not {type(port).__name__}") from None
    if isinstance(port, str):
        port = _os.fsencode(port)
    if not port or b"\0" in port:
        raise ValueError(f"port must be a device path or a URL, not {port!r}")
    return port


def _same_device(path, other):
    if path == other:
        return True
    if "://" in path or "://" in other:
        return False
    return _os.path.realpath(path) == _os.path.realpath(other)


class _Line:
    """The controller of one Stage, shared by the Stage and its two axes, and
    holding neither: the port is released when the last of them goes, with no
    cycle for the garbage collector to wait for."""

    __slots__ = ("link", "port", "pid", "timeout", "timeout_ms", "known", "__weakref__")

    def __init__(self, link, timeout):
        self.link = link
        self.port = link.port_path
        self.pid = _os.getpid()
        self.set_timeout(timeout)
        self.known = [None, None]

    def set_timeout(self, timeout):
        self.timeout_ms = _link.accept_timeout(timeout)
        self.timeout = timeout

    @property
    def closed(self):
        return self.link is None or self.pid != _os.getpid()

    def close(self):
        link, self.link = self.link, None
        if link is not None:
            lines = _open_lines  # None once the interpreter is tearing the module down
            if lines is not None:
                lines.discard(self)
            link.close()

    def __del__(self):
        self.close()

    def describe(self):
        if self.closed:
            return f"<pirvsample.Stage port={self.port!r} closed>"
        a, b = self.known
        return f"<pirvsample.Stage port={self.port!r} a={a!r} b={b!r}>"

    def _still_asking(self, asked, seconds):
        bound = ("for about 5.5 minutes at most per query (timeout=SECONDS sets a bound)"
                 if seconds is None else f"until the timeout of {float(seconds):g} s")
        _log.warning("no answer from the controller on %s to %s yet; still asking, %s", self.port, asked, bound)

    def call(self, operation, axis, value=0.0, wait=True, timeout=None):
        """Runs one operation and turns its end into a value or the exception of
        the table above."""
        seconds = self.timeout if timeout is None else timeout
        limit_ms = self.timeout_ms if timeout is None else _link.accept_timeout(timeout)
        link = self.link
        if self.pid != _os.getpid():
            raise ValueError(f"the stage belongs to process {self.pid}, which opened it; "
                             "a child of fork() opens a Stage of its own")
        if link is None:
            raise ValueError("the stage is closed")
        end = link.run(operation, axis, value, wait, limit_ms, lambda asked: self._still_asking(asked, seconds))
        if end.raised is not None:
            raised = end.raised
            if end.may_be_moving and isinstance(raised, KeyboardInterrupt):
                raised.args = (f"interrupted; the stage may still be moving (axis {_AXES[axis]})",)
            raise raised
        if end.closed:
            raise ValueError("the stage is closed" if self.pid == _os.getpid() else
                             f"the stage belongs to process {self.pid}")
        if operation is _OP.positions and end.ending == _E.done:
            self.known = [end.position_a, end.position_b]
        elif axis and end.last_answered:
            self.known[axis - 1] = end.position_a if axis == 1 else end.position_b
        if end.ending == _E.done:
            return end
        if end.ending == _E.at_limit:
            self._raise_at_limit(axis, end)
        kind, outcome, words = _FAILURES[end.ending]
        text = words.format(timeout=f"{float(seconds):g}" if seconds is not None else "", port=self.port,
                            axis=_AXES.get(axis, ""))
        if kind is ValueError:
            raise ValueError(text)
        raise kind(text, outcome, self.port)

    def _raise_at_limit(self, axis, end):
        sensor = None
        if end.sensors_read:
            flags = end.sensors_a if axis == 1 else end.sensors_b
            sensor = "limit_cw" if flags.limit_cw else "limit_ccw" if flags.limit_ccw else None
        position = end.position_a if axis == 1 else end.position_b
        where = {"limit_cw": " (LIMIT CW)", "limit_ccw": " (LIMIT CCW)"}.get(sensor, "")
        raise AtLimit(f"axis {_AXES[axis]} stopped at a limit{where} at {position:.10g}", self.port,
                      _AXES[axis], sensor, position)


# The lines open in this process: to tell a second Stage on one of them who
# holds it, and to close them all when the interpreter ends.
_open_lines = _weakref.WeakSet()


@_atexit.register
def _close_all():
    for line in list(_open_lines):
        line.close()


def _sensors(flags):
    return AxisSensors(**{name: getattr(flags, name) for name in AxisSensors._fields})


class Stage:
    """Stage(port=None, timeout=None, fixed_wait=False) - the stage controller on one port.

    port     a device path ("/dev/ttyUSB0", a simulator's link; str, bytes or
             os.PathLike, as open() takes them), a URL of a serial server
             ("rfc2217://HOST:PORT", "socket://HOST:PORT", either with
             "?tls&ca=FILE" and the other TLS options pirvctl(1) lists), or a COM port
             name ("COM1", "COM3": PIRVSAMPLE_COM3 when set, else /dev/ttyS2);
             None takes COM1's: PIRVSAMPLE_COM1 when set, else /dev/ttyS0.
    timeout  seconds that bound each call (every query of it, the whole wait
             of a motion); None keeps the controller's own limits: about 330 s
             per query for a controller that does not answer, as designed.
    fixed_wait
             True: every reply is waited for as the dialog waits, 100 ms after
             its command and then 10 ms of quiet, for a controller that needs
             that pause; False (the default): a reply is read as soon as its
             whole length is in, within the same 100 ms, and the controller
             gets a character time (about 1 ms) of quiet before the next
             command. The bytes, the attempts and the limits are the same.

    The port opens here (PortError when it does not) and closes on close(), at
    the end of a with block, or when the last reference to the stage and its
    axes goes. stage.a and stage.b are the two axes (Axis). repr() shows the
    port and the last positions the stage knows, and asks nothing.

    CALLS
        stage.positions()   Positions(a, b), one Q:1
        stage.sensors()     Sensors(a, b) of AxisSensors, one I:
        stage.a, stage.b    position, status(), move_to, move_by, home, busy,
                            wait_for_stop, limit_cw, limit_ccw, b_origin,
                            origin: see help(pirvsample.Axis)
    Each call is one exchange with the controller, or one motion and its wait.

    A SILENT CONTROLLER
        Without a timeout, a controller that does not answer holds each call
        for about 330 s (3001 attempts of 110 ms). After 2 s of asking, the
        logger "pirvsample" says once per call which device is asked what
        (logging.warning). To bound it, give the stage a timeout
        (Stage(port, timeout=10), or stage.timeout = 10) or the call one
        (stage.a.move_to(100, timeout=30)); NoAnswer is raised when it runs out.

    EXAMPLE
        with pirvsample.Stage("/dev/ttyUSB0", timeout=60) as stage:
            stage.a.home()
            for x in range(0, 5001, 500):
                stage.a.move_to(x)
                print(stage.positions())

    ERRORS
        PortError here; NoAnswer, StillMoving, LineLost and AtLimit from the
        calls; ValueError or TypeError for a value the controller cannot take
        (nothing is sent), ValueError for a call after close(). A call after
        LineLost first reopens the port quietly, as the dialog does.

    THREADS
        Calls from several threads take their exchanges with the controller
        one at a time; the interpreter is let go while a call waits, and
        stages on different ports run side by side. A motion's wait lets
        other calls in between its status queries, so stage.b.position from
        another thread answers while axis A is moving. Ctrl+C raises
        KeyboardInterrupt within about 110 ms, also while waiting for a turn.
    """

    def __init__(self, port=None, timeout=None, fixed_wait=False):
        self._line = None
        _link.accept_timeout(timeout)
        if not isinstance(fixed_wait, bool):
            raise TypeError(f"fixed_wait must be True or False, not {type(fixed_wait).__name__}")
        link = _link.Link(_port_bytes(port), fixed_wait)
        opened = link.open()
        if not opened.done:
            reason, message = opened.reason, opened.message
            if reason.startswith("busy") and any(
                    line.pid == _os.getpid() and _same_device(line.port, link.port_path) for line in _open_lines):
                message = message.replace(reason, _HELD_HERE, 1)
                reason = _HELD_HERE
            raise PortError(message, opened.path, reason)
        line = _Line(link, timeout)
        _open_lines.add(line)
        self._line = line
        self.a = Axis(line, 1)
        self.b = Axis(line, 2)

    # -- the port ----------------------------------------------------------

    @property
    def port(self):
        """The device or URL the stage is on."""
        return self._line.port

    @property
    def timeout(self):
        """The bound of each call in seconds, or None for the controller's own limits."""
        return self._line.timeout

    @timeout.setter
    def timeout(self, timeout):
        self._line.set_timeout(timeout)

    @property
    def closed(self):
        """True once close() has run (and in a child of fork(), whose parent holds the port)."""
        return self._line.closed

    def close(self):
        """Closes the port and removes its lock; a call that waits on another
        thread ends within one attempt. Later calls raise ValueError; closing
        again does nothing."""
        self._line.close()

    def __enter__(self):
        """The stage itself, for a with block that closes it at its end."""
        return self

    def __exit__(self, *exc):
        """Closes the stage; exceptions go on as they were."""
        self.close()
        return False

    def __repr__(self):
        line = getattr(self, "_line", None)
        return line.describe() if line is not None else "<pirvsample.Stage not opened>"

    # -- both axes ---------------------------------------------------------

    def positions(self):
        """Positions(a, b): both positions from one Q:1."""
        end = self._line.call(_OP.positions, 0)
        return Positions(end.position_a, end.position_b)

    def sensors(self):
        """Sensors(a, b): each axis's AxisSensors(limit_cw, limit_ccw, b_origin,
        origin), in the controller's order, from one I:."""
        end = self._line.call(_OP.sensors, 0)
        return Sensors(_sensors(end.sensors_a), _sensors(end.sensors_b))


class Axis:
    """One axis of a Stage: stage.a (A) or stage.b (B).

    What asks the controller, and how:
    status()            AxisStatus(position, state), one status query (Q:A0 or Q:B0)
    position            float, one status query; setting it moves there and
                        waits, as move_to
    busy                bool, one status query: whether the axis is moving
    limit_cw, limit_ccw, b_origin, origin     bool each, one sensor query (I:)
    move_to(value, wait=True, timeout=None)   AGO:A<value>
    move_by(value, wait=True, timeout=None)   MGO:A<value>, REL + or REL - by the sign
    home(wait=True, timeout=None)             H:A, the return to the origin
    wait_for_stop(timeout=None)               the status queries of a motion's wait
    name                "A" or "B"; asks nothing

    Reading position and busy (or two sensors) asks twice; status() and
    stage.sensors() give them from one reply.

    A motion with wait=True returns once the controller reports the axis
    settled; with wait=False once the command is written, and wait_for_stop()
    then waits. A motion that ends at a limit raises AtLimit; a timeout that
    comes while the axis moves raises StillMoving.
    """

    def __init__(self, line, number):
        self._line = line
        self._number = number

    @property
    def name(self):
        """ "A" or "B"."""
        return _AXES[self._number]

    def __repr__(self):
        return f"<pirvsample.Axis {self.name} of {self._line.describe()}>"

    def status(self):
        """AxisStatus(position, state) from one status query: state is "busy",
        "settled" or "at_limit", by the reply's letter."""
        end = self._line.call(_OP.status, self._number)
        state = "busy" if end.busy else "at_limit" if end.at_limit else "settled"
        return AxisStatus(end.position_a if self._number == 1 else end.position_b, state)

    @property
    def position(self):
        """The axis's position as the controller reports it: one status query."""
        return self.status().position

    @position.setter
    def position(self, value):
        self.move_to(value)

    @property
    def busy(self):
        """Whether the controller reports the axis moving: one status query."""
        return self.status().state == "busy"

    def move_to(self, value, wait=True, timeout=None):
        """Moves the axis to value (AGO), and with wait=True waits until the
        controller reports it settled. timeout bounds this call in seconds;
        None takes the Stage's."""
        number = _link.accept_value(value)
        self._line.call(_OP.absolute, self._number, number, bool(wait), timeout)

    def move_by(self, value, wait=True, timeout=None):
        """Moves the axis by value from where it is (MGO): REL + for a value of
        0 or more, REL - by its size for a negative one. wait and timeout as
        in move_to."""
        number = _link.accept_value(value)
        if number < 0:
            self._line.call(_OP.relative_minus, self._number, -number, bool(wait), timeout)
        else:
            self._line.call(_OP.relative_plus, self._number, number, bool(wait), timeout)

    def home(self, wait=True, timeout=None):
        """Returns the axis to its origin (ORG, H:A or H:B). wait and timeout as in move_to."""
        self._line.call(_OP.origin, self._number, 0.0, bool(wait), timeout)

    def wait_for_stop(self, timeout=None):
        """Waits until the controller reports the axis settled, asking its status
        as a motion's wait does (for about 330 s at most); other threads'
        calls on the stage get their turn between the queries. timeout as in
        move_to. Raises AtLimit when the axis stopped at a limit."""
        self._line.call(_OP.stop, self._number, 0.0, True, timeout)

    def _sensors(self):
        end = self._line.call(_OP.sensors, 0)
        return end.sensors_a if self._number == 1 else end.sensors_b

    @property
    def limit_cw(self):
        """Whether the LIMIT CW sensor is on: one sensor query."""
        return self._sensors().limit_cw

    @property
    def limit_ccw(self):
        """Whether the LIMIT CCW sensor is on: one sensor query."""
        return self._sensors().limit_ccw

    @property
    def b_origin(self):
        """Whether the B-ORIGIN sensor is on: one sensor query."""
        return self._sensors().b_origin

    @property
    def origin(self):
        """Whether the ORIGIN sensor is on: one sensor query."""
        return self._sensors().origin


class PortInfo(_NamedTuple):
    """One serial device that COM1 could stand for, as `pirvctl ports` prints
    it: the name to give as port, the device node it leads to, the PID of the
    program that holds its UUCP lock (None when none does), whether this user
    may open it, its owner, group and mode ("crw-rw----")."""

    path: str
    device: str
    holder: "int | None"
    may_open: bool
    owner: str
    group: str
    mode: str


def list_ports():
    """The serial devices of this machine that COM1 could stand for, as
    `pirvctl ports` lists them: /dev/serial/by-id names first, then
    /dev/ttyUSB*, /dev/ttyACM* and the /dev/ttyS* with a UART behind them.
    A list of PortInfo; nothing is opened, so no line is touched."""
    return [PortInfo(p.path, p.device, p.holder, p.may_open, p.owner, p.group, p.mode) for p in _link.list_ports()]
