"""Drive the two-axis (A, B) stage controller from Python."""

import os
from types import TracebackType
from typing import Literal, NamedTuple, Optional, SupportsFloat, SupportsIndex, Type, Union

__version__: str
__all__: list[str]

# A real number; a bool raises TypeError.
_Number = Union[SupportsFloat, SupportsIndex]
_Port = Union[str, bytes, os.PathLike[str], os.PathLike[bytes], None]
_Outcome = Literal["silent", "stopped", "lineLost", "notOpened", "answered"]

class StageError(Exception):
    outcome: Optional[_Outcome]
    port: Optional[str]
    def __init__(self, message: str, outcome: Optional[_Outcome] = ..., port: Optional[str] = ...) -> None: ...

class PortError(StageError, OSError):
    path: str
    reason: str
    def __init__(self, message: str, path: str, reason: str) -> None: ...

class NoAnswer(StageError, TimeoutError): ...
class StillMoving(StageError, TimeoutError): ...
class LineLost(StageError, ConnectionError): ...

class AtLimit(StageError):
    axis: Literal["A", "B"]
    sensor: Optional[Literal["limit_cw", "limit_ccw"]]
    position: float
    def __init__(self, message: str, port: str, axis: Literal["A", "B"],
                 sensor: Optional[Literal["limit_cw", "limit_ccw"]], position: float) -> None: ...

class Positions(NamedTuple):
    a: float
    b: float

class AxisStatus(NamedTuple):
    position: float
    state: Literal["busy", "settled", "at_limit"]

class AxisSensors(NamedTuple):
    limit_cw: bool
    limit_ccw: bool
    b_origin: bool
    origin: bool

class Sensors(NamedTuple):
    a: AxisSensors
    b: AxisSensors

class Axis:
    @property
    def name(self) -> Literal["A", "B"]: ...
    def status(self) -> AxisStatus: ...
    @property
    def position(self) -> float: ...
    @position.setter
    def position(self, value: _Number) -> None: ...
    @property
    def busy(self) -> bool: ...
    def move_to(self, value: _Number, wait: bool = True, timeout: Optional[_Number] = None) -> None: ...
    def move_by(self, value: _Number, wait: bool = True, timeout: Optional[_Number] = None) -> None: ...
    def home(self, wait: bool = True, timeout: Optional[_Number] = None) -> None: ...
    def wait_for_stop(self, timeout: Optional[_Number] = None) -> None: ...
    @property
    def limit_cw(self) -> bool: ...
    @property
    def limit_ccw(self) -> bool: ...
    @property
    def origin(self) -> bool: ...
    @property
    def b_origin(self) -> bool: ...

class Stage:
    a: Axis
    b: Axis
    def __init__(self, port: _Port = None, timeout: Optional[_Number] = None, fixed_wait: bool = False) -> None: ...
    @property
    def port(self) -> str: ...
    @property
    def timeout(self) -> Optional[_Number]: ...
    @timeout.setter
    def timeout(self, timeout: Optional[_Number]) -> None: ...
    @property
    def closed(self) -> bool: ...
    def close(self) -> None: ...
    def __enter__(self) -> "Stage": ...
    def __exit__(self, exc_type: Optional[Type[BaseException]], exc: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> Literal[False]: ...
    def positions(self) -> Positions: ...
    def sensors(self) -> Sensors: ...

class PortInfo(NamedTuple):
    path: str
    device: str
    holder: Optional[int]
    may_open: bool
    owner: str
    group: str
    mode: str

def list_ports() -> list[PortInfo]: ...
