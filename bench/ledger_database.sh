#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The cash ledger of examples/ledger, LEDGER_DB_ROWS rows (default 1,000,000),
# by `kesta run` from a CSV body, from a SQLite file and from a PostgreSQL
# server (the tests' private one, tests/database/pg-fixture.sh), the same rows
# in each, and by hand in Python from the SQLite file (bench/ledger_report.py
# --sqlite); the four text files must be the same to the byte.  Medians of
# RUNS runs (default 3) of the whole process: seconds, rows/s, peak MB.
#   bench/ledger_database.sh [BUILD_DIR]   (needs sqlite3, psql, /usr/bin/time)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-build}")
rows=${LEDGER_DB_ROWS:-1000000}
runs=${RUNS:-3}
tool=$build/tools/kesta
fmt=$here/../examples/ledger/ledger.fmt
. "$here/scratch.sh"
bench_scratch ledger-db
pg=$work/pg
trap '"$here/../tests/database/pg-fixture.sh" stop "$pg" >/dev/null 2>&1; bench_scratch_end' EXIT

# The rows, made once by SQLite, and exported from it as the CSV body.
sqlite3 "$work/ledger.db" <<SQL
CREATE TABLE 分录 (日期 TEXT, 凭证 TEXT, 摘要 TEXT, 借方 TEXT, 贷方 TEXT);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $rows)
INSERT INTO 分录 SELECT printf('2026-%02d-%02d', i % 12 + 1, i % 28 + 1), printf('记%06d', i),
  json_extract('["收到货款","支付房租","购买办公用品","报销差旅费","调整, 含逗号","银行利息","支付工资"]',
               printf('\$[%d]', i % 7)),
  CASE WHEN i % 3 THEN printf('%.2f', (i * 12345) % 1000000 / 100.0) ELSE '0.00' END,
  CASE WHEN i % 3 THEN '0.00' ELSE printf('%.2f', (i * 777) % 100000 / 100.0) END FROM n;
SQL
sqlite3 -csv -header "$work/ledger.db" "SELECT * FROM 分录 ORDER BY rowid" >"$work/ledger.csv"
cp "$here/../examples/ledger/ledger.json" "$work/ledger.json"  # names ledger.csv beside it

KESTA_PG_WATCH_PID=$$ "$here/../tests/database/pg-fixture.sh" start "$pg"
conninfo="$(cat "$pg/conninfo") password=$(cat "$pg/password")"
psql -q "$conninfo" -v ON_ERROR_STOP=1 \
  -c "CREATE TABLE 分录 (n serial, 日期 date, 凭证 text, 摘要 text, 借方 numeric, 贷方 numeric)" \
  -c "\\copy 分录 (日期, 凭证, 摘要, 借方, 贷方) FROM '$work/ledger.csv' WITH (FORMAT csv, HEADER)"

query="SELECT 日期, 凭证, 摘要, 借方, 贷方 FROM 分录"
median_run() {
  local i start end results=()
  for ((i = 0; i < runs; i++)); do
    start=$EPOCHREALTIME
    /usr/bin/time -f "%M" -o "$work/time" "$@" >/dev/null 2>"$work/stderr" ||
      { echo "ledger_database.sh: failed: $*" >&2; cat "$work/stderr" >&2; return 1; }
    end=$EPOCHREALTIME
    results+=("$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }') $(cat "$work/time")")
  done
  read -r seconds kbytes < <(printf '%s\n' "${results[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
}
printf '%-28s %9s %8s %10s %8s\n' "cash ledger" rows seconds rows/s "peak MB"
for source in csv sqlite postgresql python; do
  case $source in
  csv) cmd=("$tool" run "$fmt" "$work/ledger.json" -q -o "$work/csv.txt") ;;
  sqlite) cmd=("$tool" run "$fmt" "$work/ledger.json" -q --sqlite "$work/ledger.db"
    --query "$query ORDER BY rowid" -o "$work/sqlite.txt") ;;
  postgresql) cmd=("$tool" run "$fmt" "$work/ledger.json" -q --postgresql "$conninfo"
    --query "$query ORDER BY n" -o "$work/postgresql.txt") ;;
  python) cmd=(python3 "$here/ledger_report.py" --sqlite "$work/ledger.db" "$query ORDER BY rowid"
    "$work/python.txt") ;;
  esac
  median_run "${cmd[@]}"
  name="kesta run, $source body"
  [ "$source" = python ] && name="Python sqlite3, by hand"
  awk -v name="$name" -v n="$rows" -v s="$seconds" -v kb="$kbytes" \
    'BEGIN { printf "%-28s %9d %8.3f %9.0fk %8.1f\n", name, n, s, n / s / 1000, kb / 1024 }'
done
cmp "$work/csv.txt" "$work/sqlite.txt" && cmp "$work/csv.txt" "$work/postgresql.txt" &&
  cmp "$work/csv.txt" "$work/python.txt" ||
  { echo "ledger_database.sh: the four ledgers differ" >&2; exit 1; }
