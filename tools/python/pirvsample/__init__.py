"""pirvsample - drive the two-axis (A, B) stage controller from Python.

SYNOPSIS
    import pirvsample
    with pirvsample.Stage() as stage:          # COM1: PIRVSAMPLE_COM1, else /dev/ttyS0
        stage.a.move_to(1500)                  # AGO:A1500, then waits until it settles
        stage.b.move_by(-250)                  # MGO:B-250
        a, b = stage.positions()               # one Q:1
        print(stage.sensors().a.limit_cw)      # one I:

DESCRIPTION
    The module is the same C++ controller client as the dialog and pirvctl:
    the same bytes on the wire, the same 100 ms reply wait and 3001 attempts
    per query, the same ports (a device path, rfc2217:// or socket:// through
    ser2net), the same reopen of a line that went away. Each call blocks until
    the controller answered, or until its timeout or the controller's own
    limits ran out, and then returns a value or raises one of the exceptions
    below.

    Values follow the one value rule of the dialog and pirvctl: a finite
    number whose command fits the controller's (the number at most 12
    characters with its sign, as move_to or move_by sends it; a fraction is
    rounded to a whole step). Another number raises ValueError, a text
    TypeError, and neither sends anything.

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
    several threads, one call at a time under a lock of its own; Stages on
    different ports run in parallel. Ctrl+C in a wait raises KeyboardInterrupt
    within about 110 ms; the stage keeps its move (there is no stop command).

    The module is for Linux, with Debian's Python. On Windows, use pirvctl.exe.
"""

import math as _math
import os as _os
import threading as _threading
from typing import NamedTuple as _NamedTuple

from . import _link
from ._link import __version__

__all__ = [
    "Stage", "Axis", "Positions", "AxisSensors", "Sensors", "PortInfo", "list_ports", "StageError", "PortError",
    "NoAnswer", "StillMoving", "LineLost", "AtLimit", "__version__",
]

# Far beyond any wait of the controller, and well inside its clock's range (as pirvctl's --timeout).
_LONGEST_TIMEOUT = 1e6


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
    """The timeout (or the motion wait's own limit of 3002 status queries) came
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


class AxisSensors(_NamedTuple):
    """The four sensor inputs of one axis, as the dialog's LIMIT CW, LIMIT CCW,
    ORIGIN and B-ORIGIN indicators show them."""

    limit_cw: bool
    limit_ccw: bool
    origin: bool
    b_origin: bool


class Sensors(_NamedTuple):
    """The sensor inputs of both axes, from one I:."""

    a: AxisSensors
    b: AxisSensors


# The one table from how a call ended to what the caller sees: outcome -> the
# exception and its words. A motion whose axis was seen moving when it ended
# takes its row from _MOVING instead.
_FAILURES = {
    "silent": (NoAnswer, "the controller did not answer"),
    "stopped": (NoAnswer, "no answer from the controller within {timeout} s"),
    "lineLost": (LineLost, "the device went away: {port}"),
    "notOpened": (LineLost, "the port is not open: {port}"),
    "refused": (ValueError, "the controller client refused the call"),
}
# Bytes came but none was a reply a controller writes: another device on the
# line, or a line at another speed or framing.
_GARBLED = {
    "silent": (NoAnswer, "the replies on {port} were not the controller's (another device, or not 9600 8N1?)"),
    "stopped": (NoAnswer, "no answer within {timeout} s: the replies on {port} were not the controller's "
                          "(another device, or not 9600 8N1?)"),
}
_MOVING = {
    "silent": (StillMoving, "axis {axis} was still moving when the wait's limit of 3002 status queries ran out"),
    "stopped": (StillMoving, "axis {axis} was still moving after {timeout} s"),
}

_OP = _link.Operation
_AXES = {1: "A", 2: "B"}


def _limit_ms(timeout):
    """Milliseconds for a timeout in seconds; 0 keeps the controller's own limits."""
    if timeout is None:
        return 0
    if isinstance(timeout, (str, bytes)):
        raise TypeError(f"timeout must be a number of seconds or None, not {type(timeout).__name__}")
    seconds = float(timeout)
    if not (0 < seconds <= _LONGEST_TIMEOUT):
        raise ValueError(f"timeout must be above 0 and at most {_LONGEST_TIMEOUT:g} s, not {timeout!r}")
    return int(_math.ceil(seconds * 1000.0))


def _port_text(port):
    if port is None:
        return None
    port = _os.fspath(port)
    if isinstance(port, bytes):
        port = _os.fsdecode(port)
    if not isinstance(port, str):
        raise TypeError(f"port must be a path, a URL or None, not {type(port).__name__}")
    if not port or "\0" in port:
        raise ValueError(f"port must be a device path or a URL, not {port!r}")
    return port


