#!/usr/bin/env bash
# The Tango device server's Debian package from the same CPack run as the base
# package: its control fields and files, lintian, the base package free of
# Tango, and the unpacked PirvStage serving a PyTango client against stage-sim.
# Usage: tango-package-test.sh BUILD_DIR VERSION STAGE_SIM
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lintian-lib.sh
. "$(dirname "$0")/lintian-lib.sh"
build=$1
version=$2
sim=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/pirv-tango-deb.XXXXXX")
pids=()
cleanup() {
  # The server first: it may take a few seconds after a client.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${pids[i]}" 2>/dev/null && timeout 10 tail --pid="${pids[i]}" -f /dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack"; }
deb=$work/out/pirvsample-tango_${version}_amd64.deb
base=$work/out/pirvsample_${version}_amd64.deb
[ -f "$deb" ] || fail "no pirvsample-tango_${version}_amd64.deb made: $(ls "$work/out")"
[ -f "$base" ] || fail "no pirvsample_${version}_amd64.deb beside it"

[ "$(dpkg-deb -f "$deb" Package)" = pirvsample-tango ] || fail "Package is '$(dpkg-deb -f "$deb" Package)'"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version is '$(dpkg-deb -f "$deb" Version)'"
depends=$(dpkg-deb -f "$deb" Depends)
[[ "$depends" == *libtango9* ]] || fail "Depends lacks libtango9: '$depends'"
[[ "$depends" == *libssl3* ]] || fail "Depends lacks libssl3: '$depends'"
base_depends=$(dpkg-deb -f "$base" Depends)
[[ "$base_depends" != *tango* && "$base_depends" != *omni* ]] || fail "the base package depends on Tango: '$base_depends'"
dpkg-deb -c "$base" | grep -q 'tango' && fail "the base package holds Tango files"
long_lines=$(dpkg-deb -f "$deb" Description | awk 'length > 80' | head -1)
[ -z "$long_lines" ] || fail "Description line over 80 columns: $long_lines"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort | tr '\n' ' ')
expected="./usr/lib/tango/PirvStage ./usr/share/doc/pirvsample-tango/changelog.gz ./usr/share/doc/pirvsample-tango/copyright ./usr/share/man/man1/PirvStage.1.gz "
[ "$files" = "$expected" ] || fail "files are '$files'"

lintian_clean "$deb"

root=$work/root
dpkg-deb -x "$deb" "$root"
page=$(zcat "$root/usr/share/man/man1/PirvStage.1.gz")
[[ "$(head -1 <<<"$page")" == *" \"PirvSample $version\" "* ]] || fail "PirvStage.1 is titled '$(head -1 <<<"$page")'"
name_line=$(groff -man -Tascii -P-c -P-b -P-u <<<"$page" 2>/dev/null | sed -n '/^NAME/{n;p;q}')
[[ "$name_line" == *"PirvStage - "* ]] || fail "PirvStage.1: NAME line is '$name_line'"
link=$work/stage
"$sim" --link "$link" --log "$work/sim.log" >"$work/sim.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.05; done
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
PIRVSAMPLE_COM1=$link "$root/usr/lib/tango/PirvStage" pkg -nodb -dlist lab/pirv/a -ORBendPoint "giop:tcp:127.0.0.1:$port" \
  >"$work/server.out" 2>&1 </dev/null &
pids+=($!)
for _ in $(seq 200); do grep -q 'Ready to accept request' "$work/server.out" && break; sleep 0.05; done
grep -q 'Ready to accept request' "$work/server.out" || fail "the unpacked PirvStage did not start: $(cat "$work/server.out")"
state=$(timeout 30 /usr/bin/python3 -c '
import sys, time, tango
d = tango.DeviceProxy("tango://127.0.0.1:%s/lab/pirv/a#dbase=no" % sys.argv[1])
for _ in range(100):
    if d.state() == tango.DevState.ON:
        break
    time.sleep(0.05)
print(d.state(), d.status())' "$port") || fail "the client failed"
[ "$state" = "ON axis A is idle" ] || fail "the unpacked PirvStage says '$state'"
echo "package $(basename "$deb") OK"
