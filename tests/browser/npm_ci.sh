#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Installs the browser tests' npm packages, as package-lock.json pins them,
# into DEST; nothing when DEST already holds that lock's install, so a
# machine that ran it once needs no network.
#   npm_ci.sh SOURCE_DIR DEST
set -eu
src=$1
dest=$2
mkdir -p "$dest"
if [ -d "$dest/node_modules" ] && cmp -s "$src/package-lock.json" "$dest/node_modules/.kesta-lock"; then
  echo "npm packages of $dest are those of the lock file"
  exit 0
fi
cp "$src/package.json" "$src/package-lock.json" "$dest/"
cd "$dest"
# Debian's chromium is the browser: puppeteer downloads none.
PUPPETEER_SKIP_DOWNLOAD=1 "${NPM:-npm}" ci --no-audit --no-fund --prefer-offline
cp package-lock.json node_modules/.kesta-lock