class Stage:
    """Stage(port=None, timeout=None) - the stage controller on one port.

    port     a device path ("/dev/ttyUSB0", a simulator's link) or a URL of a
             serial server ("rfc2217://HOST:PORT", "socket://HOST:PORT");
             None takes COM1's: PIRVSAMPLE_COM1 when set, else /dev/ttyS0.
    timeout  seconds that bound each call (every query of it, the whole wait
             of a motion); None keeps the controller's own limits: about 330 s
             per query for a controller that does not answer, as designed.

    The port opens here (PortError when it does not) and closes on close() or
    at the end of a with block. stage.a and stage.b are the two axes (Axis).
    repr() shows the port and the last positions the stage knows, and asks
    nothing.

    CALLS
        stage.positions()   Positions(a, b), one Q:1
        stage.sensors()     Sensors(a, b) of AxisSensors, one I:
        stage.a, stage.b    position, move_to, move_by, home, busy,
                            wait_for_stop, limit_cw, limit_ccw, origin,
                            b_origin: see help(pirvsample.Axis)
    Each call is one exchange with the controller, or one motion and its wait.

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
        Calls from several threads are taken one at a time under the stage's
        own lock; the interpreter is let go while a call waits, and stages on
        different ports run side by side. Ctrl+C raises KeyboardInterrupt
        within about 110 ms, also while waiting for the lock.
    """

    def __init__(self, port=None, timeout=None):
        self._lock = _threading.Lock()
        self._link = None
        self._timeout_ms = _limit_ms(timeout)
        self._timeout = timeout
        self._known = [None, None]
        link = _link.Link(_port_text(port))
        done, path, reason, message = link.open()
        if not done:
            raise PortError(message, path, reason)
        self._link = link
        self._port = link.port_path
        self.a = Axis(self, 1)
        self.b = Axis(self, 2)

    # -- the port ----------------------------------------------------------

    @property
    def port(self):
        """The device or URL the stage is on."""
        return self._port

    @property
    def timeout(self):
        """The bound of each call in seconds, or None for the controller's own limits."""
        return self._timeout

    @timeout.setter
    def timeout(self, timeout):
        self._timeout_ms = _limit_ms(timeout)
        self._timeout = timeout

    @property
    def closed(self):
        """True once close() has run."""
        return self._link is None

    def close(self):
        """Closes the port. Later calls raise ValueError; closing again does nothing."""
        with self._lock:
            link, self._link = self._link, None
            if link is not None:
                link.close()

    def __enter__(self):
        """The stage itself, for a with block that closes it at its end."""
        return self

    def __exit__(self, *exc):
        """Closes the stage; exceptions go on as they were."""
        self.close()
        return False

    def __del__(self):
        link = getattr(self, "_link", None)
        if link is not None:
            link.close()

    def __repr__(self):
        port = getattr(self, "_port", None)
        if self.closed:
            return f"<pirvsample.Stage port={port!r} closed>"
        a, b = self._known
        return f"<pirvsample.Stage port={port!r} a={a!r} b={b!r}>"

    # -- both axes ---------------------------------------------------------

    def positions(self):
        """Positions(a, b): both positions from one Q:1."""
        end = self._call(_OP.positions, 0)
        return Positions(end[5], end[6])

    def sensors(self):
        """Sensors(a, b): each axis's AxisSensors(limit_cw, limit_ccw, origin,
        b_origin), from one I:."""
        flags = self._call(_OP.sensors, 0)[8]
        return Sensors(AxisSensors(flags[0], flags[1], flags[3], flags[2]),
                       AxisSensors(flags[4], flags[5], flags[7], flags[6]))

    # -- the one road of every call -----------------------------------------

    def _call(self, operation, axis, value=0.0, wait=True, timeout=None):
        """Runs one operation under the stage's lock and turns its end into a
        value or the exception of the table above."""
        seconds = self._timeout if timeout is None else timeout
        limit_ms = self._timeout_ms if timeout is None else _limit_ms(timeout)
        with self._lock:
            link = self._link
            if link is None:
                raise ValueError("the stage is closed")
            end = link.run(operation, axis, value, wait, limit_ms)
        outcome, done, seen_moving, last_answered, at_limit, position_a, position_b = end[:7]
        if operation is _OP.positions and done:
            self._known = [position_a, position_b]
        elif axis and last_answered:
            self._known[axis - 1] = position_a if axis == 1 else position_b
        # A motion's wait may end as done on a status query that went unanswered
        # while the axis was last seen idle: nothing confirmed it, so it fails.
        if done and outcome == "answered":
            if at_limit:
                self._raise_at_limit(axis, end)
            return end
        # A motion's wait that ran out of status queries had its last reply: still moving.
        moving = seen_moving or (outcome == "silent" and last_answered)
        table = _MOVING if moving and outcome in _MOVING else _GARBLED if end[9] and outcome in _GARBLED else _FAILURES
        kind, words = table.get(outcome, _FAILURES["silent"])
        text = words.format(timeout=f"{seconds:g}" if seconds is not None else "", port=self._port,
                            axis=_AXES.get(axis, ""))
        if kind is ValueError:
            raise ValueError(text)
        raise kind(text, outcome, self._port)

    def _raise_at_limit(self, axis, end):
        flags = end[8]
        sensor = None
        if flags is not None:
            cw, ccw = (flags[0], flags[1]) if axis == 1 else (flags[4], flags[5])
            sensor = "limit_cw" if cw else "limit_ccw" if ccw else None
        position = end[5] if axis == 1 else end[6]
        where = {"limit_cw": " (LIMIT CW)", "limit_ccw": " (LIMIT CCW)"}.get(sensor, "")
        raise AtLimit(f"axis {_AXES[axis]} stopped at a limit{where} at {position:.10g}", self._port,
                      _AXES[axis], sensor, position)


