#!/usr/bin/env bash
# Runs each fuzzer for a bounded time on its corpus (the committed seeds plus
# what earlier runs found, kept under the build directory), prints the figures
# libFuzzer ends with, and copies every input it stopped on into the regression
# cases of the normal build's replay test.
# Usage: fuzz/run.sh BUILD_DIR [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
build=$(cd "${1:?usage: fuzz/run.sh BUILD_DIR [SECONDS]}" && pwd)
seconds=${2:-60}
case "$seconds" in ''|*[!0-9]*) echo "fuzz/run.sh: SECONDS must be a whole number" >&2; exit 2 ;; esac

targets=(controller-replies value-entry pirvctl-args telnet-stream port-url network-pump)
found=0
summary=()
for target in "${targets[@]}"; do
  program="$build/fuzz-$target"
  corpus="$build/fuzz-corpus/$target"
  artifacts="$build/fuzz-artifacts/$target"
  log="$build/fuzz-$target.log"
  mkdir -p "$corpus" "$artifacts"
  echo "== $target: $seconds s"
  # -timeout catches an input that hangs; the scripted clock makes every
  # legitimate input finish in milliseconds.
  status=0
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$program" "$corpus" "$repo/fuzz/corpus/$target" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" >"$log" 2>&1 || status=$?
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true)
  [ -n "$done_line" ] || done_line=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  runs=$(grep -E '^stat::number_of_executed_units:' "$log" | awk '{print $2}' || true)
  cov=$(sed -nE 's/.*cov: ([0-9]+).*/\1/p' <<<"$done_line")
  ft=$(sed -nE 's/.*ft: ([0-9]+).*/\1/p' <<<"$done_line")
  summary+=("$target: ${runs:-?} executions, cov: ${cov:-?} ft: ${ft:-?}, corpus $(ls "$corpus" | wc -l) files, exit $status")
  mkdir -p "$repo/tests/fuzz/cases/$target"
  for artifact in "$artifacts"/*; do
    [ -f "$artifact" ] || continue
    cp "$artifact" "$repo/tests/fuzz/cases/$target/"
    echo "   found: $artifact -> tests/fuzz/cases/$target/$(basename "$artifact")"
    found=$((found + 1))
    rm "$artifact"
  done
  if [ "$status" -ne 0 ]; then
    echo "   libFuzzer stopped with status $status; the end of $log:"
    tail -n 30 "$log" | sed 's/^/   /'
  fi
done
echo
echo "Fuzzing figures:"
printf '  %s\n' "${summary[@]}"
if [ "$found" -gt 0 ]; then
  echo "$found new regression case(s) in tests/fuzz/cases: fix the fault, then commit them." >&2
  exit 1
fi
