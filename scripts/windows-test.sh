#!/usr/bin/env bash
# Runs the Windows build under Wine, in a fresh prefix made for this run: the
# cross-built tests, then the pirvctl scenario with pirvctl.exe and with the
# Linux pirvctl, each against a fresh simulator, and compares the two; then
# pirvctl.exe through ser2net; then the installer's silent install and
# uninstall, and pirvsample.exe on Xvfb played with the keyboard.
# Usage: windows-test.sh [WINDOWS_BUILD_DIR] [LINUX_BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
win_build=$(realpath -m "${1:-$root/build-windows}")
linux_build=$(realpath -m "${2:-$root/build-winlinux}")
jobs=${JOBS:-$(nproc)}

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
work=$(mktemp -d "${TMPDIR:-/tmp}/pirv-wine.XXXXXX")
export WINEPREFIX=$work/prefix
export WINEDEBUG=-all
# No Mono or Gecko: their installers would ask on a display.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

sim_pid= xvfb_pid=
cleanup() {
  stop_pids "$sim_pid"
  wineserver -k 2>/dev/null || true
  stop_pids "$xvfb_pid"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== Wine prefix in $WINEPREFIX"
# Its complaint about the missing 32-bit half is of no concern to 64-bit programs.
if ! { wineboot -i && wineserver -w; } >"$work/wineboot.log" 2>&1; then
  cat "$work/wineboot.log" >&2
  exit 1
fi
# Wine's mount manager points dosdevices/comN at /dev/ttyS* whenever its server
# starts; its port mapping in the registry is what sticks. The links need not
# exist yet: each simulator makes its own.
wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$work/com1" /f >/dev/null
wine reg add 'HKLM\Software\Wine\Ports' /v COM2 /t REG_SZ /d "$work/com2" /f >/dev/null
# Wine brings no Times New Roman, the operator dialog's face: its metric twin
# stands in, as on Linux, so that the texts take the room they take on Windows.
wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "Times New Roman" /t REG_SZ /d "Liberation Serif" /f \
  >/dev/null
wineserver -k
wineserver -w
# One server for the whole run, so each program starts quickly; the first
# program also starts Wine's services, which make the port links.
wineserver -p >"$work/wineserver.log" 2>&1
wine cmd /c exit 0
for port in com1 com2; do
  if [ "$(readlink "$WINEPREFIX/dosdevices/$port")" != "$work/$port" ]; then
    echo "Wine did not map ${port^^} to $work/$port" >&2
    exit 1
  fi
done

echo "== Tests of the Windows build under Wine (COM2: simulator)"
start_sim "$linux_build/stage-sim" "$work/com2"
# The dialog tests make real windows, on a display of their own. Wine's desktop
# process picks its display driver when it starts, so the server starts again
# with the display for the tests, and again without it afterwards.
start_xvfb 1024x768x24
# The first program after a start starts Wine's services too; that is done here,
# not inside a test's time. Arguments: a command to run first on the new server.
restart_wineserver() {
  wineserver -k
  wineserver -w
  wineserver -p >>"$work/wineserver.log" 2>&1
  "$@"
  wine cmd /c exit 0
}
# A workaround of Wine's: its desktop process (explorer.exe /desktop) is started
# by the first program that needs a window, keeps that program's standard error
# open, and closes a second after the last program on it has ended. A test
# program that started it seemed to ctest not to end until the desktop closed,
# at the end of the run. So a program waiting on a pipe that is never written
# stays on the desktop from before it starts until the server's restart ends
# it, and the desktop starts here, with its output in a log.
desktop_hold_pid=
hold_desktop() {
  mkfifo "$work/desktop-hold"
  wine cmd /c pause <"$work/desktop-hold" >/dev/null 2>>"$work/desktop.log" &
  desktop_hold_pid=$!
  exec {desktop_hold_fd}>"$work/desktop-hold"
}
restart_wineserver hold_desktop
wine rundll32.exe user32.dll,GetDesktopWindow </dev/null >>"$work/desktop.log" 2>&1
# Wine now and then fails to start a test program at all (it ends at once with no
# output), so a test gets a second run; one that fails twice still fails.
PIRV_WINDOWS_TEST_PORT=COM2 ctest --test-dir "$win_build" --output-on-failure -j "$jobs" --timeout 300 \
  --repeat until-pass:2
stop_pids "$sim_pid"
sim_pid=
unset DISPLAY
restart_wineserver
wait "$desktop_hold_pid" || true
exec {desktop_hold_fd}>&-
stop_pids "$xvfb_pid"
xvfb_pid=

echo "== Scenario: pirvctl.exe under Wine and pirvctl on Linux"
"$root/scripts/windows-scenario.sh" "$linux_build/stage-sim" "$work/com1" "$work/wine" \
  wine "$win_build/pirvctl.exe"
"$root/scripts/windows-scenario.sh" "$linux_build/stage-sim" "$work/linux-link" "$work/linux" \
  "$linux_build/pirvctl"

# The command lines each simulator received, one client run at a time. In the
# motion phase a motion wait asks for the status every 100 ms until the axis is
# idle, so how many status queries a run makes depends on the machine's speed,
# and a reply that comes late makes the client ask again: there a run of one
# query repeated counts as one, while motion commands, the order of everything
# and the query kinds must match exactly. In the faults phase every resend
# follows from a fault, not from timing, so every line must match.
received() {
  awk '$2 == "!" && ($3 " " $4 == "client open") { print "-- client"; next }
       $2 == "!" || $2 == ">" { next }
       { $1 = ""; sub(/^ /, ""); print }' "$1"
}
merged() {
  received "$1" | awk '/^(Q:1|Q:A0|Q:B0|I:)$/ && $0 == last { next } { print; last = $0 }'
}
failed=0
for phase in motion faults; do
  linux=$work/linux/$phase wine=$work/wine/$phase
  compare=merged
  [ "$phase" = faults ] && compare=received
  if ! diff -u "$linux/transcript" "$wine/transcript"; then
    echo "FAIL ($phase): pirvctl.exe under Wine and pirvctl on Linux printed or ended differently" >&2
    failed=1
  fi
  if ! diff -u <($compare "$linux/stage-sim.log") <($compare "$wine/stage-sim.log"); then
    echo "FAIL ($phase): the simulators received different command lines" >&2
    failed=1
  fi
  steps=$(grep -c '^\$ ' "$linux/transcript")
  lines_linux=$(received "$linux/stage-sim.log" | grep -vc '^-- ')
  lines_wine=$(received "$wine/stage-sim.log" | grep -vc '^-- ')
  lines_compared=$($compare "$linux/stage-sim.log" | grep -vc '^-- ')
  echo "Scenario, $phase: $steps steps; command lines received: Linux $lines_linux, Wine $lines_wine;" \
    "compared: $lines_compared ($compare)"
done
if [ "$failed" -ne 0 ]; then
  cp -r "$work" "$work.kept"
  rm -rf "$work.kept/prefix"
  echo "Scenario outputs and logs kept in $work.kept" >&2
  exit 1
fi
echo "Scenario: same outputs, exit codes and commands under Wine as on Linux"

echo "== pirvctl.exe under Wine through ser2net"
"$root/scripts/windows-ser2net.sh" "$linux_build/stage-sim" "$work/ser2net" wine "$win_build/pirvctl.exe"

installers=("$win_build"/PirvSample-*-win64.exe)
if [ ${#installers[@]} -ne 1 ] || [ ! -f "${installers[0]}" ]; then
  echo "expected one installer in $win_build, found: ${installers[*]}" >&2
  exit 1
fi
programs=()
for program in pirvsample.exe pirvctl.exe; do
  [ -f "$win_build/$program" ] && programs+=("$program")
done
"$root/scripts/windows-installer-test.sh" "${installers[0]}" "${programs[@]}"

# The dialog program itself, on a display of its own, with a screenshot of the
# polled dialog left in the build directory.
if [ -f "$win_build/pirvsample.exe" ]; then
  "$root/scripts/windows-e2e.sh" "$linux_build/stage-sim" "$work/com1" "$win_build/pirvsample.exe" \
    "$win_build/pirvsample-dialog-wine.png"
else
  echo "== No pirvsample.exe in $win_build: no end-to-end run of the dialog"
fi