class Axis:
    """One axis of a Stage: stage.a (A) or stage.b (B).

    position            float; reading asks the controller (one status query,
                        Q:A0 or Q:B0); setting moves there and waits, as move_to
    move_to(value, wait=True, timeout=None)   AGO:A<value>
    move_by(value, wait=True, timeout=None)   MGO:A<value>, REL + or REL - by the sign
    home(wait=True, timeout=None)             H:A, the return to the origin
    wait_for_stop(timeout=None)               the status queries of a motion's wait
    busy                bool, one status query: whether the axis is moving
    limit_cw, limit_ccw, origin, b_origin     bool each, one sensor query (I:)

    A motion with wait=True returns once the controller reports the axis
    settled; with wait=False once the command is written, and wait_for_stop()
    then waits. A motion that ends at a limit raises AtLimit; a timeout that
    comes while the axis moves raises StillMoving.
    """

    def __init__(self, stage, number):
        self._stage = stage
        self._number = number

    @property
    def name(self):
        """ "A" or "B"."""
        return _AXES[self._number]

    def __repr__(self):
        return f"<pirvsample.Axis {self.name} of {self._stage!r}>"

    @property
    def position(self):
        """The axis's position as the controller reports it: one status query."""
        end = self._stage._call(_OP.status, self._number)
        return end[5] if self._number == 1 else end[6]

    @position.setter
    def position(self, value):
        self.move_to(value)

    @property
    def busy(self):
        """Whether the controller reports the axis moving: one status query."""
        return self._stage._call(_OP.status, self._number)[7]

    def move_to(self, value, wait=True, timeout=None):
        """Moves the axis to value (AGO), and with wait=True waits until the
        controller reports it settled. timeout bounds this call in seconds;
        None takes the Stage's."""
        number = _link.accept_value(value)
        self._stage._call(_OP.absolute, self._number, number, bool(wait), timeout)

    def move_by(self, value, wait=True, timeout=None):
        """Moves the axis by value from where it is (MGO): REL + for a value of
        0 or more, REL - by its size for a negative one. wait and timeout as
        in move_to."""
        number = _link.accept_value(value)
        if number < 0:
            self._stage._call(_OP.relative_minus, self._number, -number, bool(wait), timeout)
        else:
            self._stage._call(_OP.relative_plus, self._number, number, bool(wait), timeout)

    def home(self, wait=True, timeout=None):
        """Returns the axis to its origin (ORG, H:A or H:B). wait and timeout as in move_to."""
        self._stage._call(_OP.origin, self._number, 0.0, bool(wait), timeout)

    def wait_for_stop(self, timeout=None):
        """Waits until the controller reports the axis settled, asking its status
        as a motion's wait does (at most 3002 status queries). timeout as in
        move_to. Raises AtLimit when the axis stopped at a limit."""
        self._stage._call(_OP.stop, self._number, 0.0, True, timeout)

    def _sensor(self, index):
        flags = self._stage._call(_OP.sensors, 0)[8]
        return flags[index + (0 if self._number == 1 else 4)]

    @property
    def limit_cw(self):
        """Whether the LIMIT CW sensor is on: one sensor query."""
        return self._sensor(0)

    @property
    def limit_ccw(self):
        """Whether the LIMIT CCW sensor is on: one sensor query."""
        return self._sensor(1)

    @property
    def b_origin(self):
        """Whether the B-ORIGIN sensor is on: one sensor query."""
        return self._sensor(2)

    @property
    def origin(self):
        """Whether the ORIGIN sensor is on: one sensor query."""
        return self._sensor(3)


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
    return [PortInfo(*port) for port in _link.list_ports()]
