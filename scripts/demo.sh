#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The main job: the kesta command runs the example invoice to a text file
# and a PDF, and the ledger to a text file, and says where they are.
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
if "$kesta" run examples/invoice/invoice.fmt examples/invoice/invoice.json --pdf "$out/invoice.pdf"; then
  echo "demo: PDF        $(realpath "$out/invoice.pdf")"
else
  echo "demo: no PDF (see the message above)"
fi
echo "demo: the text files are GBK; to read one here: iconv -f gbk $out/invoice.txt"
