#!/usr/bin/env bash
# cmake --install into a fresh prefix: the three programs, a desktop entry that
# desktop-file-validate accepts and that names an installed program and icon,
# the icon at 16 and 32 pixels, and a readable manual page for each program.
# Usage: install-test.sh BUILD_DIR WITH_DIALOG
set -euo pipefail
build=$1
with_dialog=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/pirv-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log" >&2; rm -f "$prefix.log"; fail "cmake --install"; }
rm -f "$prefix.log"

programs=(pirvctl stage-sim)
[ "$with_dialog" = 1 ] && programs+=(pirvsample)
for program in "${programs[@]}"; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program missing or not executable"
  page="$prefix/share/man/man1/$program.1.gz"
  [ -f "$page" ] || fail "share/man/man1/$program.1.gz missing"
  # The page's NAME line is what whatis and apropos index.
  name_line=$(zcat "$page" | groff -man -Tascii -P-c -P-b -P-u 2>/dev/null | sed -n '/^NAME/{n;p;q}')
  case "$name_line" in *"$program - "*) ;; *) fail "$program.1: NAME line is '$name_line'" ;; esac
done

if [ "$with_dialog" = 1 ]; then
  desktop="$prefix/share/applications/pirvsample.desktop"
  [ -f "$desktop" ] || fail "share/applications/pirvsample.desktop missing"
  desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the desktop entry"
  exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  [ -x "$prefix/bin/$exec_program" ] || fail "Exec=$exec_program is not an installed program"
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  for size in 16 32; do
    png="$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png"
    [ -f "$png" ] || fail "icon $icon missing at ${size}x${size}"
    got=$(identify -format '%m %wx%h' "$png" 2>/dev/null) || fail "$png is not an image"
    [ "$got" = "PNG ${size}x${size}" ] || fail "$png is '$got', not a PNG of ${size}x${size}"
  done
fi

# Nothing but the programs' own files: no tests, benchmarks or libraries.
unexpected=$(cd "$prefix" && find . -type f | grep -Ev '^\./(bin/(pirvsample|pirvctl|stage-sim)|share/man/man1/(pirvsample|pirvctl|stage-sim)\.1\.gz|share/applications/pirvsample\.desktop|share/icons/hicolor/(16x16|32x32)/apps/pirvsample\.png|share/doc/pirvsample/(copyright|changelog\.gz)|lib/python3[.0-9]*/(site|dist)-packages/pirvsample/(__init__\.pyi?|py\.typed|_link\.cpython-[^/]*\.so)|share/doc/python3-pirvsample/(copyright|changelog\.gz))$' || true)
# The Tango device server goes where Debian puts Tango servers.
unexpected=$(grep -Ev '^\./(lib/tango/PirvStage|share/man/man1/PirvStage\.1\.gz|share/doc/pirvsample-tango/(copyright|changelog\.gz))$' <<<"$unexpected" || true)
[ -z "$unexpected" ] || fail "unexpected files installed: $unexpected"
echo "installed tree OK"
