#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# npm pack of the JavaScript client: the tarball holds the module, its
# declarations and package.json, and the module imports as the package's entry.
#   npm_pack.sh WEB_DIR DEST
set -eu
rm -rf "$2" && mkdir -p "$2/unpacked"
"${NPM:-npm}" pack "$1" --pack-destination "$2" --cache "$2/cache" --offline --silent >/dev/null
tar -xzf "$2"/kesta-*.tgz -C "$2/unpacked"
listed=$(cd "$2/unpacked/package" && ls | tr '\n' ' ')
[ "$listed" = "kesta.d.ts kesta.js package.json " ] || { echo "the package holds: $listed" >&2; exit 1; }
cd "$2/unpacked" && mkdir -p node_modules && mv package node_modules/kesta
node --input-type=module -e '
import { Kesta, KestaError } from "kesta";
const e = new KestaError("service_not_running", "x");
if (typeof Kesta.connect !== "function" || !e.notRunning || e.notPaired) process.exit(1);
console.log("the packed module imports as \"kesta\"");'
