#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The cash ledger of examples/ledger with a body of generated rows, to PDF by
# `kesta run --pdf`, against groff and paps on the same report's text (the
# report written by `kesta run -o`, in UTF-8): pages per second and peak
# resident memory of the whole process.  Rows default to 19,200 (600 pages,
# what the page spool held when it was a fixed 2 MiB), 200,000 (6,250 pages)
# and 1,000,000; medians of $LEDGER_RUNS runs (default 1).  The first size
# goes to PNG as well (`kesta run --png`, one image a page).
#
#   bench/ledger_pdf.sh BUILD_DIR
set -euo pipefail

build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
kesta=$build/tools/kesta
rows_list=${LEDGER_ROWS:-"19200 200000 1000000"}
png_rows=${LEDGER_PNG_ROWS:-${rows_list%% *}}
runs=${LEDGER_RUNS:-1}
[ -x "$kesta" ] || { echo "ledger_pdf.sh: $kesta is missing" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "ledger_pdf.sh: /usr/bin/time is missing (package time)" >&2; exit 1; }

. "$here/scratch.sh"
bench_scratch ledger
export QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8

# median_run CMD...: sets seconds and kbytes (median wall clock, the peak
# resident set of that run).
median_run() {
    local i start end results=()
    for ((i = 0; i < runs; i++)); do
        start=$EPOCHREALTIME
        /usr/bin/time -f "%M" -o "$work/time" "$@" > /dev/null 2> "$work/stderr" ||
            { echo "ledger_pdf.sh: failed: $*" >&2; tail -5 "$work/stderr" >&2; return 1; }
        end=$EPOCHREALTIME
        results+=("$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }') $(cat "$work/time")")
    done
    read -r seconds kbytes < <(printf '%s\n' "${results[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
}

printf '%-34s %9s %9s %8s %9s %8s\n' "ledger to PDF" rows pages seconds pages/s "peak MB"
for rows in $rows_list; do
    awk -v n="$rows" 'BEGIN {
        print "日期,凭证,摘要,借方,贷方"
        for (i = 1; i <= n; i++)
            printf "2026-%02d-%02d,记%07d,收到货款,%d.%02d,0.00\n", i % 12 + 1, i % 28 + 1, i, i % 5000, i % 100
    }' > "$work/ledger.csv"
    cp "$here/../examples/ledger/ledger.json" "$work/ledger.json"
    fmt=$here/../examples/ledger/ledger.fmt
    "$kesta" run -q "$fmt" "$work/ledger.json" -o "$work/ledger.txt"
    # A text file holds every page's PAGE_SIZE lines and no page codes; the
    # peers get a form feed (groff a .bp) between the pages.
    lines=$(tr -d '\r' < "$fmt" | sed -n 's/^PAGE_SIZE=//p')
    iconv -f GBK -t UTF-8 "$work/ledger.txt" | tr -d '\r' |
        awk -v l="$lines" 'NR > 1 && (NR - 1) % l == 0 { printf "\f" } { print }' > "$work/text"
    pages=$(($(wc -l < "$work/text") / lines))
    row() {
        local name=$1; shift
        median_run "$@" || return 0
        awk -v name="$name" -v r="$rows" -v p="$pages" -v s="$seconds" -v kb="$kbytes" 'BEGIN {
            printf "%-34s %9d %9d %8.2f %9.0f %8.1f\n", name, r, p, s, (s > 0 ? p / s : 0), kb / 1024 }'
    }
    row "KESTA kesta run --pdf" "$kesta" run -q "$fmt" "$work/ledger.json" --pdf "$work/k.pdf"
    if [ "$rows" = "$png_rows" ]; then
        mkdir -p "$work/png"
        row "KESTA kesta run --png (150 dpi)" "$kesta" run -q "$fmt" "$work/ledger.json" --png "$work/png/p"
        bench_discard "$work/png"
    fi
    if command -v groff > /dev/null; then
        # 40 lines of 10 points a page, as the ledger's.
        { printf '.nf\n.ps 8\n.vs 10p\n.pl 420p\n'; sed 's/\f/\n.bp\n/g; s/^\([.'"'"']\)/\\\&\1/' "$work/text"; } > "$work/text.roff"
        row "groff -k -Tpdf" sh -c "groff -k -Tpdf '$work/text.roff' > '$work/g.pdf' 2> /dev/null"
    fi
    if command -v paps > /dev/null; then
        row "paps (PostScript)" sh -c "paps '$work/text' > '$work/p.ps' 2> /dev/null"
    fi
done
echo "(pages: the report's; peers typeset the same text, its Chinese in their fonts)"
