#!/usr/bin/env bash
# Runs every benchmark against the simulated controller and prints the figures.
# The dialog's benchmark gets an X server of its own (Xvfb, black root window).
set -euo pipefail
build=${1:-build}
echo "== link_bench"
"$build/bench/link_bench" --benchmark_counters_tabular=true
if [ -x "$build/bench/dialog_bench" ]; then
  echo "== dialog_bench"
  xvfb-run -a -s "-screen 0 1024x768x24 -br" "$build/bench/dialog_bench"
fi
