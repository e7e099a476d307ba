#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian 12 packages that building and testing KESTA need,
# only those that are missing (so a machine that has them needs no network).
# With --bench, also the peers the benchmarks compare against (make bench);
# nothing else needs them.
set -euo pipefail
bench=0
for arg in "$@"; do
  case "$arg" in
  --bench) bench=1 ;;
  *)
    echo "install-deps.sh: unknown option $arg (usage: install-deps.sh [--bench])" >&2
    exit 2
    ;;
  esac
done
packages=(
  build-essential cmake pkg-config
  qt6-base-dev libqt6printsupport6 libcups2-dev
  # a PDF of a scanned form drawn under the fields
  libpoppler-qt6-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  cups cups-client cups-bsd poppler-utils
  fonts-wqy-microhei
  clang libclang-rt-14-dev clang-format
  nlohmann-json3-dev
  # the manual pages: made with pandoc, checked with groff
  pandoc groff-base
  # the preview on a real X server, and Qt's own texts in Chinese
  xvfb xdotool x11-apps x11-utils qt6-translations-l10n
  # localedef and its sources, for the test of a "," decimal point
  locales
  # memory read after it was freed inside Qt, which the sanitizers do not see
  valgrind
  # the Debian packages (make package) and the API reference (make docs)
  dpkg-dev file lintian doxygen
  # database bodies: SQLite and PostgreSQL's client, the server the tests
  # start, and sqlite3, which makes the ledger example's book
  libsqlite3-dev libpq-dev postgresql sqlite3
  # the Python module's tests (pytest on the system's python3)
  python3 python3-pytest
  # the print service (kesta serve): HTTP on Boost.Beast, token hashes on OpenSSL
  libboost-dev libssl-dev
)
if ((bench)); then
  # the peers of bench/compare.sh, and the clock it reads them with
  packages+=(time gnucobol3 groff enscript paps ghostscript)
fi
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root, or install them with apt-get)" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
