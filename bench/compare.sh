#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Side by side, on this machine, in one go: KESTA's inventory report against
# the peers of ../shared/peers (or $KESTA_PEERS), at 100,000 and 1,000,000
# detail lines in file mode and at 728 pages to PDF; then the cash ledger to
# PDF against groff and paps (bench/ledger_pdf.sh), the CSV ledger by `kesta run`, the
# C++ client and two Python scripts, one document per customer at -j 1 to every
# core (bench/split_parallel.sh), and the inner benchmarks; at the end the four
# goals beside their ratios.  Wall-clock medians of $RUNS runs (default 3) and peak
# resident memory from /usr/bin/time.  Peers whose tools are missing are
# left out of the table.
#
#   bench/compare.sh BUILD_DIR       (make bench builds BUILD_DIR first)
set -euo pipefail

build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
peers=${KESTA_PEERS:-$here/../../shared/peers}
[ -d "$peers" ] || peers=/work/shared/peers
runs=${RUNS:-3}
sizes=${SIZES:-"100000 1000000"}
pdf_details=${PDF_DETAILS:-40000}   # 728 pages
kesta=$build/bench/kesta_report
inner=$build/bench/kesta_inner_bench
[ -x "$kesta" ] || { echo "compare.sh: $kesta is missing (configure with -DKESTA_BUILD_BENCH=ON)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "compare.sh: /usr/bin/time is missing (package time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kesta-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen LC_ALL=C
# What the benchmarks discard is removed at the end (bench/scratch.sh).
mkdir "$work/trash"
export KESTA_BENCH_TRASH=$work/trash
# The goals of the run, one "goal|measured|ratio|target" line each, printed
# side by side at the end.
goals=$work/goals
: > "$goals"

gcc -O2 -o "$work/c_report" "$peers/c_report.c"
have_cobol=0
if command -v cobc > /dev/null && (cd "$work" && cobc -x -O2 -o cobol_rw "$peers/cobol_rw.cob") 2> /dev/null; then
    have_cobol=1
fi
python=/usr/bin/python3
[ -x "$python" ] || python=$(command -v python3 || true)

# median_run NAME CMD...: runs CMD $runs times; sets seconds and kbytes
# (median wall clock, the peak resident set of that run).
median_run() {
    local i start end results=()
    for ((i = 0; i < runs; i++)); do
        start=$EPOCHREALTIME
        /usr/bin/time -f "%M" -o "$work/time" "$@" > /dev/null 2> "$work/stderr" ||
            { echo "compare.sh: failed: $*" >&2; cat "$work/stderr" >&2; return 1; }
        end=$EPOCHREALTIME
        results+=("$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }') $(cat "$work/time")")
    done
    read -r seconds kbytes < <(printf '%s\n' "${results[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
}

printf '%-34s %9s %8s %12s %8s %7s\n' "file mode" details seconds lines/s "peak MB" "ratio"
for n in $sizes; do
    lines=$(((n + 54) / 55 * 66))
    declare -A secs=()
    rows=()
    run() {
        local name=$1; shift
        median_run "$@" || return 0
        secs[$name]=$seconds
        rows+=("$name|$seconds|$kbytes")
    }
    run "c_report printf (stdio C)" "$work/c_report" "$n" "$work/out" printf
    run "c_report fast (lower bound)" "$work/c_report" "$n" "$work/out" fast
    run "KESTA" "$kesta" "$n" "$work/out"
    ((have_cobol)) && run "GnuCOBOL Report Writer" "$work/cobol_rw" "$n" "$work/out"
    [ -n "$python" ] && run "Python" "$python" "$peers/py_report.py" "$n" "$work/out"
    if command -v pr > /dev/null; then
        "$work/c_report" "$n" "$work/details" details
        run "pr -l 66" sh -c "pr -l 66 '$work/details' > '$work/out'"
    fi
    base=${secs["c_report printf (stdio C)"]}
    [ -n "${secs[KESTA]:-}" ] && [ -n "$base" ] &&
        awk -v k="${secs[KESTA]}" -v b="$base" -v n="$n" 'BEGIN { if (b > 0)
            printf "file mode, %d details, KESTA vs stdio C|%.3f vs %.3f s|%.2fx|at most 0.8x, toward 0.5x\n", n, k, b, k / b }' >> "$goals"
    for row in "${rows[@]}"; do
        IFS='|' read -r name s kb <<< "$row"
        awk -v name="$name" -v n="$n" -v s="$s" -v kb="$kb" -v l="$lines" -v b="$base" 'BEGIN {
            printf "%-34s %9d %8.3f %12.0f %8.1f %6.2fx\n", name, n, s, (s > 0 ? l / s : 0), kb / 1024, (b > 0 ? s / b : 0) }'
    done
    unset secs
done
echo "(lines/s counts every line of the pages; ratio: time over the stdio C paginator's)"

echo
"$work/c_report" "$pdf_details" "$work/text" printf
pages=$((($(wc -l < "$work/text") + 65) / 66))
printf '%-34s %9s %8s %12s %8s\n' "pages to PDF" pages seconds pages/s "peak MB"
pdf_row() {
    local name=$1; shift
    median_run "$@" || return 0
    awk -v name="$name" -v p="$pages" -v s="$seconds" -v kb="$kbytes" 'BEGIN {
        printf "%-34s %9d %8.3f %12.0f %8.1f\n", name, p, s, (s > 0 ? p / s : 0), kb / 1024 }'
}
pdf_row "KESTA spool mode, pdf: printer" "$kesta" "$pdf_details" "$work/k.pdf" pdf
if command -v groff > /dev/null && groff -Tpdf -v > /dev/null 2>&1; then
    { printf '.nf\n.ps 8\n.vs 10p\n.pl 660p\n'; cat "$work/text"; } > "$work/text.roff"
    pdf_row "groff -Tpdf" sh -c "groff -Tpdf '$work/text.roff' > '$work/g.pdf'"
