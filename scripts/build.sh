#!/usr/bin/env bash
# Configures and builds into a build folder: scripts/build.sh [build-dir] [extra cmake options...]
# OMBRIX_JOBS=N limits the build to N parallel jobs (default: all cores); OMBRIX_TARGETS="a b" builds
# only those targets (default: all).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Paths relative to the checkout, so every clone on this machine shares the cache.
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi
cmake -S . -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
# shellcheck disable=SC2086  # OMBRIX_TARGETS is a list of target names
ninja -C "$dir" ${OMBRIX_JOBS:+-j"$OMBRIX_JOBS"} ${OMBRIX_TARGETS:-}
