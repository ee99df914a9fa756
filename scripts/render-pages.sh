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

bash scripts/install-deps.sh
# Let a clone in another folder reuse the compiler cache.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
cmake --preset default
cmake --build --preset default --target dtq7_render_pages

# Qt wants a private runtime folder (XDG_RUNTIME_DIR, mode 0700); where the
# session gives none (root under xvfb-run, a bare ssh login) the renderer
# gets a fresh one, removed when it has ended.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR="$(mktemp -d "${TMPDIR:-/tmp}/dtq7-render-runtime.XXXXXXXXXX")"
  export XDG_RUNTIME_DIR
  trap 'rm -rf -- "$XDG_RUNTIME_DIR"' EXIT
fi

QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software \
  build/default/device-updater/tests/app/dtq7_render_pages "$out"
