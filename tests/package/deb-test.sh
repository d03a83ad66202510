#!/usr/bin/env bash
# Builds the Debian package with CPack into a fresh directory, checks its
# control fields and its documents, runs lintian on it, unpacks it into another
# one with dpkg-deb -x and runs the unpacked programs: both print their help,
# and the unpacked pirvctl talks to the unpacked stage-sim over a pseudo-terminal.
# Usage: deb-test.sh BUILD_DIR WITH_DIALOG VERSION
set -euo pipefail
build=$1
with_dialog=$2
version=$3
# shellcheck source-path=SCRIPTDIR source=../support/e2e-lib.sh
. "$(dirname "$0")/../support/e2e-lib.sh"
# shellcheck source-path=SCRIPTDIR source=lintian-lib.sh
. "$(dirname "$0")/lintian-lib.sh"
begin_run pirv-deb
sim_pid=
children=(sim_pid)
show_on_failure "stage-sim" "$work/sim.out"

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack"; }
debs=("$work"/out/pirvsample_*.deb)
[ -f "${debs[0]}" ] || fail "no pirvsample_*.deb made"
deb=${debs[0]}

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = pirvsample ] || fail "Package is '$(field Package)'"
case "$(field Section)" in electronics|science) ;; *) fail "Section is '$(field Section)'" ;; esac
[[ "$(field Maintainer)" == *"<"*"@"*">" ]] || fail "Maintainer is '$(field Maintainer)'"
depends=$(field Depends)
[[ "$depends" == *libc6* ]] || fail "Depends lacks libc6: '$depends'"
# TLS for ?tls URLs.
[[ "$depends" == *libssl3* ]] || fail "Depends lacks libssl3: '$depends'"
if [ "$with_dialog" = 1 ]; then
  [[ "$depends" == *libqt6widgets6* ]] || fail "Depends lacks libqt6widgets6: '$depends'"
fi
# The project's one version: the package's, in its file name and on every manual page.
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the project's is $version"
[[ "$(basename "$deb")" == "pirvsample_${version}_"*.deb ]] || fail "package file is $(basename "$deb")"
long_lines=$(field Description | awk 'length > 80' | head -1)
[ -z "$long_lines" ] || fail "Description line over 80 columns: $long_lines"
# How the packages of the run name each other: the programs suggest the
# faces made beside them, and each face recommends the programs, suggests the
# other faces and depends on none of them.
relation() { dpkg-deb -f "$1" "$2" | tr -d ' ' | tr ',' '\n' | sort; }
faces=$(for other in "$work"/out/*.deb; do [ "$other" = "$deb" ] || dpkg-deb -f "$other" Package; done | sort)
[ "$(relation "$deb" Suggests)" = "$faces" ] || fail "pirvsample suggests '$(field Suggests)', not the faces: $faces"
[ -z "$(field Recommends)" ] || fail "pirvsample recommends '$(field Recommends)'"
for other in "$work"/out/*.deb; do
  [ "$other" != "$deb" ] || continue
  name=$(dpkg-deb -f "$other" Package)
  [ "$(dpkg-deb -f "$other" Recommends)" = pirvsample ] || fail "$name recommends '$(dpkg-deb -f "$other" Recommends)'"
  [ "$(relation "$other" Suggests)" = "$(grep -vx "$name" <<<"$faces" || true)" ] ||
    fail "$name suggests '$(dpkg-deb -f "$other" Suggests)'"
  [[ "$(dpkg-deb -f "$other" Depends)" != *pirvsample* ]] || fail "$name depends on '$(dpkg-deb -f "$other" Depends)'"
done

# Every file below /usr, as a package installs it.
outside=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -Ev '^\./(usr/.*)?$' || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"

# Debian's own checker finds no error in it, and the programs hardened.
lintian_clean "$deb"

root="$work/root"
dpkg-deb -x "$deb" "$root"
# The licence, in Debian's machine-readable copyright format, and the changelog
# of this very version.
doc="$root/usr/share/doc/pirvsample"
head -1 "$doc/copyright" | grep -q '^Format: .*copyright-format/1.0/$' || fail "copyright is not in the machine-readable format"
grep -q '^Copyright: 2026 The PirvSample developers$' "$doc/copyright" || fail "copyright does not name the holder"
grep -q '^License: Expat$' "$doc/copyright" || fail "copyright does not give the MIT (Expat) licence"
[ "$(zcat "$doc/changelog.gz" | head -1)" = "pirvsample ($version) unstable; urgency=medium" ] ||
  fail "changelog.gz begins '$(zcat "$doc/changelog.gz" | head -1)'"
bin="$root/usr/bin"
for page in pirvsample pirvctl stage-sim; do
  title=$(zcat "$root/usr/share/man/man1/$page.1.gz" | head -1)
  [[ "$title" == *" \"PirvSample $version\" "* ]] || fail "$page.1 is titled '$title'"
done
for program in pirvctl stage-sim; do
  out=$("$bin/$program" --help) || fail "$program --help exits $?"
  [[ "$out" == Usage:* ]] || fail "$program --help prints '$out'"
done
[ "$with_dialog" = 0 ] || [ -x "$bin/pirvsample" ] || fail "usr/bin/pirvsample missing"

link="$work/stage"
# A fast axis so the move below settles at once.
start_sim "$bin/stage-sim" "$link" --speed 1000000
[ "$(head -1 "$work/sim.out")" = "$link" ] || fail "stage-sim announced '$(cat "$work/sim.out")'"

ctl() { PIRVSAMPLE_COM1="$link" timeout 60 "$bin/pirvctl" "$@"; }
[ "$(ctl pos)" = "0 0" ] || fail "pirvctl pos did not print '0 0'"
ctl abs A 1500 || fail "pirvctl abs A 1500 exits $?"
[ "$(ctl pos)" = "1500 0" ] || fail "pirvctl pos after the move did not print '1500 0'"

kill -TERM "$sim_pid"
status=0
wait "$sim_pid" || status=$?
sim_pid=
[ "$status" = 0 ] || fail "stage-sim exits $status on SIGTERM"
[ ! -e "$link" ] || fail "stage-sim left its link behind"
echo "package $(basename "$deb") OK"
