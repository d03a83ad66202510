#!/usr/bin/env bash
# Runs every benchmark against the simulated controller and prints the figures.
# The dialog's benchmark gets an X server of its own (Xvfb, black root window).
# When the Windows build exists (make windows), pirvsample.exe is measured under
# Wine too.
# Usage: bench.sh [BUILD_DIR] [WINDOWS_BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
windows_build=${2:-build-windows}
echo "== link_bench"
"$build/bench/link_bench" --benchmark_counters_tabular=true
dialog_cpu=
if [ -x "$build/bench/dialog_bench" ]; then
  echo "== dialog_bench"
  dialog_out=$(xvfb-run -a -s "-screen 0 1024x768x24 -br" "$build/bench/dialog_bench")
  echo "$dialog_out"
  # The Tango server's CPU per poll is set against the dialog's per tick.
  dialog_cpu=$(sed -n 's/^ *CPU per tick *\([0-9.]*\) ms$/\1/p' <<<"$dialog_out")
fi
if [ -x "$build/PirvStage" ]; then
  echo "== tango_bench"
  /usr/bin/python3 "$root/bench/tango_bench.py" "$build" "$dialog_cpu"
fi
if [ -f "$windows_build/pirvsample.exe" ] && command -v wine >/dev/null; then
  "$root/bench/wine_tick_bench.sh" "$build/stage-sim" "$windows_build/pirvsample.exe"
  "$root/bench/wine_end_bench.sh" "$build/stage-sim" "$windows_build/pirvsample.exe"
else
  echo "== wine_tick_bench: skipped, no $windows_build/pirvsample.exe (make windows builds it)"
fi
if [ -d "$build/python/pirvsample" ]; then
  echo "== python_bench"
  PYTHONPATH="$build/python" /usr/bin/python3 "$root/bench/python_bench.py" "$build"
fi
if [ -d "$build/python/pirvsample" ]; then
  echo "== python_tls_bench"
  PYTHONPATH="$build/python" /usr/bin/python3 "$root/bench/python_tls_bench.py" "$build"
fi
if [ -d "$build/python/pirvsample" ]; then
  echo "== line_speed_bench"
  PYTHONPATH="$build/python" /usr/bin/python3 "$root/bench/line_speed_bench.py" "$build"
fi
