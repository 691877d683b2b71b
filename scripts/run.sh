#!/usr/bin/env bash
# Installs what the project needs, builds, and runs the main program: scripts/run.sh [program arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
program=build/standalone/OmbrixStdV3
if [ ! -x "$program" ]; then
  echo "The program was not built (is OMBRIX_GUI off?)." >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ] && [ $# -eq 0 ]; then
  echo "No display here (DISPLAY and WAYLAND_DISPLAY are not set), so the window cannot open." >&2
  echo "Console mode captures a program without a window and writes what it sent to a file:" >&2
  echo "  $program /p\"curl -s https://example.org/\" /d/tmp/capture.xml /fFull" >&2
  exit 2
fi
exec "$program" "$@"
