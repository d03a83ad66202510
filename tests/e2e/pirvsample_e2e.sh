#!/usr/bin/env bash
# The real program on a real X server: Xvfb, the simulator behind a pseudo-
# terminal, and an operator played by xdotool. Types 1500 into Set Value A,
# clicks "ABS" of axis A, sees the move and the polls in the simulator's log,
# takes a screenshot of the polled dialog, opens the About box through the
# system menu without Alt+Space, has a value rejected, and ends the program
# with Enter.
# Where a German locale can be compiled, the program runs in it: a set value
# must still read '.' as its decimal point.
#
# usage: pirvsample_e2e.sh PIRVSAMPLE STAGE_SIM SCREENSHOT.png
set -euo pipefail

app=$1
sim=$2
screenshot=$3
here=$(cd "$(dirname "$0")" && pwd)
# In a sanitizer build: leaks of the system libraries under Qt are not ours.
export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

work=$(mktemp -d "${TMPDIR:-/tmp}/pirv-e2e-XXXXXX")
# Qt wants a runtime directory of the user's own and warns without one.
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime
xvfb_pid= sim_pid= app_pid=

cleanup() {
  local status=$?
  for pid in $app_pid $sim_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in $app_pid $sim_pid $xvfb_pid; do
    wait "$pid" 2>/dev/null || true
  done
  if [ "$status" -ne 0 ]; then
    echo "--- simulator log" >&2
    tail -n 40 "$work/sim.log" >&2 2>/dev/null || true
    echo "--- program output" >&2
    cat "$work/app.out" >&2 2>/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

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

# Line number of the first log line with exactly this command after line $2.
command_line_after() {
  awk -v want="$1" -v after="$2" 'NR > after && $2 == want { print NR; exit }' "$work/sim.log"
}
has_command_after() { [ -n "$(command_line_after "$1" "$2")" ]; }

# A free display, chosen by the server itself.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_for 10 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$work/display")"

"$sim" --link "$work/ttySIM" --log "$work/sim.log" >"$work/sim.out" 2>&1 &
sim_pid=$!
wait_for 10 test -e "$work/ttySIM" || fail "the simulator made no link"

locale_env=()
mkdir -p "$work/locale"
if localedef -i de_DE -f UTF-8 "$work/locale/de_DE.UTF-8" >/dev/null 2>&1; then
  locale_env=(LOCPATH="$work/locale" LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8)
else
  echo "note: no German locale here; the decimal point is checked in the C locale only" >&2
fi

# Arguments are ignored: were Qt to see them, there would be no window on X.
env -u QT_QPA_PLATFORM "${locale_env[@]}" PIRVSAMPLE_COM1="$work/ttySIM" \
  "$app" -platform offscreen -display :4093 >"$work/app.out" 2>&1 &
app_pid=$!

window=$(timeout 10 xdotool search --sync --onlyvisible --name '^PirvSample$' | head -n 1) ||
  fail "no PirvSample window"
eval "$(xdotool getwindowgeometry --shell "$window")"

# The centre of a control, given in half dialog units: the client area is
# 344 x 107 units, and the window has no frame without a window manager.
click_at() {
  xdotool mousemove --sync $((X + $1 * WIDTH / 688)) $((Y + $2 * HEIGHT / 214)) click 1
}

wait_for 10 has_command_after "Q:1" 0 || fail "no poll before the move"

click_at 214 57  # Set Value A: 89 + 36 / 2, 23 + 11 / 2
xdotool type --delay 40 1500
click_at 356 59  # ABS of axis A: 166 + 24 / 2, 23 + 13 / 2

wait_for 10 has_command_after "AGO:A1500" 0 || fail "no AGO:A1500"
moved=$(command_line_after "AGO:A1500" 0)
wait_for 5 has_command_after "Q:A0" "$moved" || fail "no status poll of axis A after the move"

# A later poll reports the new position, and its sensor query completes the tick.
wait_for 10 has_command_after "Q:1" "$moved" || fail "no poll after the move"
polled=$(command_line_after "Q:1" "$moved")
awk -v after="$polled" 'NR > after && $2 == ">" { print; exit }' "$work/sim.log" | grep -q "1500," ||
  fail "the poll after the move did not report 1500"
wait_for 5 has_command_after "I:" "$polled" || fail "no sensor query after the poll"
sleep 0.5
mkdir -p "$(dirname "$screenshot")"
import -window "$window" "$screenshot"
[ -s "$screenshot" ] || fail "no screenshot"

# "-0.6" read with a decimal comma would be -0 and go out as "MGO:B-0".
click_at 214 121  # Set Value B: 89 + 36 / 2, 55 + 11 / 2
xdotool type --delay 40 -- -0.6
click_at 414 110  # REL + of axis B: 195 + 24 / 2, 50 + 10 / 2
wait_for 10 has_command_after "MGO:B-1" "$polled" || fail "no MGO:B-1 for a set value of -0.6"

# The system menu pops up as a second window of the program's class.
menu_is_open() { [ "$(xdotool search --onlyvisible --class '^pirvsample$' | wc -l)" -ge 2 ]; }
menu_is_closed() { ! menu_is_open; }

# The About box through the system menu, opened without Alt+Space (which a
# window manager may keep): a right click on a button, Shift+F10, the Menu
# key. "a" is the About entry's mnemonic; Enter closes the box with "OK".
open_about() {
  local how=$1
  shift
  "$@"
  wait_for 5 menu_is_open || fail "$how did not open the system menu"
  xdotool key a
  timeout 5 xdotool search --sync --onlyvisible --name '^About PirvSample$' >/dev/null ||
    fail "the About entry opened no About box ($how)"
  xdotool key Return
  wait_for 5 bash -c "! xdotool search --onlyvisible --name '^About PirvSample\$' >/dev/null" ||
    fail "the About box did not close ($how)"
  wait_for 5 menu_is_closed || fail "the system menu stayed open ($how)"
}
right_click_at() { xdotool mousemove --sync $((X + $1 * WIDTH / 688)) $((Y + $2 * HEIGHT / 214)) click 3; }
open_about "a right click on ORG of axis A" right_click_at 296 59  # 136 + 24 / 2, 23 + 13 / 2
click_at 214 57  # the focus in Set Value A: the keys still reach the menu
open_about "Shift+F10" xdotool key shift+F10
open_about "the Menu key" xdotool key Menu

# A rejected value's box: its whole caption, and nothing to minimize or
# maximize in the hints a window manager reads (_MOTIF_WM_HINTS: flags,
# functions, decorations; 0x8 and 0x10 are the minimize and maximize
# functions, 0x20 and 0x40 those decorations, 0x1 all of them).
click_at 210 57  # Set Value A again, off the pointer's place: a move to it would never come
xdotool key ctrl+a
xdotool type --delay 40 abc
click_at 356 59  # ABS of axis A
box=$(timeout 5 xdotool search --sync --onlyvisible --name '^WARNING$' | head -n 1) || fail "no WARNING box for abc"
hints=$(xprop -id "$box" _MOTIF_WM_HINTS | sed 's/.*= //')
IFS=', ' read -r -a hint <<<"$hints"
[ "${#hint[@]}" -ge 3 ] || fail "the WARNING box has no window manager hints ($hints)"
(( (hint[1] & 0x19) == 0 && (hint[2] & 0x61) == 0 )) || fail "the WARNING box can be minimized or maximized ($hints)"
xdotool key Return
wait_for 5 bash -c "! xdotool search --onlyvisible --name '^WARNING\$' >/dev/null" || fail "the WARNING box did not close"
has_command_after "AGO:Aabc" 0 && fail "abc was sent"

# Enter in an edit is "E N D": the program closes the port and ends.
click_at 214 57
pressed=$(date +%s%N)
xdotool key Return
wait_for 5 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "the program did not end"
echo "ended $(( ($(date +%s%N) - pressed) / 1000000 )) ms after Enter"
status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "PASS"
