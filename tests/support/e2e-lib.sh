# shellcheck shell=bash
# Shared by the end-to-end scripts (sourced, under set -euo pipefail): a work
# directory that goes at exit with the children started in it, bounded waits,
# an X server of its own, the simulator behind a link, its log's commands, and
# the windows xdotool finds and clicks.

# The work directory of the run ($work), made by begin_run.
work=
# Names of the variables that hold the pids of the children ended at exit, in
# this order; a script that has waited for a child itself empties its variable.
children=()
# What a failed run shows: "TITLE|FILE|LINES" (LINES empty for the whole file).
failure_logs=()

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Polls until the command succeeds, at most $1 seconds.
wait_for() {
  local limit=$1
  shift
  local tries=$((limit * 20))
  while ! "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.05
  done
}

# Ends the processes given (empty ones are skipped) and waits for them.
stop_pids() {
  local pid
  for pid in "$@"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "$@"; do
    wait "$pid" 2>/dev/null || true
  done
}

# Shown if the run fails: TITLE, FILE, and the last LINES of it or all of it.
show_on_failure() {
  failure_logs+=("$1|$2|${3:-}")
}

_end_run() {
  local status=$?
  local name pids=()
  for name in "${children[@]}"; do
    pids+=("${!name:-}")
  done
  stop_pids "${pids[@]}"
  # A script's own last steps, after its children and before its files go.
  if declare -F cleanup_hook >/dev/null; then
    cleanup_hook || true
  fi
  if [ "$status" -ne 0 ]; then
    local entry title file lines
    for entry in "${failure_logs[@]}"; do
      IFS='|' read -r title file lines <<<"$entry"
      echo "--- $title" >&2
      if [ -n "$lines" ]; then
        tail -n "$lines" "$file" >&2 2>/dev/null || true
      else
        cat "$file" >&2 2>/dev/null || true
      fi
    done
  fi
  [ -z "$work" ] || rm -rf "$work"
  exit "$status"
}

# A fresh work directory named after $1, and the exit trap that cleans up.
begin_run() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1-XXXXXX")
  trap _end_run EXIT
  trap 'exit 130' INT TERM
}

# An X server on a free display, chosen by the server itself; screen size $1.
# Sets xvfb_pid and DISPLAY.
start_xvfb() {
  # A display file of an earlier server in the same run would be read at once.
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  wait_for 10 test -s "$work/display" || fail "Xvfb did not start"
  DISPLAY=":$(head -n 1 "$work/display")"
  export DISPLAY
}

# The simulator $1 behind the link $2, logging to $work/sim.log, ready once it
# has announced the link. Further arguments go to the simulator. Sets sim_pid.
start_sim() {
  local program=$1 link=$2
  shift 2
  "$program" --link "$link" --log "$work/sim.log" "$@" >"$work/sim.out" 2>&1 &
  sim_pid=$!
  wait_for 10 _sim_ready "$link" || fail "the simulator made no link"
}
_sim_ready() { [ -s "$work/sim.out" ] && [ -e "$1" ]; }

# Line number of the first simulator log line with exactly this command after line $2.
command_line_after() {
  awk -v want="$1" -v after="$2" 'NR > after && $2 == want { print NR; exit }' "$work/sim.log"
}
has_command_after() { [ -n "$(command_line_after "$1" "$2")" ]; }
log_lines() { wc -l <"$work/sim.log"; }

# A poll (Q:1, then I:) asked again after line $1 (the same query twice with
# no other between), and, unless $2 is "ended", the tick after it has begun:
# the dialog, by design, has dropped a click made during that poll.
poll_asked_again_after() {
  awk -v after="$1" -v ended="${2:-}" '
    NR <= after || $2 == ">" || $2 == "!" || $2 == "?" { next }
    ($2 == "Q:1" || $2 == "I:") && $2 == last { again = 1 }
    again && (ended == "ended" || ($2 == "Q:1" && last == "I:")) { found = 1; exit }
    { last = $2 }
    END { exit !found }' "$work/sim.log"
}
# The dialog is between ticks: the last line is the reply to a sensor query.
between_ticks() {
  awk '$2 != ">" && $2 != "!" && $2 != "?" { last = $2 } END { exit !(last == "I:") }' "$work/sim.log" &&
    [ "$(tail -n 1 "$work/sim.log" | awk '{ print $2 }')" = ">" ]
}
# Makes the operator's action (the arguments, a command) until the check $2
# (a shell command, evaluated here) holds, waiting at most $1 seconds each
# time; false if it never does. An empty check holds once the dialog is
# between ticks again, for a click whose effect the log does not show (the
# focus). Each try starts between ticks. The action is made again only when a
# poll that asked again has dropped it, three times at most.
act_until() {
  local limit=$1 check=$2 try mark
  shift 2
  for try in 1 2 3; do
    wait_for 5 between_ticks || true
    mark=$(log_lines)
    "$@"
    if [ -z "$check" ]; then
      wait_for "$limit" between_ticks || return 1
      poll_asked_again_after "$mark" ended || return 0
    else
      wait_for "$limit" _checked_or_dropped "$check" "$mark" || true
      eval "$check" && return 0
      poll_asked_again_after "$mark" || return 1
    fi
    echo "note: a poll asked again while the action was made: made again" >&2
  done
  return 1
}
_checked_or_dropped() { eval "$1" || poll_asked_again_after "$2"; }
window_shown() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }

# The visible top-level window with exactly the title $1, waited for at most $2 seconds.
find_window() {
  timeout "$2" xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1
}
window_gone() { ! xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }

# The program's dialog window $1 as click_at reads it: X, Y, WIDTH, HEIGHT.
take_geometry() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
}

# A click (button $3, else the left one) at a point given in half dialog units:
# the client area is 344 x 107 units, and the window has no frame without a
# window manager.
click_at() {
  xdotool mousemove --sync $((X + $1 * WIDTH / 688)) $((Y + $2 * HEIGHT / 214)) click "${3:-1}"
}

# Waits at most $2 seconds (else 5) for the program ($app_pid) to end, and
# checks that it ended with status 0; $1 says after what.
expect_exit_0() {
  wait_for "${2:-5}" bash -c "! kill -0 $app_pid 2>/dev/null" || fail "the program did not end ($1)"
  local status=0
  wait "$app_pid" || status=$?
  app_pid=
  [ "$status" -eq 0 ] || fail "the program ended with status $status ($1)"
}
