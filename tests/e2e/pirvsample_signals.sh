#!/usr/bin/env bash
# A signal that ends pirvsample (a kill, Ctrl+C in the terminal it was started
# from, that terminal closing) takes the line's UUCP lock file with it: the next
# program, or a PID reused by another process, is not refused by a dead lock.
# The dialog runs on the offscreen platform against the simulator.
#
# usage: pirvsample_signals.sh PIRVSAMPLE STAGE_SIM
set -euo pipefail

app=$1
sim=$2
here=$(cd "$(dirname "$0")" && pwd)
export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

# shellcheck source-path=SCRIPTDIR source=../support/e2e-lib.sh
. "$here/../support/e2e-lib.sh"

begin_run pirv-signals
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=offscreen
sim_pid= app_pid=
children=(app_pid sim_pid)
show_on_failure "simulator log" "$work/sim.log" 20
show_on_failure "pirvsample's output" "$work/app.err"

link=$work/stage
start_sim "$sim" "$link"
# The lock's name as ser2net forms it for a path outside /dev.
lock=/var/lock/LCK..${link//\//_}
# The lock is on this run's own device: whatever failed, it goes too.
cleanup_hook() { rm -f "$lock"; }
polls() { grep -c ' Q:1$' "$work/sim.log" || true; }
polled_since() { [ "$(polls)" -gt "$1" ]; }

for signal in TERM INT HUP; do
  PIRVSAMPLE_COM1=$link "$app" 2>"$work/app.err" &
  app_pid=$!
  before=$(polls)
  # Polling: the port is open and its lock taken.
  wait_for 20 polled_since "$before" || fail "SIG$signal: the dialog never polled"
  [ -e "$lock" ] || fail "SIG$signal: the dialog holds no lock $lock"
  kill -s "$signal" "$app_pid"
  status=0
  wait "$app_pid" || status=$?
  app_pid=
  expected=$((128 + $(kill -l "$signal")))
  [ "$status" -eq "$expected" ] || fail "SIG$signal: status $status, not $expected (ended by the signal)"
  [ ! -e "$lock" ] || fail "SIG$signal: the lock $lock was left behind"
done
echo "pirvsample removes its lock on SIGTERM, SIGINT and SIGHUP"