fi
if command -v enscript > /dev/null && command -v ps2pdf > /dev/null; then
    pdf_row "enscript -l | ps2pdf" sh -c "enscript -q -B -l -p - '$work/text' | ps2pdf - '$work/e.pdf'"
fi
if command -v paps > /dev/null; then
    pdf_row "paps (PostScript)" sh -c "paps '$work/text' > '$work/p.ps'"
fi

echo
"$here/ledger_pdf.sh" "$build" | tee "$work/ledger_pdf.txt"
# Goal 1: the 6,250-page ledger (200,000 rows) to PDF against the 1,050
# pages/s of Qt's engine before KESTA's writer; the largest size run when
# that one is not.
awk '$1 == "KESTA" && $3 == "run" && $4 == "--pdf" { rows = $5; rate = $8; if (rows == 200000) { best = rate; at = rows } else if (!at) { last = rate; lastRows = rows } }
    END { if (!at) { best = last; at = lastRows } if (best > 0)
        printf "PDF, ledger of %d rows, pages/s vs 1,050|%.0f vs 1050 pages/s|%.2fx|3x\n", at, best, best / 1050 }' \
    "$work/ledger_pdf.txt" >> "$goals"

# The cash ledger of examples/ledger from a CSV of $LEDGER_CSV_ROWS rows (default
# 1,000,000): `kesta run`, the same report as a C++ client of the library
# (bench/ledger_client.cpp) and written by hand in Python
# (bench/ledger_report.py), run in turns, so that a busy moment of the machine
# falls on all three alike; the medians, and the ratios to kesta's.
ledger_rows=${LEDGER_CSV_ROWS:-1000000}
tool=$build/tools/kesta
client=$build/bench/kesta_ledger_client
if [ -x "$tool" ] && [ -x "$client" ] && [ -n "$python" ]; then
    "$python" - "$ledger_rows" "$work/ledger.csv" << 'EOF_PY'
import sys
memos = ["收到货款", "支付房租", "购买办公用品", "报销差旅费", "\"调整, 含逗号\"", "银行利息", "支付工资"]
with open(sys.argv[2], "w", encoding="utf-8", newline="") as f:
    f.write("日期,凭证,摘要,借方,贷方\n")
    for i in range(1, int(sys.argv[1]) + 1):
        debit = "%.2f" % ((i * 12345) % 1000000 / 100) if i % 3 else "0.00"
        credit = "0.00" if i % 3 else "%.2f" % ((i * 777) % 100000 / 100)
        f.write("2026-%02d-%02d,记%06d,%s,%s,%s\n" % (i % 12 + 1, i % 28 + 1, i, memos[i % 7], debit, credit))
