#!/usr/bin/env bash
# The pirvctl scenario, each phase against a fresh simulated controller.
# Usage: windows-scenario.sh STAGE_SIM LINK OUT_DIR PIRVCTL [WORDS...]
# The simulator's pseudo-terminal appears at LINK, which COM1 must lead to: for
# the Linux client through PIRVSAMPLE_COM1 (set here), under Wine through the
# port mapping of the prefix. PIRVCTL and WORDS start the client, e.g.
# "wine build-windows/pirvctl.exe". Each phase writes OUT_DIR/PHASE/transcript
# (each step's command, standard output and error, exit status) and
# OUT_DIR/PHASE/stage-sim.log.
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: $0 STAGE_SIM LINK OUT_DIR PIRVCTL [WORDS...]" >&2; exit 2; }
sim=$1 link=$2 out=$3
shift 3
client=("$@")
export PIRVSAMPLE_COM1=$link

sim_pid=
stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=
  fi
}
trap stop_sim EXIT

# run_phase NAME "SIMULATOR OPTIONS" STEP...
run_phase() {
  local dir=$out/$1 options=$2 step status
  shift 2
  mkdir -p "$dir"
  # shellcheck disable=SC2086  # the options are words
  "$sim" --link "$link" --log "$dir/stage-sim.log" $options >"$dir/stage-sim.out" 2>"$dir/stage-sim.err" &
  sim_pid=$!
  for _ in $(seq 200); do [ -s "$dir/stage-sim.out" ] && break; sleep 0.05; done
  if [ ! -s "$dir/stage-sim.out" ]; then
    echo "stage-sim did not start" >&2
    cat "$dir/stage-sim.err" >&2
    exit 1
  fi
  : >"$dir/transcript"
  for step in "$@"; do
    read -r -a words <<<"$step"
    status=0
    "${client[@]}" "${words[@]}" >"$dir/stdout" 2>"$dir/stderr" </dev/null || status=$?
    # Windows programs end their text lines with CR LF; the text is what counts.
    {
      echo "\$ pirvctl $step"
      tr -d '\r' <"$dir/stdout"
      tr -d '\r' <"$dir/stderr" | sed 's/^/stderr: /'
      echo "exit $status"
    } >>"$dir/transcript"
  done
  rm -f "$dir/stdout" "$dir/stderr"
  stop_sim
}

# Every command on both axes. Travel of B ends at 3000, so that one move stops
# at a limit and the sensors show it; -40.5 tests how a half is rounded.
run_phase motion "--speed 10000 --limit-b -5000:3000" \
  "pos" "sensors" "org A" "org B" "abs A 1500" "status A" "rel+ A 250" "rel- A 100" \
  "abs B -2500" "rel+ B 6000" "status B" "sensors" "rel- B 2000" "rel- A -40.5" "pos" \
  "abs A 12x" "org A" "org B" "pos" "sensors"

# Replies cut short, too long, replaced by garbage, holed by a NUL, missing, and
# a motion answered: the client asks again or takes what came, the same way on
# both systems. None of these depends on timing.
run_phase faults "--speed 10000 --fault-script Q:1=short,garbage,long,nul,missing;I:=nul,short,missing;Q:A0=garbage,short;AGO:A=stray" \
  "pos" "pos" "sensors" "abs A 700" "status A" "pos" "sensors"
