#!/usr/bin/env bash
# Runs the hook-call benchmarks plainly and with the hook library preloaded, and prints what the
# library adds per call: bench/preload/hook_overhead.sh [build-dir] [extra benchmark options...]
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=${1:-build}
shift || true
bench="$dir/bench/taplin_bench"
lib="$(realpath "$dir/capture_hook/libTaplinV3.so")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
opts=(--benchmark_format=json --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@")
"$bench" "${opts[@]}" >"$tmp/plain.json"
LD_PRELOAD="$lib" "$bench" "${opts[@]}" >"$tmp/hooked.json"
python3 - "$tmp/plain.json" "$tmp/hooked.json" <<'PY'
import json, sys
def medians(path):
    return {b["run_name"]: b["real_time"] for b in json.load(open(path))["benchmarks"]
            if b.get("aggregate_name") == "median"}
plain, hooked = medians(sys.argv[1]), medians(sys.argv[2])
print(f"{'benchmark':28} {'plain ns':>10} {'hooked ns':>10} {'delta ns':>9} {'ratio':>6}")
for name, p in plain.items():
    h = hooked[name]
    print(f"{name:28} {p:10.1f} {h:10.1f} {h - p:9.1f} {h / p:6.3f}")
PY
