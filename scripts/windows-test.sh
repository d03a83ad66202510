#!/usr/bin/env bash
# The Windows build under Wine, in a fresh prefix made for this run (set up by
# tests/support/wine-lib.sh, its COM1 and COM2 leading to simulators):
#   1. the cross-built tests, under ctest, on Xvfb, against a simulator on COM2;
#   2. the pirvctl scenario (tests/windows/pirvctl-scenario.txt) with
#      pirvctl.exe and with the Linux pirvctl: both print what the table says,
#      and their simulators receive the same commands;
#   3. pirvctl.exe through ser2net (RFC 2217), and a server killed during a move;
#   4. the installer's silent install and uninstall;
#   5. pirvsample.exe on Xvfb, played with the keyboard alone.
# Usage: windows-test.sh [WINDOWS_BUILD_DIR] [LINUX_BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
win_build=$(realpath -m "${1:-$root/build-windows}")
linux_build=$(realpath -m "${2:-$root/build-winlinux}")
jobs=${JOBS:-$(nproc)}
sim=$linux_build/stage-sim

# The Linux side: the simulator and the Linux client. A build tree that exists
# already (the project's own) is used as it is; only a new one is configured,
# with nothing else in it.
if [ ! -f "$linux_build/build.ninja" ]; then
  cmake -S "$root" -B "$linux_build" -G Ninja -DPIRV_WITH_DIALOG=OFF -DPIRV_WITH_TESTS=OFF \
    -DPIRV_WITH_BENCH=OFF >/dev/null
fi
cmake --build "$linux_build" -j "$jobs" --target stage-sim pirvctl

# shellcheck source-path=SCRIPTDIR source=../tests/support/e2e-lib.sh
. "$root/tests/support/e2e-lib.sh"
# shellcheck source-path=SCRIPTDIR source=../tests/support/wine-lib.sh
. "$root/tests/support/wine-lib.sh"

begin_run pirv-wine
xvfb_pid='' sim_pid='' server_pid='' app_pid=''
children=(app_pid server_pid sim_pid)
show_on_failure "simulator log (last lines)" "$work/sim.log" 30
cleanup_hook() {
  # Wine's processes go before the display they are on.
  wine_stop
  stop_pids "$xvfb_pid"
}
# The simulator of the stage that ends, and its log, which the next one starts afresh.
stop_sim() {
  stop_pids "$sim_pid"
  sim_pid=
  rm -f "$work/sim.log"
}

echo "== Wine prefix in $work/prefix"
wine_prefix "$work/com1" "$work/com2"

tests_under_wine() {
  echo "== Tests of the Windows build under Wine (COM2: simulator)"
  start_sim "$sim" "$work/com2"
  # The dialog tests make real windows, on a display of their own.
  start_xvfb 1024x768x24
  wine_hold_desktop
  # Wine now and then fails to start a test program at all (it ends at once with
  # no output), so a test gets a second run; one that fails twice still fails.
  PIRV_WINDOWS_TEST_PORT=COM2 ctest --test-dir "$win_build" --output-on-failure -j "$jobs" --timeout 300 \
    --repeat until-pass:2
  stop_sim
  wine_release_desktop
  stop_pids "$xvfb_pid"
  xvfb_pid=
}

# The scenario's phases, "NAME COMPARE OPTIONS...", and the expected transcript of phase $1.
scenario=$root/tests/windows/pirvctl-scenario.txt
phases() { sed -n 's/^phase //p' "$scenario"; }
expected() {
  awk -v phase="$1" '/^phase / { on = $2 == phase; next } on && !/^(#|$)/' "$scenario"
}