EOF_PY
    cp "$here/../examples/ledger/ledger.json" "$work/ledger.json"  # names ledger.csv beside it
    declare -A times=() peaks=()
    for ((i = 0; i < runs; i++)); do
        for name in kesta client python python_fast; do
            case $name in
            kesta) cmd=("$tool" run "$here/../examples/ledger/ledger.fmt" "$work/ledger.json" -q -o "$work/k.txt") ;;
            client) cmd=("$client" "$here/../examples/ledger/ledger.fmt" "$work/ledger.csv" "$work/c.txt") ;;
            python) cmd=("$python" "$here/ledger_report.py" "$work/ledger.csv" "$work/p.txt") ;;
            python_fast) cmd=("$python" "$here/ledger_report_fast.py" "$work/ledger.csv" "$work/f.txt") ;;
            esac
            runs_saved=$runs
            runs=1
            median_run "${cmd[@]}" || { runs=$runs_saved; continue; }
            runs=$runs_saved
            times[$name]+="$seconds "
            peaks[$name]=$kbytes
        done
    done
    cmp -s "$work/k.txt" "$work/c.txt" && cmp -s "$work/k.txt" "$work/p.txt" &&
        cmp -s "$work/k.txt" "$work/f.txt" || echo "compare.sh: the four ledgers differ" >&2
    median() { tr ' ' '\n' <<< "$1" | grep . | sort -n | sed -n "$(((runs + 1) / 2))p"; }
    k=$(median "${times[kesta]}")
    echo
    printf '%-34s %9s %8s %12s %8s %7s\n' "CSV cash ledger" rows seconds rows/s "peak MB" "ratio"
    for name in kesta client python python_fast; do
        s=$(median "${times[$name]}")
        label=$name
        [ "$name" = kesta ] && label="kesta run (CSV body)"
        [ "$name" = client ] && label="C++ client of the library"
        [ "$name" = python ] && label="Python by hand (csv module)"
        [ "$name" = python_fast ] && label="Python for speed (csv module)"
        awk -v name="$label" -v n="$ledger_rows" -v s="$s" -v kb="${peaks[$name]}" -v b="$k" 'BEGIN {
            printf "%-34s %9d %8.3f %12.0f %8.1f %6.2fx\n", name, n, s, (s > 0 ? n / s : 0), kb / 1024, (b > 0 ? s / b : 0) }'
    done
    echo "(ratio: time over kesta run's; medians of $runs runs taken in turns)"
    f=$(median "${times[python_fast]}")
    awk -v k="$k" -v f="$f" -v n="$ledger_rows" 'BEGIN { if (k > 0)
        printf "kesta run, %d-row CSV ledger, vs fastest Python|%.3f vs %.3f s|%.2fx|3x\n", n, k, f, f / k }' >> "$goals"
fi

# The Python module and the C API (in a block of their own): $LEDGER_CSV_ROWS
# ledger rows from a Python generator through kesta.run against the same
# rows written by hand (bench/python_ledger.py, ledger_report.py's writer),
# and the CSV's rows pushed through the C API (bench/ledger_capi.c) against
# the C++ client; in turns, the medians, the bytes of each pair compared.
capi=$build/bench/kesta_ledger_capi
if [ -x "$capi" ] && [ -x "$client" ] && [ -n "$python" ] && [ -f "$work/ledger.csv" ]; then
    declare -A btimes=() bpeaks=()
    fmt=$here/../examples/ledger/ledger.fmt
    for ((i = 0; i < runs; i++)); do
        for name in py_kesta py_hand capi client; do
            case $name in
            py_kesta) cmd=(env PYTHONPATH="$here/../python" KESTA_LIBRARY="$build/libkesta.so.1"
                           "$python" "$here/python_ledger.py" kesta "$ledger_rows" "$work/pk.txt") ;;
            py_hand) cmd=("$python" "$here/python_ledger.py" hand "$ledger_rows" "$work/ph.txt") ;;
            capi) cmd=("$capi" "$fmt" "$work/ledger.csv" "$work/ca.txt") ;;
            client) cmd=("$client" "$fmt" "$work/ledger.csv" "$work/cc.txt") ;;
            esac
            runs_saved=$runs
            runs=1
            median_run "${cmd[@]}" || { runs=$runs_saved; continue; }
            runs=$runs_saved
            btimes[$name]+="$seconds "
            bpeaks[$name]=$kbytes
        done
    done
    cmp -s "$work/pk.txt" "$work/ph.txt" || echo "compare.sh: kesta.run and the Python by hand differ" >&2
    cmp -s "$work/ca.txt" "$work/cc.txt" || echo "compare.sh: the C API's and the C++ client's ledgers differ" >&2
    bmedian() { tr ' ' '\n' <<< "$1" | grep . | sort -n | sed -n "$(((runs + 1) / 2))p"; }
    echo
    printf '%-34s %9s %8s %12s %8s %7s\n' "ledger from Python and C" rows seconds rows/s "peak MB" "ratio"
    for pair in "py_kesta py_hand" "capi client"; do
        read -r one other <<< "$pair"
        a=$(bmedian "${btimes[$one]:-}") b=$(bmedian "${btimes[$other]:-}")
        [ -n "$a" ] && [ -n "$b" ] || continue
        for name in $one $other; do
            case $name in
            py_kesta) label="kesta.run, Python generator" s=$a ;;
            py_hand) label="Python by hand, same generator" s=$b ;;
            capi) label="C API, rows pushed (kesta_row_text)" s=$a ;;
            client) label="C++ client of the library" s=$b ;;
            esac
            awk -v name="$label" -v n="$ledger_rows" -v s="$s" -v kb="${bpeaks[$name]}" -v b="$b" 'BEGIN {
                printf "%-34s %9d %8.3f %12.0f %8.1f %6.2fx\n", name, n, s, (s > 0 ? n / s : 0), kb / 1024, (b > 0 ? s / b : 0) }'
        done
    done
    echo "(ratio: time over the second of each pair's; goals: kesta.run 3x faster than by hand, i.e. 0.33x;"
    echo " the C API within 1.1x of the C++ client; medians of $runs runs taken in turns)"
