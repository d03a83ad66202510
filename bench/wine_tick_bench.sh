#!/usr/bin/env bash
# pirvsample.exe under Wine on Xvfb, polling the simulator through COM1 as the
# Windows tests map it: the CPU one polling tick costs the program (all its
# threads) and the Wine server it talks to, and how often that server is woken,
# against the same server with no program on it. BENCH_WINE_SECONDS (30) long.
# Usage: wine_tick_bench.sh STAGE_SIM PIRVSAMPLE_EXE
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 STAGE_SIM PIRVSAMPLE_EXE" >&2; exit 2; }
sim=$1 app=$2
seconds=${BENCH_WINE_SECONDS:-30}

# shellcheck source-path=SCRIPTDIR source=../tests/support/e2e-lib.sh
. "$(dirname "$0")/../tests/support/e2e-lib.sh"
# shellcheck source-path=SCRIPTDIR source=../tests/support/wine-lib.sh
. "$(dirname "$0")/../tests/support/wine-lib.sh"

wine_bench_begin pirv-wine-bench
start_sim "$sim" "$work/com1"

# Wine's own share: a server with no program on it still keeps its clock.
idle_seconds=10
cpu0=$(cpu_us "$wine_server_pid") woken0=$(wakeups "$wine_server_pid")
sleep "$idle_seconds"
idle_cpu=$(($(cpu_us "$wine_server_pid") - cpu0)) idle_woken=$(($(wakeups "$wine_server_pid") - woken0))

wine "$app" >"$work/app.out" 2>&1 &
app_pid=$!
polls() { grep -c ' Q:1$' "$work/sim.log" || true; }
# Past the start: three ticks.
wait_for 60 bash -c "[ \$(grep -c ' Q:1\$' '$work/sim.log') -ge 3 ]" || fail "fewer than 3 polls in 60 s"
ticks0=$(polls) cpu0=$(cpu_us "$app_pid") server0=$(cpu_us "$wine_server_pid") woken0=$(wakeups "$wine_server_pid")
sleep "$seconds"
ticks=$(($(polls) - ticks0))
cpu=$(($(cpu_us "$app_pid") - cpu0))
server=$(($(cpu_us "$wine_server_pid") - server0))
woken=$(($(wakeups "$wine_server_pid") - woken0))
[ "$ticks" -gt 0 ] || fail "no poll in $seconds s"

echo "== wine_tick_bench: pirvsample.exe under $(wine --version) polling stage-sim through COM1, $ticks ticks in $seconds s"
awk -v ticks="$ticks" -v cpu="$cpu" -v server="$server" -v woken="$woken" \
  -v idle_cpu="$idle_cpu" -v idle_woken="$idle_woken" -v idle_s="$idle_seconds" 'BEGIN {
  printf "%-44s %8.2f ms\n", "pirvsample.exe CPU per tick", cpu / ticks / 1000
  printf "%-44s %8.2f ms\n", "wineserver CPU per tick", server / ticks / 1000
  printf "%-44s %8.2f ms\n", "  with no program on it, per second", idle_cpu / idle_s / 1000
  printf "%-44s %8.1f\n", "wineserver wakeups per tick", woken / ticks
  printf "%-44s %8.1f\n", "  with no program on it, per second", idle_woken / idle_s
}'
