# Sourced by scripts/run-updater.sh and scripts/render-pages.sh, from the
# repository's top folder: what both do before they start a Qt program of
# the build tree.

# Installs the dependencies and builds the target $1 with the default preset.
build_default_target() {
  bash scripts/install-deps.sh
  # Let a clone in another folder reuse the compiler cache.
  export CCACHE_BASEDIR="$PWD"
  export CCACHE_NOHASHDIR=1
  cmake --preset default
  cmake --build --preset default --target "$1"
}

# Qt wants a private runtime folder (XDG_RUNTIME_DIR, mode 0700); where the
# session gives none (root under xvfb-run, a bare ssh login) this gives the
# program a fresh one of its own (mktemp -d, named after $1), removed once
# the sourcing shell has ended, or the program that takes its place through
# exec (its exit code and signals are its own): a watcher that no signal of
# the terminal reaches removes the folder after it.
private_runtime_folder() {
  if [ -n "${XDG_RUNTIME_DIR:-}" ]; then return 0; fi
  XDG_RUNTIME_DIR="$(mktemp -d "${TMPDIR:-/tmp}/$1-runtime.XXXXXXXXXX")"
  export XDG_RUNTIME_DIR
  (
    trap '' INT TERM HUP QUIT
    tail --pid=$$ -f /dev/null
    rm -rf -- "$XDG_RUNTIME_DIR"
  ) </dev/null >/dev/null 2>&1 &
}
