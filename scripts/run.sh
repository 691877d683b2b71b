#!/usr/bin/env bash
# Installs what the project needs, builds, and runs the main program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
if [ -x build/standalone/OmbrixStdV3 ]; then
  exec build/standalone/OmbrixStdV3 "$@"
fi
echo "Built the libraries and tests; the program OmbrixStdV3 is not built yet."
