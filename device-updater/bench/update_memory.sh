#!/usr/bin/env bash
# The updater's resident memory during a full update against its idle
# memory, in one run of the real program: DTQ7Updater (with the image it
# carries) on a virtual display, a simulated 61-key keyboard that needs the
# update, UPDATE clicked with xdotool.
#
#   bash device-updater/bench/update_memory.sh [path/to/DTQ7Updater]
#
# Prints the idle resident memory (on the update-available page), the peak
# during the update (the peak counter is reset after the idle reading) and
# their difference. Needs Xvfb and xdotool (scripts/install-deps.sh).
set -euo pipefail

program=${1:-build/default/device-updater/DTQ7Updater}
[ -x "$program" ] || { echo "update_memory: no program at $program" >&2; exit 2; }

rss() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }
faults() { awk '{ print $10 + $12 }' "/proc/$1/stat"; }  # minor + major page faults

exec {fd}<> <(:)
Xvfb -displayfd "$fd" -nolisten tcp -screen 0 1024x768x24 >/dev/null 2>&1 &
xvfb=$!
read -r -t 20 -u "$fd" number
export DISPLAY=":$number"
cleanup() { kill "$xvfb" 2>/dev/null || true; [ -n "${app:-}" ] && kill -9 "$app" 2>/dev/null || true; }
trap cleanup EXIT

# A keyboard that answers at once and comes back quickly after its update.
YQ_SIMULATED_DEVICES="dtq7:keys=61,version=2.0.0,poll=0,manifest=0,reenumerate=200" "$program" 2>/dev/null &
app=$!
window=""
for _ in $(seq 1 100); do
  window=$(xdotool search --name '^DUCTOR TQ7 UPDATER$' 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "update_memory: the window never showed" >&2; exit 1; }
sleep 2  # let the page settle
idle=$(rss "$app" VmRSS)
echo 5 > "/proc/$app/clear_refs"  # the peak counter starts again from here
faults_before=$(faults "$app")

eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --window "$window" $((WIDTH - 62)) $((HEIGHT - 28)) click 1

# The whole update: the switch (about 11 s), the check and the download, the
# closing wait (10 s) and the reboot; then a close ends the program.
peak=0
for _ in $(seq 1 300); do
  now=$(rss "$app" VmHWM)
  [ "$now" -gt "$peak" ] && peak=$now
  sleep 0.1
done
faulted=$(($(faults "$app") - faults_before))
kill -TERM "$app"
wait "$app" || true
app=""

echo "idle resident memory:        $((idle / 1024)) MiB"
echo "peak during the full update: $((peak / 1024)) MiB"
echo "added by the update:         $(((peak - idle) / 1024)) MiB"
echo "page faults meanwhile:       $faulted (file pages fault in 16 at a time)"
