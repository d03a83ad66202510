#!/usr/bin/env bash
# The suite leaves no UUCP lock file behind. Every test runs with TMPDIR set to
# DIR, a directory of this build's own, so the lock of any device a test makes
# there is named LCK.. and DIR's path with each '/' as '_'; other builds' tests,
# running at the same time, lock devices of other names.
#   before: makes DIR, removes such locks an earlier, interrupted run left (their
#           processes are gone) and notes those still held;
#   after:  fails on every such lock that was not there before, and removes it.
# usage: lock_directory.sh before|after DIR
set -euo pipefail

mode=$1
dir=$2
locks=/var/lock
prefix="LCK..${dir//\//_}_"
record=$dir/.locks-before

ours() {
  local file
  for file in "$locks/$prefix"*; do
    [ -e "$file" ] && basename "$file"
  done
  return 0
}

holder() { tr -d ' \n' <"$locks/$1" 2>/dev/null || true; }

case $mode in
before)
  mkdir -p "$dir"
  for name in $(ours); do
    pid=$(holder "$name")
    if ! [[ $pid =~ ^[0-9]+$ ]] || [ ! -d "/proc/$pid" ]; then
      echo "removed $locks/$name, left by an earlier run"
      rm -f "$locks/$name"
    fi
  done
  ours >"$record"
  ;;
after)
  left=()
  for name in $(ours); do
    grep -qxF "$name" "$record" 2>/dev/null || left+=("$name")
  done
  for name in "${left[@]}"; do
    echo "left behind: $locks/$name (PID $(holder "$name"))"
    rm -f "$locks/$name"
  done
  rm -f "$record"
  [ "${#left[@]}" -eq 0 ]
  ;;
*)
  echo "usage: $0 before|after DIR" >&2
  exit 2
  ;;
esac
