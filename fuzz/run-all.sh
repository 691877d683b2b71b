#!/usr/bin/env bash
# Runs every fuzz target for a short time on its seed corpus, side by side on all cores:
# fuzz/run-all.sh BUILD_DIR SECONDS_PER_TARGET [JOBS]
# A failing input is left in fuzz/crashes/; keep it under fuzz/regressions/<target>/ once fixed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-fuzz}
secs=${2:-20}
jobs=${3:-$(nproc)}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

run_one() {
  local exe=$1 name work status=0
  name=$(basename "$exe")
  work=$(mktemp -d)
  [ -d "$here/corpus/$name" ] && cp -r "$here/corpus/$name"/. "$work"/ 2>/dev/null || true
  mkdir -p "$here/crashes"
  "$exe" -max_total_time="$secs" -max_len=65536 -rss_limit_mb=2048 -print_final_stats=0 \
    -artifact_prefix="$here/crashes/$name-" "$work" >"$logs/$name.log" 2>&1 || status=$?
  rm -rf "$work"
  if [ "$status" -ne 0 ]; then
    touch "$logs/$name.failed"
  fi
}

running=0
for exe in "$build"/fuzz/*_fuzz; do
  [ -x "$exe" ] || continue
  echo "-- $(basename "$exe") ($secs s)"
  run_one "$exe" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

status=0
for failed in "$logs"/*.failed; do
  [ -e "$failed" ] || continue
  name=$(basename "$failed" .failed)
  echo "== $name failed"
  tail -50 "$logs/$name.log"
  status=1
done
exit $status
