#!/usr/bin/env bash
# Installs what the project needs, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
jobs=$(nproc)
ctest --test-dir build --output-on-failure --timeout 120 -j "$jobs"
