#!/usr/bin/env bash
# cmake --install of the Python module puts it where Debian's Python looks for
# that prefix: a user's ~/.local (its user site, found through HOME), another
# prefix given as PYTHONUSERBASE, and, staged with DESTDIR, /usr/local and the
# package's /usr, each a folder on /usr/bin/python3's own search path.
# Usage: python-install-test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
# shellcheck source-path=SCRIPTDIR source=../support/e2e-lib.sh
. "$(dirname "$0")/../support/e2e-lib.sh"
begin_run pirv-pyinstall
show_on_failure "cmake --install" "$work/install.log"

install_module() {
  cmake --install "$build" --component python "$@" >"$work/install.log" 2>&1 || fail "cmake --install $*"
}
# Debian's Python as a fresh login gives it, outside the build tree; prints
# where the module came from and its version.
import_module() {
  (cd "$work" && env -i PATH=/usr/bin:/bin "$@" timeout 60 /usr/bin/python3 -c '
import pirvsample
print(pirvsample.__file__, pirvsample.__version__)')
}

# A user without root: ~/.local, which Python reads as the user site.
home=$work/home
install_module --prefix "$home/.local"
out=$(import_module HOME="$home") || fail "import pirvsample from ~/.local: $out"
[[ "$out" == "$home/.local/lib/python3."*"/site-packages/pirvsample/__init__.py $version" ]] ||
  fail "from ~/.local Python imported '$out'"

# Any other prefix, given to Python as the user base.
prefix=$work/opt
install_module --prefix "$prefix"
grep -q "PYTHONUSERBASE=$prefix" "$work/install.log" || fail "the install does not say how Python finds $prefix"
out=$(import_module HOME="$work/nobody" PYTHONUSERBASE="$prefix") || fail "import pirvsample with PYTHONUSERBASE: $out"
[[ "$out" == "$prefix/lib/python3."*"/site-packages/pirvsample/__init__.py $version" ]] ||
  fail "with PYTHONUSERBASE=$prefix Python imported '$out'"

# The system's prefixes, staged: the folder must be one Python searches, and
# for /usr the one Debian's packages use.
search_path=$(cd "$work" && env -i PATH=/usr/bin:/bin HOME="$work/nobody" /usr/bin/python3 -c 'import sys; print("\n".join(sys.path))')
for system_prefix in /usr/local /usr; do
  stage=$work/stage${system_prefix//\//-}
  DESTDIR=$stage install_module --prefix "$system_prefix"
  found=$(cd "$stage" && find . -name __init__.py -path '*/pirvsample/*')
  folder=${found#.}
  folder=${folder%/pirvsample/__init__.py}
  grep -qxF "$folder" <<<"$search_path" || fail "under $system_prefix the module went to '$folder', not on Python's path: $search_path"
  ls "$stage$folder"/pirvsample/_link.cpython-*.so >/dev/null || fail "the C++ half is not beside $folder/pirvsample/__init__.py"
done
[ "$folder" = /usr/lib/python3/dist-packages ] || fail "under /usr the module went to $folder"
echo "Python module installed where Python looks"
