#!/usr/bin/env bash
# Builds the updater and runs it against a simulated DUCTOR TQ7 keyboard: a
# 61-key keyboard on firmware 2.0.0, put on the platform layer's device bus
# through YQ_SIMULATED_DEVICES, so that the whole update can be watched in the
# window in real time: click UPDATE, and the keyboard reboots into its update
# mode, receives the carried firmware (395,571,200 bytes), reboots and comes
# back on 2.1.3.
#
# Usage: bash scripts/run-updater.sh [Qt options...]
#
# Needs a display (DISPLAY or WAYLAND_DISPLAY); without one, install the
# dependencies first (they bring xvfb-run) and run it under a virtual display:
#   bash scripts/install-deps.sh && xvfb-run -a bash scripts/run-updater.sh
# To plug other devices, set YQ_SIMULATED_DEVICES yourself (README, "Simulated
# DUCTOR TQ7 keyboard"); e.g. a keyboard that fails the download:
#   YQ_SIMULATED_DEVICES="dtq7:keys=61,version=2.0.0,poll=0,error-at-block=2000" bash scripts/run-updater.sh
set -euo pipefail
cd "$(dirname "$0")/.."

# Fail early and plainly rather than after the build with a Qt platform error.
if [ -z "${QT_QPA_PLATFORM:-}" ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run-updater: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); run it on a desktop, or under a virtual display: bash scripts/install-deps.sh && xvfb-run -a bash scripts/run-updater.sh" >&2
  exit 4
fi

. scripts/lib/program-run.sh
build_default_target dtq7_updater
private_runtime_folder dtq7-updater

# The keyboard: 4 KiB blocks written without a busy time of their own, a
# manifestation of 2 s; it leaves the bus half a second after it is told to
# and takes 3 s to come back. The updater adds its own waits: 5 s after the
# detach and 5 s more before it looks for the keyboard in update mode (the
# window goes on answering meanwhile; a close waits for the switch to end),
# 10 s in the manifestation before it looks for the rebooted keyboard, and
# 10 s before it reports. The download starts 11 to 12 s after UPDATE and
# takes a few seconds; "successfully updated" shows 32 to 34 s after UPDATE
# (measured with this keyboard, README "Set-up"; the fixed waits make up most
# of it, so a faster machine hardly changes it).

export YQ_SIMULATED_DEVICES="${YQ_SIMULATED_DEVICES:-dtq7:keys=61,version=2.0.0,new-version=2.1.3,serial=TQ7A00017,poll=0,manifest=2000,detach-delay=500,reenumerate=3000}"
echo "run-updater: YQ_SIMULATED_DEVICES=$YQ_SIMULATED_DEVICES"
exec build/default/device-updater/DTQ7Updater "$@"
