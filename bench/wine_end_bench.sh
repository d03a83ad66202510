#!/usr/bin/env bash
# pirvsample.exe under Wine on Xvfb with a controller that never answers Q:1:
# from Enter ("E N D") or Escape, pressed while the dialog waits in that query,
# to the end of the process, Wine's own end included. The key comes at phases
# spread over one 110 ms attempt; BENCH_EXIT_RUNS (6) runs of each.
# Usage: wine_end_bench.sh STAGE_SIM PIRVSAMPLE_EXE
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 STAGE_SIM PIRVSAMPLE_EXE" >&2; exit 2; }
sim=$1 app=$2
runs=${BENCH_EXIT_RUNS:-6}

# shellcheck source-path=SCRIPTDIR source=../tests/support/e2e-lib.sh
. "$(dirname "$0")/../tests/support/e2e-lib.sh"
# shellcheck source-path=SCRIPTDIR source=../tests/support/wine-lib.sh
. "$(dirname "$0")/../tests/support/wine-lib.sh"

wine_bench_begin pirv-wine-end-bench
start_sim "$sim" "$work/com1" --fault-script "Q:1=missing*100000000"

queries() { grep -c ' Q:1$' "$work/sim.log" || true; }

# One run: the program started, in its third attempt of the silent query, then
# key $1 after $2 ms; prints the milliseconds from the key to the process's end.
ms_to_end() {
  local key=$1 phase_ms=$2 before start
  before=$(queries)
  wine "$app" >"$work/app.out" 2>&1 &
  app_pid=$!
  window=$(find_window PirvSample 60) || fail "no PirvSample window"
  timeout 5 xdotool windowfocus --sync "$window" 2>/dev/null || true
  wait_for 30 bash -c "[ \$(grep -c ' Q:1\$' '$work/sim.log') -ge $((before + 3)) ]" || fail "no silent query"
  sleep "$(awk -v ms="$phase_ms" 'BEGIN { printf "%.3f", ms / 1000 }')"
  start=$(date +%s%N)
  xdotool key "$key"
  local tries=20000
  while kill -0 "$app_pid" 2>/dev/null; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || fail "pirvsample.exe did not end after $key"
    sleep 0.001
  done
  echo $(( ($(date +%s%N) - start) / 1000000 ))
  wait "$app_pid" || true
  app_pid=
}

echo "== wine_end_bench: pirvsample.exe under $(wine --version), the controller silent, $runs runs each"
for key in Return Escape; do
  times=()
  for ((run = 0; run < runs; run++)); do
    times+=("$(ms_to_end "$key" $((run * 110 / runs)))")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v key="$key" '
    { ms[NR] = $1 } END { printf "%-30s %6d ms median, %d to %d ms\n", key " in a silent query to end", ms[int((NR + 1) / 2)], ms[1], ms[NR] }'
done
