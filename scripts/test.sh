#!/usr/bin/env bash
# One command: install dependencies, check the code style, configure, build and
# run the whole test suite.
# Usage: bash scripts/test.sh [preset]   (preset: default | sanitize | tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
bash scripts/install-deps.sh
bash scripts/check-format.sh
# Let a clone in another folder reuse the compiler cache.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset"
