#!/usr/bin/env bash
# The Windows installer under Wine, in the prefix of the caller (WINEPREFIX): a
# silent install puts exactly the programs, the uninstaller, one Start Menu entry
# and the Add/Remove Programs entry in place; a silent uninstall takes them all
# away again.
# Usage: windows-installer-test.sh INSTALLER PROGRAM.exe...
# PROGRAM.exe: the programs the installer must carry (file names), which are
# in the installer's folder too.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 INSTALLER PROGRAM.exe..." >&2; exit 2; }
installer=$1
shift
programs=("$@")
: "${WINEPREFIX:?the Wine prefix to install into}"

version=$(basename "$installer" | sed -n 's/^PirvSample-\(.*\)-win64\.exe$/\1/p')
[ -n "$version" ] || { echo "not an installer's name: $installer" >&2; exit 2; }
dir="$WINEPREFIX/drive_c/Program Files/PirvSample"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/PirvSample"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\PirvSample'
own_key='HKLM\Software\PirvSample'

# shellcheck source-path=SCRIPTDIR source=../tests/support/e2e-lib.sh
. "$(dirname "$0")/../tests/support/e2e-lib.sh"

# A failure here is counted, not fatal: the uninstall still runs and is checked.
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# One value of a registry key, as reg prints it.
reg_value() {
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v name="$2" '$1 == name { $1 = ""; $2 = ""; sub(/^  /, ""); print }'
}
key_exists() { wine reg query "$1" >/dev/null 2>&1; }

[ ! -e "$dir" ] || { echo "PirvSample is installed in this prefix already" >&2; exit 1; }

echo "== Silent install of $(basename "$installer")"
wine "$installer" /S || fail "the installer ended with status $?"
# The installer is done when it returns; its uninstaller comes last.
wait_for 10 test -e "$dir/Uninstall.exe" || fail "no uninstaller in $dir"

expected=$( { echo Uninstall.exe; for p in "${programs[@]}"; do echo "bin/$p"; done; } | sort)
installed=$(cd "$dir" 2>/dev/null && find . -type f -printf '%P\n' | sort)
[ "$installed" = "$expected" ] || fail "installed files differ: $(diff <(echo "$expected") <(echo "$installed") | grep '^[<>]' | tr '\n' ' ')"

# The installed client runs and says what the one in the build says.
built_help=$(wine "$(dirname "$installer")/pirvctl.exe" --help 2>&1 | tr -d '\r') || true
installed_help=$(wine "C:\\Program Files\\PirvSample\\bin\\pirvctl.exe" --help 2>&1 | tr -d '\r') ||
  fail "the installed pirvctl.exe --help ended with status $?"
[[ "$installed_help" == Usage:* && "$installed_help" == "$built_help" ]] ||
  fail "the installed pirvctl.exe printed: $(head -n 1 <<<"$installed_help")"

[ "$(reg_value "$uninstall_key" DisplayName)" = PirvSample ] || fail "no Add/Remove Programs entry named PirvSample"
[ "$(reg_value "$uninstall_key" DisplayVersion)" = "$version" ] || fail "the Add/Remove Programs entry is not version $version"
[ "$(reg_value "$uninstall_key" UninstallString)" = '"C:\Program Files\PirvSample\Uninstall.exe"' ] ||
  fail "the Add/Remove Programs entry does not name the uninstaller"

# The program's own Start Menu entry and nothing else there; the shortcut's
# icon is the program's, shown from the file it starts.
entries=$(cd "$menu" 2>/dev/null && find . -mindepth 1 -printf '%P\n' | sort)
if [[ " ${programs[*]} " == *" pirvsample.exe "* ]]; then
  [ "$entries" = PirvSample.lnk ] || fail "the Start Menu folder holds: ${entries:-nothing}"
  grep -qa 'pirvsample\.exe' "$menu/PirvSample.lnk" 2>/dev/null || fail "the Start Menu entry does not start pirvsample.exe"
  [ "$(reg_value "$uninstall_key" DisplayIcon)" = 'C:\Program Files\PirvSample\bin\pirvsample.exe' ] ||
    fail "the Add/Remove Programs entry does not show the program's icon"
else
  [ -z "$entries" ] || fail "the Start Menu folder holds: $entries"
fi
[ "$failed" -eq 0 ] && echo "Installed: ${programs[*]}, the uninstaller, its Start Menu and Add/Remove Programs entries"

echo "== Silent uninstall"
# The uninstaller copies itself away and returns at once; the copy does the work.
wine "C:\\Program Files\\PirvSample\\Uninstall.exe" /S || fail "the uninstaller ended with status $?"
wait_for 20 test ! -e "$dir" || fail "left behind in Program Files: $(cd "$dir" && find . -mindepth 1 -printf '%P ')"
wait_for 10 test ! -e "$menu" || fail "the Start Menu folder is still there"
wait_for 10 bash -c "! wine reg query '$uninstall_key' >/dev/null 2>&1" || fail "the Add/Remove Programs entry is still there"
key_exists "$own_key" && fail "the installer's own registry key $own_key is still there"
[ "$failed" -eq 0 ] || exit 1
echo "Uninstalled: nothing of PirvSample left"
