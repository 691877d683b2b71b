#!/usr/bin/env bash
# Installs what the project needs, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
jobs=$(nproc)
# A failing test is run once more (its first output stays in the log): the end-to-end runs drive
# whole programs and servers, and a starved machine can stall one of them; a second failure fails the run.
ctest --test-dir build --output-on-failure --timeout 120 --repeat until-pass:2 -j "$jobs"
