#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Makes ledger.db, the SQLite book of the ledger example, from ledger.csv:
# the same entries, with their amounts as numbers and their month.
#   examples/ledger/make-ledger-db.sh   (needs the sqlite3 command)
set -euo pipefail
cd "$(dirname "$0")"
rm -f ledger.db.new
sqlite3 ledger.db.new <<'SQL'
CREATE TABLE 分录 (日期 TEXT NOT NULL, 凭证 TEXT NOT NULL, 摘要 TEXT, 借方 NUMERIC, 贷方 NUMERIC,
                   月份 TEXT GENERATED ALWAYS AS (substr(日期, 1, 7)) STORED);
CREATE TEMP TABLE csv (日期, 凭证, 摘要, 借方, 贷方);
.import --csv --skip 1 ledger.csv csv
INSERT INTO 分录 (日期, 凭证, 摘要, 借方, 贷方) SELECT 日期, 凭证, 摘要, 借方, 贷方 FROM csv;
CREATE INDEX 分录_月份 ON 分录 (月份, 日期);
VACUUM;
SQL
mv ledger.db.new ledger.db