# run_scenario NAME LINK CLIENT...: each phase against a fresh simulator behind
# LINK, which COM1 leads to (for the Linux client through PIRVSAMPLE_COM1,
# under Wine through the prefix's port mapping); $work/NAME/PHASE/transcript
# and stage-sim.log are what it leaves.
run_scenario() {
  local out=$work/$1 link=$2 phase compare options dir step status
  shift 2
  while read -r phase compare options; do
    dir=$out/$phase
    mkdir -p "$dir"
    # shellcheck disable=SC2086  # the options are words
    start_sim "$sim" "$link" $options
    : >"$dir/transcript"
    while read -r step; do
      read -r -a words <<<"$step"
      status=0
      PIRVSAMPLE_COM1=$link "$@" "${words[@]}" >"$dir/stdout" 2>"$dir/stderr" </dev/null || status=$?
      # Windows programs end their text lines with CR LF; the text is what counts.
      {
        echo "\$ pirvctl $step"
        tr -d '\r' <"$dir/stdout"
        tr -d '\r' <"$dir/stderr" | sed 's/^/stderr: /'
        echo "exit $status"
      } >>"$dir/transcript"
    done < <(expected "$phase" | sed -n 's/^\$ pirvctl //p')
    rm -f "$dir/stdout" "$dir/stderr"
    stop_pids "$sim_pid"
    sim_pid=
    mv "$work/sim.log" "$dir/stage-sim.log"
  done < <(phases)
}

# The command lines a simulator received, one client run at a time; merged: a
# run of one query repeated counts as one, while motion commands, the order of
# everything and the query kinds still count.
received() {
  awk '$2 == "!" && ($3 " " $4 == "client open") { print "-- client"; next }
       $2 == "!" || $2 == ">" { next }
       { $1 = ""; sub(/^ /, ""); print }' "$1"
}
merged() {
  received "$1" | awk '/^(Q:1|Q:A0|Q:B0|I:)$/ && $0 == last { next } { print; last = $0 }'
}

pirvctl_scenario() {
  echo "== Scenario: pirvctl.exe under Wine and pirvctl on Linux"
  run_scenario wine "$work/com1" wine "$win_build/pirvctl.exe"
  run_scenario linux "$work/linux-link" "$linux_build/pirvctl"
  local failed=0 phase compare options linux wine steps
  while read -r phase compare options; do
    linux=$work/linux/$phase wine=$work/wine/$phase
    [ "$compare" = exact ] && compare=received
    for client in linux wine; do
      if ! diff -u <(expected "$phase") "$work/$client/$phase/transcript"; then
        echo "FAIL ($phase): pirvctl ($client) printed or ended otherwise than $scenario says" >&2
        failed=1
      fi
    done
    if ! diff -u <($compare "$linux/stage-sim.log") <($compare "$wine/stage-sim.log"); then
      echo "FAIL ($phase): the simulators received different command lines" >&2
      failed=1
    fi
    steps=$(grep -c '^\$ ' "$linux/transcript")
    echo "Scenario, $phase: $steps steps; command lines received: Linux $(received "$linux/stage-sim.log" | grep -vc '^-- ')," \
      "Wine $(received "$wine/stage-sim.log" | grep -vc '^-- '); compared: $($compare "$linux/stage-sim.log" | grep -vc '^-- ') ($compare)"
  done < <(phases)
  if [ "$failed" -ne 0 ]; then
    cp -r "$work" "$work.kept"
    rm -rf "$work.kept/prefix"
    fail "the scenario's transcripts and logs are kept in $work.kept"
  fi
  echo "Scenario: the table's outputs and exit codes, and the same commands, under Wine as on Linux"
}

