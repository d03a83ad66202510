#!/usr/bin/env bash
# What pirvsample does before it has a window: --help and --version print and
# end without a display, and without a display to open it says so and ends with
# status 1 instead of aborting. The offscreen platform needs no display.
#
# usage: pirvsample_start.sh PIRVSAMPLE VERSION
set -uo pipefail

app=$1
version=$2
here=$(cd "$(dirname "$0")" && pwd)
export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
work=$(mktemp -d "${TMPDIR:-/tmp}/pirv-start-XXXXXX")
pid=
# Stopped or failed, it leaves no program running and no files.
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
trap 'exit 143' TERM INT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Runs the program with no display of any kind and the rest of the environment
# given; the status goes to $status, the output to out and err.
run() {
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE "$@" >"$work/out" 2>"$work/err" ||
    status=$?
}

for args in "--help" "foo --help" "--help --version"; do
  # shellcheck disable=SC2086
  run "$app" $args
  [ "$status" -eq 0 ] || fail "$args: status $status"
  [ -s "$work/err" ] && fail "$args: wrote to standard error: $(cat "$work/err")"
  for words in "Usage: pirvsample" "--port PATH|URL" "PIRVSAMPLE_COM1" "/dev/ttyS0" "About box" "Alt+Space" "right click" \
               "Shift+F10" "Menu key" "Enter ends the program"; do
    grep -qF -- "$words" "$work/out" || fail "$args: the help does not say \"$words\""
  done
done

for args in "--version" "-x --version foo"; do
  # shellcheck disable=SC2086
  run "$app" $args
  [ "$status" -eq 0 ] || fail "$args: status $status"
  [ "$(cat "$work/out")" = "pirvsample $version" ] || fail "$args: printed '$(cat "$work/out")'"
done

# A display number no server here has.
for display in "" ":4093" "xcb:4093"; do
  case $display in
    "") run "$app" ;;
    xcb*) run QT_QPA_PLATFORM=xcb DISPLAY="${display#xcb}" "$app" ;;
    *) run DISPLAY="$display" "$app" ;;
  esac
  shown=${display#xcb}
  [ "$status" -eq 1 ] || fail "display '$display': status $status, not 1"
  want="pirvsample: cannot open display ${shown:-(DISPLAY is not set)}"
  [ "$(cat "$work/err")" = "$want" ] || fail "display '$display': said '$(cat "$work/err")', not '$want'"
done

# Offscreen it starts without a display: the port does not open and the
# "Error" box waits for the operator, so the program is still running.
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen PIRVSAMPLE_COM1="$work/no-such-port" \
  "$app" >"$work/out" 2>"$work/err" &
pid=$!
sleep 1.5
if kill -0 "$pid" 2>/dev/null; then
  kill "$pid"
  wait "$pid" 2>/dev/null
else
  wait "$pid"
  fail "offscreen: ended with status $? ($(cat "$work/err"))"
fi

# --port names COM1's device before the environment does; without a path it
# is a usage error, before any display is needed.
for args in "--port" "--port=" "-p"; do
  run "$app" $args
  [ "$status" -eq 2 ] || fail "$args: status $status, not 2"
  [ "$(cat "$work/err")" = "pirvsample: --port needs PATH or URL" ] || fail "$args: said '$(cat "$work/err")'"
done
for form in "--port" "--port=" "-p"; do
  if [ "$form" = "--port=" ]; then set -- "--port=$work/given-port"; else set -- "$form" "$work/given-port"; fi
  env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen PIRVSAMPLE_COM1="$work/env-port" \
    "$app" "$@" >"$work/out" 2>"$work/err" &
  pid=$!
  # A loaded machine may take seconds to start it: up to 30 s.
  for _ in $(seq 300); do grep -q "given-port" "$work/err" && break; sleep 0.1; done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  grep -qF "$work/given-port: no such device" "$work/err" || fail "$form: opened '$(cat "$work/err")', not the given port"
done

[ "$failures" -eq 0 ] || exit 1
echo "PASS"
