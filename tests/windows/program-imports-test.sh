#!/usr/bin/env bash
# A Windows program as its file says: the subsystem it starts in, and DLLs
# that only the system itself provides, so that it runs from a copy alone.
# Usage: program-imports-test.sh OBJDUMP PROGRAM.exe SUBSYSTEM
#   SUBSYSTEM: "Windows GUI" (no console window) or "Windows CUI"
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 OBJDUMP PROGRAM.exe SUBSYSTEM" >&2; exit 2; }
objdump=$1 program=$2 subsystem=$3

headers=$("$objdump" -p "$program")
failed=0
if ! grep -Eq "^Subsystem[[:space:]]+[0-9a-f]+[[:space:]]+\($subsystem\)" <<<"$headers"; then
  echo "FAIL: $program: not a $subsystem program: $(grep '^Subsystem' <<<"$headers")" >&2
  failed=1
fi
# The system's own DLLs (Winsock for a port on the network among them), and the
# C runtime that comes with every Windows.
system_dll='^(kernel32|user32|gdi32|comctl32|ws2_32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+)\.dll$'
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
[ -n "$imports" ] || { echo "FAIL: $program imports nothing: not a program objdump can read" >&2; exit 1; }
while read -r dll; do
  if ! grep -Eiq "$system_dll" <<<"$dll"; then
    echo "FAIL: $program needs $dll, beyond the system DLLs a program of ours may import" >&2
    failed=1
  fi
done <<<"$imports"
echo "$program ($subsystem) imports:" $imports
exit "$failed"
