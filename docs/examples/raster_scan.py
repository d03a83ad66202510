#!/usr/bin/python3
"""Raster scan: visits a grid of A and B positions row by row, turning at the
end of each row, and writes where the stage reported it was at each point to a
CSV file.

    /usr/bin/python3 docs/examples/raster_scan.py --a 0:1000:250 --b=-500:500:250 scan.csv

(a range that starts below 0 is written with "=", as --b=-500:500:250).

The port is COM1's (PIRVSAMPLE_COM1, else /dev/ttyS0) unless --port names
one. A measurement at each point would go where the comment says.
"""

import argparse
import csv
import sys
import time

import pirvsample


def axis_range(text):
    """"FROM:TO:STEP" as the list of positions, TO included."""
    try:
        start, stop, step = (float(part) for part in text.split(":"))
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not FROM:TO:STEP") from None
    if step <= 0 or stop < start:
        raise argparse.ArgumentTypeError(f"{text!r}: STEP above 0 and TO not below FROM")
    count = int((stop - start) / step + 1e-9) + 1
    return [start + i * step for i in range(count)]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("output", help="the CSV file to write")
    parser.add_argument("--a", type=axis_range, required=True, metavar="FROM:TO:STEP")
    parser.add_argument("--b", type=axis_range, required=True, metavar="FROM:TO:STEP")
    parser.add_argument("--port", help="a device path or rfc2217:// or socket:// URL")
    parser.add_argument("--timeout", type=float, default=60, help="seconds for each call (60)")
    args = parser.parse_args(argv)

    try:
        with pirvsample.Stage(args.port, timeout=args.timeout) as stage, \
                open(args.output, "w", newline="") as out:
            rows = csv.writer(out)
            rows.writerow(["row", "a_target", "b_target", "a", "b", "seconds"])
            started = time.monotonic()
            for row, b in enumerate(args.b):
                stage.b.move_to(b)
                # Every other row runs backwards, so that A never travels back empty.
                for a in (args.a if row % 2 == 0 else reversed(args.a)):
                    stage.a.move_to(a)
                    # ... measure here ...
                    at = stage.positions()
                    rows.writerow([row, a, b, at.a, at.b, f"{time.monotonic() - started:.3f}"])
    except pirvsample.PortError as error:
        sys.exit(f"raster_scan: {error}")
    except (pirvsample.StageError, TimeoutError) as error:
        sys.exit(f"raster_scan: {error} (the scan stopped; {args.output} holds the points so far)")
    except KeyboardInterrupt:
        sys.exit(f"raster_scan: interrupted; {args.output} holds the points so far")


if __name__ == "__main__":
    main()
