#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The main job: the kesta command runs the example invoice to a text file
# and a PDF, the ledger to a text file (from its CSV, and from its SQLite
# book), the cheques to a text file, the statements to one PDF a customer, and
# says where they are.
set -euo pipefail
build=${1:-build}
out=$build/demo
kesta=$build/tools/kesta
mkdir -p "$out"
"$kesta" check examples/invoice/invoice.fmt examples/ledger/ledger.fmt
"$kesta" run examples/invoice/invoice.fmt examples/invoice/invoice.json -o "$out/invoice.txt"
"$kesta" run examples/ledger/ledger.fmt examples/ledger/ledger.json -o "$out/ledger.txt"
echo "demo: text file  $(realpath "$out/invoice.txt")"
echo "demo: text file  $(realpath "$out/ledger.txt")"
# The same ledger read from its SQLite book, December's entries alone (the
# header and the footer still from ledger.json).
"$kesta" run -q examples/ledger/ledger.fmt examples/ledger/ledger.json --sqlite examples/ledger/ledger.db \
  --query "select 日期, 凭证, 摘要, 借方, 贷方 from 分录 where 月份 = ? order by 日期, 凭证" \
  --param 2026-12 -o "$out/ledger-december.txt"
echo "demo: text file  $(realpath "$out/ledger-december.txt") (from examples/ledger/ledger.db)"
if "$kesta" run examples/invoice/invoice.fmt examples/invoice/invoice.json --pdf "$out/invoice.pdf"; then
  echo "demo: PDF        $(realpath "$out/invoice.pdf")"
else
  echo "demo: no PDF (see the message above)"
fi
# One statement a customer, and cheques with the date and amount in capitals.
"$kesta" check examples/statements/statements.fmt examples/cheque/cheque.fmt
"$kesta" run examples/cheque/cheque.fmt examples/cheque/cheque.json -o "$out/cheque.txt"
echo "demo: text file  $(realpath "$out/cheque.txt")"
mkdir -p "$out/statements"
if "$kesta" run examples/statements/statements.fmt examples/statements/statements.json --split \
    --pdf "$out/statements/{客户}.pdf" --manifest "$out/statements.jsonl" -q; then
  echo "demo: PDFs       $(realpath "$out/statements")/ (one a customer)"
else
  echo "demo: no statement PDFs (see the message above)"
fi
echo "demo: the text files are GBK; to read one here: iconv -f gbk $out/invoice.txt"
