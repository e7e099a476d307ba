#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# One document per customer, side by side at -j 1, 2, 4, 8 and every core:
# the statements of examples/statements (group sums, the carried-forward
# line, "第 N 页 共 M 页", so each document is counted, then made) with a body
# of $SPLIT_GROUPS customers (default 1000) of $SPLIT_ROWS rows (default 50),
# `kesta run --split -o 'out/{客户}.txt'` into a folder of $TMPDIR, each
# document staged and put in place with its batch (synced together, linked
# into its name, unnamed until then where the file system allows, or renamed;
# one sync of the folder a batch).  Medians of $SPLIT_RUNS runs
# (default 1) of each -j, taken in turns; the last line is the goal's ratio,
# -j 8 against -j 1.
#
#   bench/split_parallel.sh BUILD_DIR
set -euo pipefail

build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
kesta=$(cd "$build" && pwd)/tools/kesta
groups=${SPLIT_GROUPS:-1000}
rows=${SPLIT_ROWS:-50}
runs=${SPLIT_RUNS:-1}
cores=$(nproc)
jobs_list=${SPLIT_JOBS:-"1 2 4 8 $cores"}
[ -x "$kesta" ] || { echo "split_parallel.sh: $kesta is missing" >&2; exit 1; }

. "$here/scratch.sh"
bench_scratch split
export LC_ALL=C.UTF-8

cp "$here/../examples/statements/statements.fmt" "$here/../examples/statements/statements.json" "$work/"
awk -v g="$groups" -v r="$rows" 'BEGIN {
    split("退货 服务费 货款 运费", memo, " ")
    print "客户,期初,日期,摘要,金额"
    for (i = 0; i < g; i++)
        for (j = 0; j < r; j++)
            printf "客户%05d,%.2f,2026-12-%02d,%s,%.2f\n", i, 1000 + i, j % 28 + 1, memo[j % 4 + 1],
                   ((i * 7919 + j * 104729) % 500000) / 100 - 1000
}' > "$work/statements.csv"

declare -A times=()
for ((i = 0; i < runs; i++)); do
    for j in $jobs_list; do
        bench_discard "$work/out" && mkdir "$work/out"
        start=$EPOCHREALTIME
        (cd "$work" && "$kesta" run statements.fmt statements.json --split -o 'out/{客户}.txt' \
            -q -j "$j") || { echo "split_parallel.sh: -j $j failed" >&2; exit 1; }
        end=$EPOCHREALTIME
        made=$(find "$work/out" -name '*.txt' | wc -l)
        [ "$made" -eq "$groups" ] || { echo "split_parallel.sh: -j $j made $made of $groups" >&2; exit 1; }
        times[$j]+="$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }') "
    done
done
median() { tr ' ' '\n' <<< "$1" | grep . | sort -n | sed -n "$(((runs + 1) / 2))p"; }
one=$(median "${times[1]:-0}")
printf '%-34s %9s %8s %12s %8s\n' "--split, $groups documents" "-j" seconds "documents/s" "speedup"
for j in $jobs_list; do
    s=$(median "${times[$j]}")
    awk -v j="$j" -v s="$s" -v g="$groups" -v b="$one" -v c="$cores" 'BEGIN {
        printf "%-34s %9s %8.3f %12.0f %7.2fx\n", "kesta run --split -o (text)", j (j == c ? " (all)" : ""), s,
               (s > 0 ? g / s : 0), (s > 0 ? b / s : 0) }'
done
eight=$(median "${times[8]:-0}")
awk -v a="$one" -v b="$eight" 'BEGIN {
    printf "%-46s %8.2f vs %8.2f s       %6.2fx (goal: 6x)\n", "--split -j 8 vs -j 1", b, a, (b > 0 ? a / b : 0) }'
