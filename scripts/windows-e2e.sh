#!/usr/bin/env bash
# pirvsample.exe under Wine on Xvfb, played by xdotool with the keyboard only,
# against the simulator behind COM1, in the caller's Wine prefix (WINEPREFIX),
# whose COM1 leads to LINK. The window appears and polls once a second; Set
# Value A 1500 and "ABS" send AGO:A1500 and the status queries until the axis
# is idle; a rejected text shows "WARNING"; the system menu's last entry opens
# "About PirvSample"; Enter ends the program with status 0. Then, with a device
# behind COM1 that has no driver, the program shows "Error".
# Usage: windows-e2e.sh STAGE_SIM LINK PIRVSAMPLE_EXE [SCREENSHOT.png]
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 STAGE_SIM LINK PIRVSAMPLE_EXE [SCREENSHOT.png]" >&2; exit 2; }
sim=$1 link=$2 app=$3 screenshot=${4:-}
: "${WINEPREFIX:?the Wine prefix whose COM1 leads to LINK}"

# shellcheck source-path=SCRIPTDIR source=../tests/support/e2e-lib.sh
. "$(dirname "$0")/../tests/support/e2e-lib.sh"

begin_run pirv-wine-e2e
xvfb_pid= sim_pid= app_pid=
children=(app_pid sim_pid)
show_on_failure "simulator log (last lines)" "$work/sim.log" 30
show_on_failure "program output" "$work/app.out"
cleanup_hook() {
  # Wine's processes of this display go before the display does.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  stop_pids "$xvfb_pid"
  [ -L "$link" ] || [ ! -c "$link" ] || rm -f "$link"
}

keys() { xdotool key --delay 80 "$@"; }

# Starts the program; its standard output and error go to app.out.
start_app() {
  wine "$app" >"$work/app.out" 2>&1 &
  app_pid=$!
}

start_xvfb 1024x768x24