fi
# Goal 4: one document per customer at -j 1, 2, 4, 8 and every core
# (bench/split_parallel.sh).
echo
"$here/split_parallel.sh" "$build" | tee "$work/split.txt"
awk '/^--split -j 8 vs -j 1/ { printf "--split, -j 8 vs -j 1|%s vs %s s|%s|6x\n", $7, $9, $11 }' \
    "$work/split.txt" >> "$goals"

if [ -x "$inner" ]; then
    echo
    "$inner" --benchmark_min_time=${MIN_TIME:-0.2} 2> /dev/null | tee "$work/inner.txt"
    # The goals beside their ratios, from the run above: pages/s of the pdf:
    # target's writer against Qt's engine on the same pages (Qt's with the
    # font lookup cached, as both are now), and "%14.2f" against snprintf.
    echo
    awk '
        function rate(line,   i, f) { n = split(line, f, " "); for (i = 1; i <= n; i++) if (f[i] ~ /^items_per_second=/) { sub(/items_per_second=/, "", f[i]); v = f[i] + 0; if (f[i] ~ /k\/s$/) v *= 1000; if (f[i] ~ /M\/s$/) v *= 1e6; return v } return 0 }
        $1 == "BM_RenderPagePdf/0" { qt = rate($0) }
        $1 == "BM_RenderPagePdfOwn/0" { own = rate($0) }
        $1 == "BM_FormatFixed/0" { libc = $2 }
        $1 == "BM_FormatFixed/1" { fast = $2 }
        END {
            if (qt > 0 && own > 0)
                printf "%-46s %8.0f vs %8.0f pages/s %6.2fx (goal: 3x)\n", "PDF page, KESTA writer vs Qt engine", own, qt, own / qt
            if (libc > 0 && fast > 0)
                printf "%-46s %8.1f vs %8.1f ns      %6.2fx (goal: byte-identical, tests)\n", "%14.2f, scaled path vs snprintf", fast, libc, libc / fast
        }' "$work/inner.txt"
fi

# Direct mode: straight to a socket printer, and through a CUPS raw queue of
# a private cupsd (the tests' fixture), in one run.
direct=$build/bench/kesta_direct_bench
if [ -x "$direct" ]; then
    echo
    fixture=$here/../tests/cups/cups-fixture.sh
    if KESTA_CUPS_WATCH_PID=$$ "$fixture" start "$work/cups" > /dev/null 2>&1; then
        CUPS_SERVER=$(head -1 "$work/cups/server") CUPS_SERVERROOT=$work/cups/client \
            "$direct" --benchmark_min_time=${MIN_TIME:-0.2} 2> /dev/null || true
        "$fixture" stop "$work/cups" > /dev/null 2>&1
    else
        "$direct" --benchmark_min_time=${MIN_TIME:-0.2} 2> /dev/null || true
    fi
fi

# Groups and database bodies: one statement per customer split to text and
# PDF at -j 1 to every core (STATEMENTS, default 100,000), and the cash
# ledger from CSV, SQLite, PostgreSQL and Python's sqlite3 by hand.
# GROUPS_BENCH=0 leaves them out.
if [ "${GROUPS_BENCH:-1}" = 1 ]; then
    echo
    "$here/statements_split.sh" "$build" || true
    if command -v sqlite3 > /dev/null && command -v psql > /dev/null; then
        echo
        "$here/ledger_database.sh" "$build" || true
    fi
fi

# kesta serve: 200 clients submitting small invoices to PDF, beside the same
# jobs as `kesta run --pdf` processes (bench/serve_bench.py; SERVE_JOBS jobs,
# 0 to leave it out).
serve_jobs=${SERVE_JOBS:-10000}
if [ "$serve_jobs" != 0 ] && [ -x "$build/tools/kesta" ]; then
    echo
    "$python" "$here/serve_bench.py" "$build" --jobs "$serve_jobs" --clients 200 || true
fi

# The four goals of the run, side by side.
echo
printf '%-52s %-26s %8s  %s\n' goal measured ratio target
while IFS='|' read -r goal measured ratio target; do
    printf '%-52s %-26s %8s  %s\n' "$goal" "$measured" "$ratio" "$target"
done < "$goals"
