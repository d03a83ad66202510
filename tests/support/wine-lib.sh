# shellcheck shell=bash
# The Wine prefix of a run, set up in this one place for the Windows tests and
# the Wine benchmark (sourced after e2e-lib.sh, under set -euo pipefail): a
# fresh 64-bit prefix whose COM1 and COM2 lead to the links the simulators make,
# the operator dialog's font, Wine's own fonts, windows that need no window
# manager, and one Wine server kept up for the whole run. A setting a new stage
# needs goes into wine_prefix, so every stage and the benchmark see it.

# A fresh prefix in $work/prefix, its COM1 leading to $1 and COM2 to $2; the
# server is up when this returns (wine_server_pid is its pid). Every setting of
# the prefix is made here, before its first program runs.
wine_prefix() {
  local com1=$1 com2=$2
  export WINEPREFIX=$work/prefix
  export WINEDEBUG=-all
  # No Mono or Gecko: their installers would ask on a display.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  # Its complaint about the missing 32-bit half is of no concern to 64-bit programs.
  if ! { wineboot -i && wineserver -w; } >"$work/wineboot.log" 2>&1; then
    cat "$work/wineboot.log" >&2
    fail "wineboot could not make a prefix"
  fi
  # Wine's mount manager points dosdevices/comN at /dev/ttyS* whenever its
  # server starts; the port mapping in the registry is what sticks. The links
  # need not exist yet: each simulator makes its own.
  # Wine brings no Times New Roman, the operator dialog's face: its metric twin
  # stands in, as on Linux, so that the texts take the room they take on Windows.
  # With no window manager, Wine must not leave its windows to one
  # ("managed"): it then draws their frames and gives them the keyboard focus
  # itself, and a closed program ends at once instead of 2 s later.
  # The three settings are the README's own commands, run as it prints them,
  # with this run's link in place of its /dev/ttyUSB0, so the README cannot drift.
  local readme line commands=0
  readme="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/README.md"
  while IFS= read -r line; do
    line=${line#"    "}
    eval "${line//\/dev\/ttyUSB0/\"\$com1\"}" >/dev/null </dev/null
    commands=$((commands + 1))
  done < <(grep "^    wine reg add " "$readme")
  [ "$commands" -eq 3 ] || fail "README.md's three 'wine reg add' commands were not found"
  wine reg add 'HKLM\Software\Wine\Ports' /v COM2 /t REG_SZ /d "$com2" /f >/dev/null
  # Wine's own fonts (Marlett for its caption buttons, MS Sans Serif for the
  # About box) come with Debian's Wine, but Wine looks for them only in the
  # prefix's font folder.
  local font
  for font in /usr/share/wine/fonts/*.ttf /usr/share/wine/fonts/*.fon; do
    [ -f "$font" ] && cp "$font" "$WINEPREFIX/drive_c/windows/Fonts/"
  done
  wine_server_restart
  [ "$(readlink "$WINEPREFIX/dosdevices/com1")" = "$com1" ] || fail "Wine did not map COM1 to $com1"
  [ "$(readlink "$WINEPREFIX/dosdevices/com2")" = "$com2" ] || fail "Wine did not map COM2 to $com2"
}

# The server of the prefix (again): one for the whole run, so each program
# starts quickly. Wine's desktop process picks its display driver when it
# starts, so the server starts again whenever DISPLAY changes. The first
# program on a new server starts Wine's services, which make the port links:
# that is done here, not inside a test's time. Arguments: a command to run
# first on the new server. The server keeps the serial device open and takes a
# hang-up of it as a cue to dump its state: that goes to a log.
wine_server_pid=
wine_server_restart() {
  wineserver -k 2>/dev/null || true
  wineserver -w
  wineserver -p >>"$work/wineserver.log" 2>&1
  "$@"
  wine cmd /c exit 0
  wine_server_pid=$(_wine_server_of_prefix)
}

# The server's process: the one whose folder is named for the prefix's device
# and inode (the other runs on the machine have servers of their own).
_wine_server_of_prefix() {
  local dev ino pid
  read -r dev ino < <(stat -c '%D %i' "$WINEPREFIX")
  for pid in $(pgrep -x wineserver64 || true) $(pgrep -x wineserver || true); do
    [[ "$(readlink "/proc/$pid/cwd" 2>/dev/null)" == */server-$dev-$(printf %x "$ino") ]] && echo "$pid" && return
  done
}

# A workaround of Wine's: its desktop process (explorer.exe /desktop) is started
# by the first program that needs a window, keeps that program's standard error
# open, and closes a second after the last program on it has ended. A test
# program that started it seemed to ctest not to end until the desktop closed,
# at the end of the run. So a program waiting on a pipe that is never written
# stays on the desktop from before the tests start until the server's restart
# ends it, and the desktop starts here, with its output in a log. Needs DISPLAY.
wine_desktop_hold_pid=
wine_hold_desktop() {
  wine_server_restart _wine_start_desktop
  wine rundll32.exe user32.dll,GetDesktopWindow </dev/null >>"$work/desktop.log" 2>&1
}
_wine_start_desktop() {
  mkfifo "$work/desktop-hold"
  wine cmd /c pause <"$work/desktop-hold" >/dev/null 2>>"$work/desktop.log" &
  wine_desktop_hold_pid=$!
  exec {_wine_desktop_hold_fd}>"$work/desktop-hold"
}
# Ends the held desktop with the display it was on: the server starts again without one.
wine_release_desktop() {
  unset DISPLAY
  wine_server_restart
  wait "$wine_desktop_hold_pid" || true
  exec {_wine_desktop_hold_fd}>&-
  wine_desktop_hold_pid=
}

# The server and every Wine process of the prefix go.
wine_stop() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}

# CPU time in microseconds that process $1 has had so far, all its threads, in
# the scheduler's own account.
cpu_us() {
  cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ ns += $1 } END { printf "%d\n", ns / 1000 }'
}
# How often process $1 has gone to sleep and been woken so far.
wakeups() {
  awk '$1 == "voluntary_ctxt_switches:" { print $2 }' /proc/"$1"/status
}

# A Wine benchmark's start: its work directory $1, the cleanup of the program,
# the simulator, Wine and the X server, a prefix whose COM1 and COM2 lead to
# $work/com1 and $work/com2, and Xvfb with the Wine server started on it.
wine_bench_begin() {
  begin_run "$1"
  xvfb_pid='' sim_pid='' app_pid=''
  children=(app_pid sim_pid)
  show_on_failure "program output" "$work/app.out"
  cleanup_hook() {
    wine_stop
    stop_pids "$xvfb_pid"
  }
  wine_prefix "$work/com1" "$work/com2"
  start_xvfb 1024x768x24
  wine_server_restart
}