# Wine's desktop process picks its display driver when it starts: one started
# without a display would keep every later window off X. With no window
# manager, Wine must not leave its windows to one ("managed"): it then draws
# their frames and gives them the keyboard focus itself.
# The server keeps the serial device open and takes a hang-up of it as a cue to
# dump its state: that goes to a log.
wineserver -k 2>/dev/null || true
wineserver -w
wineserver -p >"$work/wineserver.log" 2>&1
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null
# Wine's own fonts (Marlett for its caption buttons, MS Sans Serif for the
# About box) come with Debian's Wine, but Wine does not look for them there;
# the prefix's font folder it reads. Times New Roman, the main dialog's font,
# is Liberation Serif here, which has its metrics, so the texts fit as they
# do on Windows.
for font in /usr/share/wine/fonts/*.ttf /usr/share/wine/fonts/*.fon; do
  [ -f "$font" ] && cp "$font" "$WINEPREFIX/drive_c/windows/Fonts/"
done
wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "Times New Roman" /t REG_SZ /d "Liberation Serif" /f >/dev/null

start_sim "$sim" "$link"

echo "== pirvsample.exe against the simulator"
start_app
window=$(find_window PirvSample 60) || fail "no PirvSample window"

# The poll: Q:1 then I:, once a second.
wait_for 15 bash -c "[ \$(grep -c ' Q:1\$' '$work/sim.log') -ge 4 ]" || fail "fewer than 4 polls in 15 s"
awk '$2 == "Q:1" || $2 == "I:" { print $1, $2 }' "$work/sim.log" | awk '
  $2 == "Q:1" { if (last != "" && ($1 - last < 0.8 || $1 - last > 2.5)) bad = bad " " ($1 - last); last = $1; n++ }
  $2 == "I:" && prev != "Q:1" { unpaired = 1 }
  { prev = $2 }
  END { if (bad != "") { print "poll gaps out of 0.8 to 2.5 s:" bad; exit 1 }
        if (unpaired) { print "a sensor query without its position query"; exit 1 } }' ||
  fail "the poll is not Q:1 and I: once a second"

# Keyboard only. The dialog starts with the focus on its first tab stop, and Tab
# follows the template: E N D, ORG A, ORG B, ABS A, ABS B, REL + A, REL + B,
# REL - A, REL - B, Set Value A, Set Value B, and then every checked sensor
# radio button, which the system's button control makes a tab stop. The walk
# between Set Value A and ABS A stays on the near side of those. Tabbing into
# an edit selects its text, so typing replaces it.
timeout 5 xdotool windowfocus --sync "$window" 2>/dev/null || true
to_set_value_a_from_start=(Tab Tab Tab Tab Tab Tab Tab Tab Tab)
set_value_a_to_abs_a=(shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab)
abs_a_to_set_value_a=(Tab Tab Tab Tab Tab Tab)
before=$(log_lines)
keys "${to_set_value_a_from_start[@]}"
xdotool type --delay 80 1500
keys "${set_value_a_to_abs_a[@]}" space
wait_for 10 has_command_after "AGO:A1500" "$before" || fail "no AGO:A1500 after Tab, 1500, Shift+Tab and Space"
moved=$(command_line_after "AGO:A1500" "$before")
# The motion wait: status queries of axis A alone, until one says the axis is idle.
wait_for 10 bash -c "awk -v from=$moved 'NR > from && \$2 == \">\" && /,K/ { found = 1 } END { exit !found }' '$work/sim.log'" ||
  fail "the status queries after AGO:A1500 never saw the axis idle"
awk -v from="$moved" '
  NR <= from { next }
  $2 == ">" { if ($0 ~ /,K/) exit; next }
  $2 == "!" { next }
  $2 != "Q:A0" { print "during the motion wait: " $2; bad = 1; exit }
  { queries++ }
  END { if (bad) exit 1; if (queries < 1) { print "no status query"; exit 1 } }' "$work/sim.log" ||
  fail "AGO:A1500 was not followed by Q:A0 alone until idle"
# The next poll shows the new position.
idle=$(log_lines)
wait_for 5 has_command_after "Q:1" "$idle" || fail "no poll after the move"
polled=$(command_line_after "Q:1" "$idle")
awk -v after="$polled" 'NR > after && $2 == ">" { print; exit }' "$work/sim.log" | grep -q " 1500," ||
  fail "the poll after the move did not report 1500"
# The polled dialog, once the tick has shown its sensor reply too.
if [ -n "$screenshot" ]; then
  wait_for 5 has_command_after "I:" "$polled" || fail "no sensor query after the poll"
  sleep 0.5
  mkdir -p "$(dirname "$screenshot")"
  import -window "$window" "$screenshot"
  [ -s "$screenshot" ] || fail "no screenshot"
fi

# A text that is no number: "WARNING", and nothing goes to the controller.
keys "${abs_a_to_set_value_a[@]}"
xdotool type --delay 80 12x
before=$(log_lines)
keys "${set_value_a_to_abs_a[@]}" space
find_window WARNING 10 >/dev/null || fail "no WARNING box for 12x"
has_command_after "AGO:A12" "$before" && fail "12x went to the controller"
keys Return
wait_for 10 window_gone WARNING || fail "the WARNING box did not close with Enter"

# Alt+Space opens the system menu; the program's entry is its last one (Wine
# puts its own "About Wine" right after Close), reached with Up from the top.
keys alt+space
# The menu has no title to wait for.
sleep 1
keys Up Return
find_window "About PirvSample" 10 >/dev/null || fail "no About PirvSample box from the system menu"
# The poll goes on while the box is open.
before=$(log_lines)
wait_for 5 has_command_after "Q:1" "$before" || fail "no poll while the About box is open"
keys Return
wait_for 10 window_gone "About PirvSample" || fail "the About box did not close with Enter"

# Enter in an edit is "E N D": the program closes the port and ends with 0.
keys "${abs_a_to_set_value_a[@]}"
keys Return
expect_exit_0 "Enter" 10
echo "Polled once a second, moved A to 1500 by keyboard, showed WARNING and About PirvSample, ended with 0"

kill -TERM "$sim_pid"
wait "$sim_pid" || true
sim_pid=

# A device node that no driver answers: opening it fails as a missing port does
# on Windows. (A mapping to a path that does not exist would not do: Wine then
# opens /dev/ttyS0 in its place.)
echo "== pirvsample.exe with no device behind COM1"
rm -f "$link"
if ! mknod "$link" c 240 0 2>/dev/null; then
  echo "SKIP: no device node can be made here (mknod needs root)"
  exit 0
fi
start_app
find_window Error 60 >/dev/null || fail "no Error box without a device"
keys Return
wait_for 10 window_gone Error || fail "the Error box did not close with Enter"
window=$(find_window "PirvSample - no line" 10) || fail "no 'PirvSample - no line' window after the Error box"
timeout 5 xdotool windowfocus --sync "$window" 2>/dev/null || true
keys Return
expect_exit_0 "Enter after the Error box" 10
echo "No device: Error, then the dialog, which Enter ends with 0"
