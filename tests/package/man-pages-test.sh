#!/usr/bin/env bash
# The manual pages render without a warning, and none has fallen behind its
# program: every option and command that --help names is in its page.
# Usage: man-pages-test.sh MAN_DIR PIRVCTL STAGE_SIM
set -euo pipefail
man_dir=$1
pirvctl=$2
stage_sim=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

render() { groff -man -Tascii -P-c -P-b -P-u "$man_dir/$1.1"; }
for page in pirvsample pirvctl stage-sim; do
  warnings=$(groff -man -Tascii -ww -z "$man_dir/$page.1" 2>&1)
  [ -z "$warnings" ] || fail "$page.1: $warnings"
  text=$(render "$page")
  for needed in "PIRVSAMPLE_COM1" "dialout" "EXIT STATUS"; do
    [[ "$text" == *"$needed"* ]] || fail "$page.1 does not mention $needed"
  done
done
for page in pirvsample pirvctl; do
  [[ "$(render "$page" | tr -s ' \n' '  ')" == *"COM1 is /dev/ttyS0"* ]] || fail "$page.1 does not say COM1 is /dev/ttyS0"
done

# Options of stage-sim: each one --help lists is a term of the page's OPTIONS.
sim_text=$(render stage-sim)
sim_options=$(sed -n '/^OPTIONS/,/^[A-Z]/p' <<<"$sim_text" | grep -E '^ {7}-')
"$stage_sim" --help | grep -E '^  +-' | sed -E 's/^ +//; s/  .*//' | grep -oE -- '(^|, )--?[a-z][a-z-]*' |
  sed 's/^, //' | sort -u |
  while read -r option; do
    grep -qE -- "(^ +|, )$option( |,|$)" <<<"$sim_options" || { echo "FAIL: stage-sim.1 OPTIONS lacks $option" >&2; exit 1; }
  done
# Fault kinds and signals.
for word in short long late missing nul garbage stray SIGUSR1 SIGINT SIGTERM; do
  grep -qw -- "$word" <<<"$sim_text" || fail "stage-sim.1 lacks $word"
done

# Commands of pirvctl: the first word of each line under "Commands:".
ctl_text=$(render pirvctl)
"$pirvctl" --help | sed -n '/^Commands:/,/^$/p' | sed -n 's/^  \([^ ]*\).*/\1/p' |
  while read -r command; do
    grep -qF -- "$command" <<<"$ctl_text" || { echo "FAIL: pirvctl.1 lacks $command" >&2; exit 1; }
  done
# The exit codes, each at the start of its own paragraph.
for code in 0 1 2 3; do
  sed -n '/^EXIT STATUS/,/^[A-Z]/p' <<<"$ctl_text" | grep -qE "^ +$code( |$)" || fail "pirvctl.1 lacks exit status $code"
done
echo "manual pages OK"
