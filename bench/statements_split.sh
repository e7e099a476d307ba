#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# One statement per customer: examples/statements over STATEMENTS customers
# (default 100,000) of ROWS_EACH rows (default 10: a 1,000,000-row CSV), split
# by `kesta run --split` to text files and to PDFs with -j 1, 2, 4, 8 and
# every core: documents/s, the speed-up over -j 1 and that speed-up per
# thread.  The documents of every -j are compared with those of -j 1, byte
# for byte.  FORMATS (default "text pdf") and JOBS pick what runs.  Beside
# them, the script a user wrote before --split: the CSV cut per customer by
# Python and `kesta run` once each, over the first BY_HAND customers
# (default 1,000; 0 for none), its documents/s.
#   bench/statements_split.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-build}")
statements=${STATEMENTS:-100000}
rows_each=${ROWS_EACH:-10}
cores=$(nproc)
jobs=${JOBS:-"1 2 4 8 $cores"}
formats=${FORMATS:-"text pdf"}
tool=$build/tools/kesta
fmt=$here/../examples/statements/statements.fmt
. "$here/scratch.sh"
bench_scratch statements
export QT_QPA_PLATFORM=offscreen

python3 - "$statements" "$rows_each" "$work/statements.csv" <<'EOF_PY'
import sys
customers, each, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
memos = ["货款", "运费", "服务费", "退货", "利息"]
with open(path, "w", encoding="utf-8") as f:
    f.write("客户,期初,日期,摘要,金额\n")
    for c in range(customers):
        for r in range(each):
            f.write("客户%06d,%d.00,2026-12-%02d,%s,%d.%02d\n" % (
                c, c * 37 % 5000, r % 28 + 1, memos[(c + r) % 5],
                (c * 131 + r * 17) % 3000 - 500, (c + r) % 100))
EOF_PY
cp "$here/../examples/statements/statements.json" "$work/"  # names statements.csv beside it

printf '%-22s %9s %9s %8s %10s %8s %9s %8s\n' "statements" documents rows "-j" seconds docs/s speed-up "per core"
for format in $formats; do
  one=""
  for j in $jobs; do
    out=$work/$format-$j
    mkdir -p "$out"
    case $format in
    text) target=(-o "$out/{客户}.txt") ;;
    pdf) target=(--pdf "$out/{客户}.pdf") ;;
    esac
    start=$EPOCHREALTIME
    "$tool" run "$fmt" "$work/statements.json" --split -j "$j" -q "${target[@]}"
    end=$EPOCHREALTIME
    seconds=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')
    [ -n "$one" ] || { one=$seconds; first=$out; }
    if [ "$out" != "$first" ]; then
      diff -rq "$first" "$out" >/dev/null ||
        { echo "statements_split.sh: -j $j made other $format documents than -j 1" >&2; exit 1; }
      bench_discard "$out"
    fi
    awk -v f="$format" -v d="$statements" -v r="$((statements * rows_each))" -v j="$j" \
      -v s="$seconds" -v o="$one" 'BEGIN {
        printf "%-22s %9d %9d %8d %10.2f %8.0f %8.2fx %8.2f\n", "kesta run --split, " f, d, r, j,
               s, d / s, o / s, o / s / j }'
  done
  bench_discard "$first"
done

by_hand=${BY_HAND:-1000}
[ "$by_hand" -gt "$statements" ] && by_hand=$statements
if [ "$by_hand" -gt 0 ]; then
  mkdir -p "$work/by-hand"
  start=$EPOCHREALTIME
  python3 - "$tool" "$fmt" "$work/statements.json" "$work/statements.csv" "$work/by-hand" \
    "$by_hand" <<'EOF_PY'
import csv, itertools, json, os, subprocess, sys
tool, fmt, report, rows, out, limit = sys.argv[1:6] + [int(sys.argv[6])]
frame = json.load(open(report, encoding="utf-8"))
with open(rows, newline="", encoding="utf-8") as f:
    reader = csv.reader(f)
    header = next(reader)
    groups = itertools.groupby(reader, key=lambda r: r[0])
    for customer, group in itertools.islice(groups, limit):
        body = os.path.join(out, customer + ".csv")
        with open(body, "w", newline="", encoding="utf-8") as b:
            w = csv.writer(b)
            w.writerow(header)
            w.writerows(group)
        job = dict(frame, body={"csv": body, "section": frame["body"]["section"]})
        job.pop("group_by", None)
        for k in ("group_header", "group_footer", "new_page"):
            job.pop(k, None)
        path = os.path.join(out, customer + ".json")
        with open(path, "w", encoding="utf-8") as j:
            json.dump(job, j, ensure_ascii=False)
        subprocess.run([tool, "run", fmt, path, "-q", "-o", os.path.join(out, customer + ".txt")],
                       check=True)
EOF_PY
  end=$EPOCHREALTIME
  awk -v d="$by_hand" -v r="$((by_hand * rows_each))" -v s="$start" -v e="$end" 'BEGIN {
    printf "%-22s %9d %9d %8s %10.2f %8.0f\n", "split by hand + run", d, r, "1", e - s, d / (e - s) }'
fi