# pirvctl.exe with COM1 on the network: the simulator behind ser2net on
# 127.0.0.1 (RFC 2217, the connector left at 19200n81). Queries and a move go
# through with the line set to 9600 8N1; ser2net killed during a move ends
# pirvctl.exe at once; nothing listening is "Can not open COM1 port." with the URL.
through_ser2net() {
  echo "== pirvctl.exe under Wine through ser2net"
  local ser2net port url
  ser2net=$(command -v ser2net || echo /usr/sbin/ser2net)
  [ -x "$ser2net" ] || fail "ser2net is not installed (scripts/install-deps.sh installs it)"
  start_sim "$sim" "$work/ser2net-tty" --speed 100
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat >"$work/ser2net.yaml" <<YAML
connection: &stage
  accepter: telnet(rfc2217),tcp,127.0.0.1,$port
  connector: serialdev,$work/ser2net-tty,19200n81,local
YAML
  "$ser2net" -n -u -c "$work/ser2net.yaml" -P "$work/ser2net.pid" >"$work/ser2net.out" 2>&1 &
  server_pid=$!
  wait_for 10 grep -q "0100007F:$(printf '%04X' "$port") 00000000:0000 0A" /proc/net/tcp ||
    fail "ser2net did not listen on $port"
  url="rfc2217://127.0.0.1:$port"

  # run EXPECTED_EXIT EXPECTED_OUTPUT WORDS...: both streams, CR LF made LF.
  run() {
    local want_exit=$1 want=$2 status=0 got
    shift 2
    got=$(PIRVSAMPLE_COM1=$url wine "$win_build/pirvctl.exe" "$@" 2>&1 </dev/null | tr -d '\r') || status=$?
    [ "$status" -eq "$want_exit" ] || fail "pirvctl $* ended with $status, not $want_exit: $got"
    # shellcheck disable=SC2053  # the expected output is a pattern
    [[ "$got" == $want ]] || fail "pirvctl $* printed '$got', not '$want'"
  }
  run 0 "0 0" pos
  grep -q "! line 9600 8N1" "$work/sim.log" || fail "the line was not set to 9600 8N1"
  grep -q "! line 19200" "$work/sim.log" && fail "a command came at the connector's speed"
  run 0 "" rel+ B 25
  run 0 "0 25" pos

  # Killed during a move: the move takes 50 s, pirvctl.exe must end within seconds.
  local mover killed took
  (
    status=0
    PIRVSAMPLE_COM1=$url wine "$win_build/pirvctl.exe" abs A 5000 >"$work/move.out" 2>&1 </dev/null || status=$?
    echo "$status" >"$work/move.status"
  ) &
  mover=$!
  wait_for 10 grep -q " Q:A0$" "$work/sim.log" || fail "no status query during the move"
  kill -KILL "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  server_pid=
  killed=$(date +%s%N)
  wait "$mover" || true
  took=$((($(date +%s%N) - killed) / 1000000))
  [ "$(cat "$work/move.status")" = 6 ] || fail "the move ended with $(cat "$work/move.status"), not 6: $(cat "$work/move.out")"
  grep -q "pirvctl: the device went away: $url" "$work/move.out" || fail "no 'went away' message: $(cat "$work/move.out")"
  # Wine's start and end of a process take their share of the bound.
  [ "$took" -lt 3000 ] || fail "pirvctl.exe took $took ms to end after ser2net was killed"

  run 3 "pirvctl: Can not open COM1 port. ($url: *)" pos
  stop_sim
  echo "ser2net under Wine: queries and a move through RFC 2217 at 9600 8N1, a killed server ends the move in $took ms," \
    "nothing listening refused"
}

