#!/usr/bin/env bash
# Starts a virtual board on a pseudo-terminal and Thermokit beside it. Without a display, both run
# under a virtual X server and a screenshot of the window is written every few seconds.
set -euo pipefail
build=${1:?build folder}

if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -w "${XDG_RUNTIME_DIR}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/thermokit-run.XXXXXX")
  chmod 700 "$XDG_RUNTIME_DIR"
  export XDG_RUNTIME_DIR
fi

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT INT TERM

if [ -x "$build/sim/thermokit-board-sim" ]; then
  "$build/sim/thermokit-board-sim" --speed 10 &
  pids+=($!)
  sleep 0.5
else
  echo "(the virtual board is not built yet: Thermokit starts without it)"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting Thermokit under Xvfb on :99 (screenshots in $build/screenshots)."
  Xvfb :99 -screen 0 1280x800x24 -nolisten tcp &
  pids+=($!)
  export DISPLAY=:99
  sleep 1
  mkdir -p "$build/screenshots"
  ( while sleep 5; do xwd -root -silent > "$build/screenshots/latest.xwd" 2>/dev/null || true; done ) &
  pids+=($!)
fi

"$build/ui/Thermokit"
