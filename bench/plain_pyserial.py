#!/usr/bin/python3
"""What a lab would write instead of pirvsample: the same commands with plain
pyserial, each reply read by its fixed length with a timeout. The yardstick
of line_speed_bench.py.

    /usr/bin/python3 bench/plain_pyserial.py DEVICE pos
"""

import sys

import serial

REPLY_LENGTH = {b"Q:1": 21, b"I:": 11, b"Q:A0": 12, b"Q:B0": 12}


class Plain:
    def __init__(self, device):
        self.line = serial.Serial(device, 9600, timeout=0.1)

    def ask(self, command):
        self.line.reset_input_buffer()
        self.line.write(command + b"\r\n")
        return self.line.read(REPLY_LENGTH[command])

    def positions(self):
        reply = self.ask(b"Q:1")
        return float(reply[0:9]), float(reply[10:19])

    def sensors(self):
        return self.ask(b"I:")

    def move_to(self, axis, value):
        self.line.write(b"AGO:%s%d\r\n" % (axis, value))
        while True:
            reply = self.ask(b"Q:%s0" % axis)
            if len(reply) == 12 and b"D" not in reply[9:]:
                return

    def close(self):
        self.line.close()


if __name__ == "__main__":
    plain = Plain(sys.argv[1])
    a, b = plain.positions()
    print(f"{a:g} {b:g}")
    plain.close()
