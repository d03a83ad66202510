#!/usr/bin/env bash
# Runs PirvSample against the simulated controller: stage-sim on a pseudo-terminal,
# the program pointed at it through PIRVSAMPLE_COM1. Stops the simulator at the end.
set -euo pipefail
build=${1:-build}
dir=$(mktemp -d "${TMPDIR:-/tmp}/pirvsample-demo.XXXXXX")
link=$dir/stage
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT INT TERM

"$build/stage-sim" --link "$link" --log "$dir/stage-sim.log" >"$dir/stage-sim.out" &
sim_pid=$!
for _ in $(seq 100); do [ -e "$link" ] && break; sleep 0.05; done
[ -e "$link" ] || { echo "stage-sim did not start" >&2; exit 1; }
export PIRVSAMPLE_COM1=$link
# Qt wants a runtime directory of the user's own and warns without one.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  mkdir -m 700 "$dir/runtime"
  export XDG_RUNTIME_DIR=$dir/runtime
fi
echo "Simulated controller on $link (COM1)."

if [ -x "$build/pirvsample" ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  echo "Starting the PirvSample dialog; close it with E N D."
  "$build/pirvsample"
else
  [ -x "$build/pirvsample" ] && echo "No display here: showing the command-line client instead."
  run() { echo "\$ pirvctl $*"; "$build/pirvctl" "$@"; }
  run pos
  run abs A 1500
  run rel- B 250
  run pos
  run status A
  run org A
  run sensors
fi
