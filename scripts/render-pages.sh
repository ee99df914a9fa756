#!/usr/bin/env bash
# Draws every page of the updater's window to PNG files: the real window over
# the real upgrade logic, with simulated keyboards on the device bus, drawn
# offscreen (no display needed) on virtual time, so it takes seconds.
#
# Usage: bash scripts/render-pages.sh [output-folder]   (default: build/pages)
#
# Pages: no-device-connected, keyboard-not-opened, update-available,
# no-update-available, updating, waiting-for-reboot, reconnect-question,
# update-successful, update-failed, no-update-mode, about (the About dialog).
# The renderer is device-updater/tools/render/render_pages.cpp.
set -euo pipefail
out="${1:-}"
if [ -n "$out" ]; then
  case "$out" in /*) ;; *) out="$PWD/$out" ;; esac
fi
cd "$(dirname "$0")/.."
out="${out:-$PWD/build/pages}"

. scripts/lib/program-run.sh
build_default_target dtq7_render_pages
private_runtime_folder dtq7-render

QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software \
  build/default/device-updater/tests/app/dtq7_render_pages "$out"
