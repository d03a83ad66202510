#!/usr/bin/env bash
# Runs the suite of a build directory and shows what matters: each failure with
# its output, then the summary. ctest keeps the whole run in
# BUILD/Testing/Temporary/LastTest.log.
# Usage: run-tests.sh BUILD_DIR [CTEST OPTIONS...]
set -euo pipefail
build=$1
shift
cd "$build"
# The lines of tests that start and pass are left out; the status is ctest's.
ctest --output-on-failure "$@" 2>&1 |
  LC_ALL=C awk '/^Test project / { next }
                /^ *Start +[0-9]+: / { next }
                /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$/ { next }
                { print; fflush() }'
