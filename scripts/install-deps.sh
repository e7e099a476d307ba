#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing KESTA need,
# only those that are missing (so a machine that has them needs no network).
set -euo pipefail
packages=(
  build-essential cmake pkg-config
  qt6-base-dev libqt6printsupport6 libcups2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  cups cups-client cups-bsd poppler-utils
  fonts-wqy-microhei
  clang libclang-rt-14-dev clang-format
  nlohmann-json3-dev
  # the manual pages: made with pandoc, checked with groff
  pandoc groff-base
  # the peers of bench/compare.sh, and the clock it reads them with
  time gnucobol3 groff enscript paps ghostscript
)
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
