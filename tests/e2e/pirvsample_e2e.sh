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

# shellcheck source-path=SCRIPTDIR source=../support/e2e-lib.sh
. "$here/../support/e2e-lib.sh"

begin_run pirv-e2e
# Qt wants a runtime directory of the user's own and warns without one.
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime
xvfb_pid= sim_pid= app_pid=
children=(app_pid sim_pid xvfb_pid)
show_on_failure "simulator log" "$work/sim.log" 40
show_on_failure "program output" "$work/app.out"

start_xvfb 1280x800x24
start_sim "$sim" "$work/ttySIM"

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

window=$(find_window PirvSample 10) || fail "no PirvSample window"
# Clicks go to the centres of controls.
take_geometry "$window"

wait_for 10 has_command_after "Q:1" 0 || fail "no poll before the move"

# A click during a poll that had to ask again is dropped, as the dialog drops
# every click made in a wait not answered at once; typing is held for after
# it. So each click is made between ticks, and again if such a poll took it.
act_until 5 '' click_at 214 57  # Set Value A: 89 + 36 / 2, 23 + 11 / 2
xdotool key ctrl+a
xdotool type --delay 40 1500
act_until 10 'has_command_after AGO:A1500 0' click_at 356 59 ||  # ABS of axis A: 166 + 24 / 2, 23 + 13 / 2
  fail "no AGO:A1500"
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
act_until 5 '' click_at 214 121  # Set Value B: 89 + 36 / 2, 55 + 11 / 2
xdotool key ctrl+a
xdotool type --delay 40 -- -0.6
act_until 10 'has_command_after MGO:B-1 "$polled"' click_at 414 110 ||  # REL + of axis B: 195 + 24 / 2, 50 + 10 / 2
  fail "no MGO:B-1 for a set value of -0.6"
# A click during a move is dropped: the next one waits for the poll after it.
wait_for 10 has_command_after "I:" "$(command_line_after "MGO:B-1" "$polled")" || fail "no poll after MGO:B-1"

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
  find_window "About PirvSample" 5 >/dev/null || fail "the About entry opened no About box ($how)"
  xdotool key Return
  wait_for 5 window_gone "About PirvSample" || fail "the About box did not close ($how)"
  wait_for 5 menu_is_closed || fail "the system menu stayed open ($how)"
}
right_click_at() { click_at "$1" "$2" 3; }
open_about "a right click on ORG of axis A" right_click_at 296 59  # 136 + 24 / 2, 23 + 13 / 2
click_at 214 57  # the focus in Set Value A: the keys still reach the menu
open_about "Shift+F10" xdotool key shift+F10
open_about "the Menu key" xdotool key Menu

# A rejected value's box: its whole caption, and nothing to minimize or
# maximize in the hints a window manager reads (_MOTIF_WM_HINTS: flags,
# functions, decorations; 0x8 and 0x10 are the minimize and maximize
# functions, 0x20 and 0x40 those decorations, 0x1 all of them).
act_until 5 '' click_at 210 57  # Set Value A again, off the pointer's place: a move to it would never come
xdotool key ctrl+a
xdotool type --delay 40 abc
act_until 10 'window_shown WARNING' click_at 356 59 || fail "no WARNING box for abc"  # ABS of axis A
box=$(find_window WARNING 5) || fail "no WARNING box for abc"
hints=$(xprop -id "$box" _MOTIF_WM_HINTS | sed 's/.*= //')
IFS=', ' read -r -a hint <<<"$hints"
[ "${#hint[@]}" -ge 3 ] || fail "the WARNING box has no window manager hints ($hints)"
(( (hint[1] & 0x19) == 0 && (hint[2] & 0x61) == 0 )) || fail "the WARNING box can be minimized or maximized ($hints)"
xdotool key Return
wait_for 5 window_gone WARNING || fail "the WARNING box did not close"
has_command_after "AGO:Aabc" 0 && fail "abc was sent"

# Enter in an edit is "E N D": the program closes the port and ends.
act_until 5 '' click_at 214 57
pressed=$(date +%s%N)
xdotool key Return
expect_exit_0 "Enter"
echo "ended $(( ($(date +%s%N) - pressed) / 1000000 )) ms after Enter"
echo "PASS"
