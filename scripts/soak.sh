#!/usr/bin/env bash
# make soak: the real pirvsample under Xvfb against stage-sim with faults for
# SOAK_MINUTES (10 by default); SOAK_SEED and SOAK_FAULT_RATE (0.1) choose the
# run. Prints one "Soak:" line with the figures; non-zero on any failure.
# Usage: scripts/soak.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
args=(--build "$build" --minutes "${SOAK_MINUTES:-10}" --fault-rate "${SOAK_FAULT_RATE:-0.1}")
[ -n "${SOAK_SEED:-}" ] && args+=(--seed "$SOAK_SEED")
for program in "$build/pirvsample" "$build/stage-sim" "$build/tests/soak-layout"; do
  [ -x "$program" ] || { echo "soak: $program is missing; build first" >&2; exit 2; }
done
exec python3 "$here/../tests/soak/soak.py" "${args[@]}"
