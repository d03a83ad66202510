#!/usr/bin/env bash
# One run of the pirvctl scenario against a fresh simulated controller.
# Usage: windows-scenario.sh STAGE_SIM LINK OUT_DIR PIRVCTL [WORDS...]
# The simulator's pseudo-terminal appears at LINK, which COM1 must lead to: for
# the Linux client through PIRVSAMPLE_COM1 (set here), under Wine through the
# port mapping of the prefix. PIRVCTL and WORDS start the client, e.g.
# "wine build-windows/pirvctl.exe". Writes OUT_DIR/transcript (each step's
# command, standard output and error, exit status) and OUT_DIR/stage-sim.log.
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: $0 STAGE_SIM LINK OUT_DIR PIRVCTL [WORDS...]" >&2; exit 2; }
sim=$1 link=$2 out=$3
shift 3
client=("$@")
mkdir -p "$out"

# Travel of B ends at 3000, so that one move stops at a limit and the sensors show it.
"$sim" --link "$link" --log "$out/stage-sim.log" --speed 10000 --limit-b -5000:3000 \
  >"$out/stage-sim.out" 2>"$out/stage-sim.err" &
sim_pid=$!
stop_sim() {
  if [ -n "${sim_pid:-}" ]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=
  fi
}
trap stop_sim EXIT
for _ in $(seq 200); do [ -s "$out/stage-sim.out" ] && break; sleep 0.05; done
[ -s "$out/stage-sim.out" ] || { echo "stage-sim did not start" >&2; cat "$out/stage-sim.err" >&2; exit 1; }

export PIRVSAMPLE_COM1=$link
steps=(
  "pos"
  "sensors"
  "org A"
  "org B"
  "abs A 1500"
  "status A"
  "rel+ A 250"
  "rel- A 100"
  "abs B -2500"
  "rel+ B 6000"
  "status B"
  "sensors"
  "rel- B 2000"
  "rel- A -40.5"
  "pos"
  "abs A 12x"
  "org A"
  "org B"
  "pos"
  "sensors"
)
: >"$out/transcript"
for step in "${steps[@]}"; do
  read -r -a words <<<"$step"
  status=0
  "${client[@]}" "${words[@]}" >"$out/stdout" 2>"$out/stderr" </dev/null || status=$?
  # Windows programs end their text lines with CR LF; the text is what counts.
  {
    echo "\$ pirvctl $step"
    tr -d '\r' <"$out/stdout"
    tr -d '\r' <"$out/stderr" | sed 's/^/stderr: /'
    echo "exit $status"
  } >>"$out/transcript"
done
rm -f "$out/stdout" "$out/stderr"
stop_sim
