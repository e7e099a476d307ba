#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Runs one libFuzzer target for a bounded time:
#   fuzz-run.sh BINARY SEED_CORPUS DICT WORK_DIR SECONDS MAX_LEN
# New inputs go to WORK_DIR/corpus (the seed corpus in the source tree stays
# as it is); a crash leaves WORK_DIR/crash-* and fails the test.  Minimise it
# with BINARY -minimize_crash=1 -runs=10000 FILE and add the result to the
# seed corpus as a regression input.
set -u
[ $# -eq 6 ] || { echo "usage: $0 BINARY SEED_CORPUS DICT WORK_DIR SECONDS MAX_LEN" >&2; exit 2; }
binary=$1 seeds=$2 dict=$3 work=$4 seconds=$5 max_len=$6
[ -x "$binary" ] || { echo "fuzz-run: $binary was not built" >&2; exit 1; }
mkdir -p "$work/corpus"
"$binary" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -max_len="$max_len" \
  -dict="$dict" -artifact_prefix="$work/" -print_final_stats=1 \
  "$work/corpus" "$seeds" 2>"$work/log"
status=$?
grep -E '^stat::(number_of_executed_units|new_units_added|peak_rss_mb)' "$work/log"
if [ $status -ne 0 ]; then
  tail -n 60 "$work/log"
  ls "$work"/crash-* "$work"/timeout-* "$work"/leak-* "$work"/oom-* 2>/dev/null
fi
exit $status
