#!/usr/bin/env bash
# The Python module's Debian package, from the same CPack run as the programs':
# its control fields, lintian, the base package free of Python, and the
# unpacked module imported by Debian's Python from where the package puts it,
# driving the unpacked stage-sim.
# Usage: python-package-test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
# shellcheck source-path=SCRIPTDIR source=../support/e2e-lib.sh
. "$(dirname "$0")/../support/e2e-lib.sh"
# shellcheck source-path=SCRIPTDIR source=lintian-lib.sh
. "$(dirname "$0")/lintian-lib.sh"
begin_run pirv-pydeb
sim_pid=
children=(sim_pid)
show_on_failure "stage-sim" "$work/sim.out"

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack"; }
arch=$(dpkg --print-architecture)
deb="$work/out/python3-pirvsample_${version}_${arch}.deb"
base="$work/out/pirvsample_${version}_${arch}.deb"
[ -f "$deb" ] || fail "no python3-pirvsample_${version}_${arch}.deb made: $(ls "$work/out")"
[ -f "$base" ] || fail "no pirvsample_${version}_${arch}.deb made beside it"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = python3-pirvsample ] || fail "Package is '$(field Package)'"
[ "$(field Section)" = python ] || fail "Section is '$(field Section)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)'"
depends=$(field Depends)
for needed in "python3 (>= 3.11)" "python3 (<< 3.12)" libc6 libstdc++6 libssl3; do
  [[ "$depends" == *"$needed"* ]] || fail "Depends lacks $needed: '$depends'"
done
# The controller is linked in: the module needs no library of the base package.
[[ "$depends" != *pirvsample* ]] || fail "Depends names the base package: '$depends'"
summary=$(field Description | head -1)
[[ "$summary" == "Python module"* ]] || fail "summary is '$summary'"
long_lines=$(field Description | awk 'length > 80' | head -1)
[ -z "$long_lines" ] || fail "Description line over 80 columns: $long_lines"

# The base package stays free of Python.
[[ "$(dpkg-deb -f "$base" Depends)" != *python* ]] || fail "pirvsample depends on Python: $(dpkg-deb -f "$base" Depends)"
! dpkg-deb -c "$base" | grep -q python || fail "pirvsample holds Python files: $(dpkg-deb -c "$base" | grep python)"
[[ "$(dpkg-deb -f "$base" Description | head -1)" == "operator program"* ]] || fail "pirvsample's summary changed"

lintian_clean "$deb"

root="$work/root"
dpkg-deb -x "$deb" "$root"
dpkg-deb -x "$base" "$root"
site="$root/usr/lib/python3/dist-packages"
for file in __init__.py __init__.pyi py.typed; do
  [ -f "$site/pirvsample/$file" ] || fail "dist-packages/pirvsample/$file missing"
done
ls "$site"/pirvsample/_link.cpython-311-*.so >/dev/null || fail "the C++ half is not in dist-packages/pirvsample"
[ -f "$root/usr/share/doc/python3-pirvsample/copyright" ] || fail "no copyright in usr/share/doc/python3-pirvsample"

link="$work/stage"
start_sim "$root/usr/bin/stage-sim" "$link" --speed 1000000

# Debian's Python with nothing of the build tree: only the unpacked package.
out=$(cd "$work" && env -i PATH=/usr/bin:/bin PYTHONPATH="$site" timeout 60 /usr/bin/python3 -c '
import sys, pirvsample
assert pirvsample.__file__.startswith(sys.argv[1]), pirvsample.__file__
with pirvsample.Stage(sys.argv[2], timeout=10) as stage:
    stage.a.move_to(1500)
    print(pirvsample.__version__, tuple(stage.positions()))
' "$site" "$link") || fail "import pirvsample from the package: $out"
[ "$out" = "$version (1500.0, 0.0)" ] || fail "the packaged module printed '$out'"
echo "package $(basename "$deb") OK"
