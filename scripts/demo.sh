#!/usr/bin/env bash
# The main job: run the example report and say where its output is.
set -euo pipefail
build=${1:-build}
out=$build/demo
mkdir -p "$out"
"$build/examples/kesta_hello" examples/hello/stock.fmt "$out/stock.txt"
echo "demo: $(realpath "$out/stock.txt")"