# A silent install puts exactly the programs, the uninstaller, one Start Menu
# entry and the Add/Remove Programs entry in place; a silent uninstall takes
# them all away again. A failed check here is counted, not fatal: the uninstall
# still runs and is checked.
install_and_uninstall() {
  local installers=("$win_build"/PirvSample-*-win64.exe) programs=() program
  if [ ${#installers[@]} -ne 1 ] || [ ! -f "${installers[0]}" ]; then
    fail "expected one installer in $win_build, found: ${installers[*]}"
  fi
  local installer=${installers[0]}
  for program in pirvsample.exe pirvctl.exe; do
    [ -f "$win_build/$program" ] && programs+=("$program")
  done
  local version dir menu uninstall_key own_key failed=0
  version=$(basename "$installer" | sed -n 's/^PirvSample-\(.*\)-win64\.exe$/\1/p')
  dir="$WINEPREFIX/drive_c/Program Files/PirvSample"
  menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/PirvSample"
  uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\PirvSample'
  own_key='HKLM\Software\PirvSample'
  miss() {
    echo "FAIL: $*" >&2
    failed=1
  }
  # One value of a registry key, as reg prints it.
  reg_value() {
    wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
      awk -v name="$2" '$1 == name { $1 = ""; $2 = ""; sub(/^  /, ""); print }'
  }

  [ ! -e "$dir" ] || fail "PirvSample is installed in this prefix already"
  echo "== Silent install of $(basename "$installer")"
  wine "$installer" /S || miss "the installer ended with status $?"
  # The installer is done when it returns; its uninstaller comes last.
  wait_for 10 test -e "$dir/Uninstall.exe" || miss "no uninstaller in $dir"
  local expected installed
  expected=$( { echo Uninstall.exe; for program in "${programs[@]}"; do echo "bin/$program"; done; } | sort)
  installed=$(cd "$dir" 2>/dev/null && find . -type f -printf '%P\n' | sort)
  [ "$installed" = "$expected" ] ||
    miss "installed files differ: $(diff <(echo "$expected") <(echo "$installed") | grep '^[<>]' | tr '\n' ' ')"
  # The installed client runs and says what the one in the build says.
  local built_help installed_help
  built_help=$(wine "$win_build/pirvctl.exe" --help 2>&1 | tr -d '\r') || true
  installed_help=$(wine "C:\\Program Files\\PirvSample\\bin\\pirvctl.exe" --help 2>&1 | tr -d '\r') ||
    miss "the installed pirvctl.exe --help ended with status $?"
  [[ "$installed_help" == Usage:* && "$installed_help" == "$built_help" ]] ||
    miss "the installed pirvctl.exe printed: $(head -n 1 <<<"$installed_help")"
  [ "$(reg_value "$uninstall_key" DisplayName)" = PirvSample ] || miss "no Add/Remove Programs entry named PirvSample"
  [ "$(reg_value "$uninstall_key" DisplayVersion)" = "$version" ] ||
    miss "the Add/Remove Programs entry is not version $version"
  [ "$(reg_value "$uninstall_key" UninstallString)" = '"C:\Program Files\PirvSample\Uninstall.exe"' ] ||
    miss "the Add/Remove Programs entry does not name the uninstaller"
  # The program's own Start Menu entry and nothing else there; the shortcut's
  # icon is the program's, shown from the file it starts.
  local entries
  entries=$(cd "$menu" 2>/dev/null && find . -mindepth 1 -printf '%P\n' | sort)
  if [[ " ${programs[*]} " == *" pirvsample.exe "* ]]; then
    [ "$entries" = PirvSample.lnk ] || miss "the Start Menu folder holds: ${entries:-nothing}"
    grep -qa 'pirvsample\.exe' "$menu/PirvSample.lnk" 2>/dev/null || miss "the Start Menu entry does not start pirvsample.exe"
    [ "$(reg_value "$uninstall_key" DisplayIcon)" = 'C:\Program Files\PirvSample\bin\pirvsample.exe' ] ||
      miss "the Add/Remove Programs entry does not show the program's icon"
  else
    [ -z "$entries" ] || miss "the Start Menu folder holds: $entries"
  fi
  [ "$failed" -eq 0 ] && echo "Installed: ${programs[*]}, the uninstaller, its Start Menu and Add/Remove Programs entries"

  echo "== Silent uninstall"
  # The uninstaller copies itself away and returns at once; the copy does the work.
  wine "C:\\Program Files\\PirvSample\\Uninstall.exe" /S || miss "the uninstaller ended with status $?"
  wait_for 20 test ! -e "$dir" || miss "left behind in Program Files: $(cd "$dir" && find . -mindepth 1 -printf '%P ')"
  wait_for 10 test ! -e "$menu" || miss "the Start Menu folder is still there"
  wait_for 10 bash -c "! wine reg query '$uninstall_key' >/dev/null 2>&1" || miss "the Add/Remove Programs entry is still there"
  wine reg query "$own_key" >/dev/null 2>&1 && miss "the installer's own registry key $own_key is still there"
  [ "$failed" -eq 0 ] || fail "the installer's checks"
  echo "Uninstalled: nothing of PirvSample left"
}

# pirvsample.exe on Xvfb against the simulator behind COM1, played by xdotool
# with the keyboard only. The window appears and polls once a second; Set
# Value A 1500 and "ABS" send AGO:A1500 and the status queries until the axis
# is idle; a rejected text shows "WARNING"; the system menu's last entry opens
# "About PirvSample"; Enter ends the program with status 0. Then, with a device
# behind COM1 that has no driver, the program shows "Error". A screenshot of
# the polled dialog is left in the Windows build's folder.
dialog_by_keyboard() {
  local app=$win_build/pirvsample.exe screenshot=$win_build/pirvsample-dialog-wine.png
  if [ ! -f "$app" ]; then
    echo "== No pirvsample.exe in $win_build: no end-to-end run of the dialog"
    return
  fi
  show_on_failure "program output" "$work/app.out"
  show_on_failure "simulator log (whole)" "$work/sim.log"
  keys() { xdotool key --delay 80 "$@"; }
  start_app() {
    wine "$app" >"$work/app.out" 2>&1 &
    app_pid=$!
  }
  start_xvfb 1024x768x24
  wine_server_restart
  start_sim "$sim" "$work/com1"

  echo "== pirvsample.exe against the simulator"
  start_app
  local window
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

  # Keyboard only. The dialog starts with the focus on its first tab stop, and
  # Tab follows the template: E N D, ORG A, ORG B, ABS A, ABS B, REL + A,
  # REL + B, REL - A, REL - B, Set Value A, Set Value B, and then every checked
  # sensor radio button, which the system's button control makes a tab stop.
  # The walk between Set Value A and ABS A stays on the near side of those.
  # Tabbing into an edit selects its text, so typing replaces it.
  timeout 5 xdotool windowfocus --sync "$window" 2>/dev/null || true
  local to_set_value_a_from_start=(Tab Tab Tab Tab Tab Tab Tab Tab Tab)
  local set_value_a_to_abs_a=(shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab)
  local abs_a_to_set_value_a=(Tab Tab Tab Tab Tab Tab)
  local before moved idle polled
  before=$(log_lines)
  keys "${to_set_value_a_from_start[@]}"
  xdotool type --delay 80 1500
  keys "${set_value_a_to_abs_a[@]}"
  # Keys that come during a poll are held for after it, but a press of a
  # button during a poll that had to ask again is dropped, as the dialog
  # drops every click made in a wait that was not answered at once.
  act_until 10 'has_command_after AGO:A1500 "$before"' keys space ||
    fail "no AGO:A1500 after Tab, 1500, Shift+Tab and Space"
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
  wait_for 5 has_command_after "I:" "$polled" || fail "no sensor query after the poll"
  sleep 0.5
  import -window "$window" "$screenshot"
  [ -s "$screenshot" ] || fail "no screenshot"

  # A text that is no number: "WARNING", and nothing goes to the controller.
  keys "${abs_a_to_set_value_a[@]}"
  xdotool type --delay 80 12x
  before=$(log_lines)
  keys "${set_value_a_to_abs_a[@]}"
  act_until 10 'window_shown WARNING' keys space || fail "no WARNING box for 12x"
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
  stop_sim

  # A device node that no driver answers: opening it fails as a missing port
  # does on Windows. (A mapping to a path that does not exist would not do:
  # Wine then opens /dev/ttyS0 in its place.)
  echo "== pirvsample.exe with no device behind COM1"
  rm -f "$work/com1"
  if ! mknod "$work/com1" c 240 0 2>/dev/null; then
    echo "SKIP: no device node can be made here (mknod needs root)"
    return
  fi
  start_app
  find_window Error 60 >/dev/null || fail "no Error box without a device"
  keys Return
  wait_for 10 window_gone Error || fail "the Error box did not close with Enter"
  window=$(find_window "PirvSample - no line" 10) || fail "no 'PirvSample - no line' window after the Error box"
  timeout 5 xdotool windowfocus --sync "$window" 2>/dev/null || true
  keys Return
  expect_exit_0 "Enter after the Error box" 10
  rm -f "$work/com1"
  echo "No device: Error, then the dialog, which Enter ends with 0"
}

tests_under_wine
pirvctl_scenario
through_ser2net
install_and_uninstall
dialog_by_keyboard
