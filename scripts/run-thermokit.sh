#!/usr/bin/env bash
# Starts a virtual board on a pseudo-terminal and Thermokit beside it, so "Search for devices" finds
# the board. Without a session bus, Thermokit gets a private one (its file dialogs run in a server
# process that meets it there). Without a display, both run under a virtual X server and a
# screenshot of the screen is written every few seconds. Ctrl-C, or closing the window, ends
# everything this script started.
set -euo pipefail
build=${1:?build folder}
shot_every=5
examples=$(cd "$(dirname "${BASH_SOURCE[0]}")/../examples" && pwd)

# Without a display Thermokit runs unattended: on the virtual board, PID on, the demonstration
# program started and logging, on a copy of the demonstration's settings file (examples/ is never
# written at run time). With a display it starts as a person meets it.
unattended=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then unattended=1; fi
# The furnace runs in real time for the demonstration: its PID values suit that.
board_speed=$([ "$unattended" = 1 ] && echo 1 || echo 10)

pids=()
thermokit_pid=
private_runtime=
# shellcheck disable=SC2317  # reached through the traps
cleanup() {
  trap - EXIT INT TERM HUP
  # Thermokit first: under dbus-run-session its end also ends the private bus.
  if [ -n "$thermokit_pid" ]; then
    kill "$thermokit_pid" 2>/dev/null || true
    for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$thermokit_pid" 2>/dev/null || break; sleep 0.2; done
  fi
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -n "$private_runtime" ]; then rm -rf "$private_runtime"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# The board announces itself in the runtime folder, where Thermokit's search looks for it.
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -w "${XDG_RUNTIME_DIR}" ]; then
  private_runtime=$(mktemp -d "${TMPDIR:-/tmp}/thermokit-run.XXXXXX")
  chmod 700 "$private_runtime"
  export XDG_RUNTIME_DIR=$private_runtime
fi

if [ ! -x "$build/ui/Thermokit" ]; then
  echo "Thermokit is not built in $build (bash scripts/setup.sh build)" >&2
  exit 1
fi

if [ -x "$build/sim/thermokit-board-sim" ]; then
  board_out=$(mktemp "${TMPDIR:-/tmp}/thermokit-board.XXXXXX")
  "$build/sim/thermokit-board-sim" --speed "$board_speed" >"$board_out" &
  pids+=($!)
  # It prints its pty and then its announcement once it can be found.
  for _ in $(seq 50); do
    [ "$(wc -l <"$board_out")" -ge 2 ] && break
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  { read -r board_pty; read -r board_announcement; } <"$board_out" || true
  rm -f "$board_out"
  if [ -n "${board_announcement:-}" ]; then
    echo "Virtual board \"$(basename "$board_announcement")\" on $board_pty (furnace time x$board_speed)."
    if [ "$unattended" = 0 ]; then
      echo "In Thermokit: \"Search for devices\", select its row, then \"Use selected\"."
    fi
  else
    echo "(the virtual board did not start: Thermokit starts without it)"
  fi
else
  echo "(the virtual board is not built yet: Thermokit starts without it)"
fi

# An X screen dump as PNG: ImageMagick when it is there, else the usual 24-bit TrueColor layout of
# Xvfb's root window by hand (python3 is installed with the rest).
xwd_to_png() {
  if command -v convert >/dev/null && convert "xwd:$1" "png:$2" 2>/dev/null; then
    return
  fi
  python3 - "$1" "$2" <<'EOF'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
h = struct.unpack(">25I", data[:100])
size, fmt, width, height, order, bpp, stride = h[0], h[2], h[4], h[5], h[7], h[11], h[12]
masks, ncolors = h[14:17], h[19]
step = bpp // 8  # 3 bytes packed, or 4 with a pad byte; each row is stride bytes long
if fmt != 2 or bpp not in (24, 32) or masks != (0xFF0000, 0xFF00, 0xFF) or stride < step * width:
    sys.exit("not a 24-bit TrueColor screen dump")
pixels = data[size + 12 * ncolors:]
if order == 0:
    r, g, b = 2, 1, 0
else:
    r, g, b = (1, 2, 3) if step == 4 else (0, 1, 2)
raw = bytearray()
for y in range(height):
    row = pixels[y * stride : y * stride + step * width]
    line = bytearray(3 * width)
    line[0::3], line[1::3], line[2::3] = row[r::step], row[g::step], row[b::step]
    raw += b"\0" + line
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b"")
open(sys.argv[2], "wb").write(png)
EOF
}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # The first display number from 99 up that no X server holds.
  display=99
  while [ -e "/tmp/.X$display-lock" ] && kill -0 "$(tr -d ' ' <"/tmp/.X$display-lock")" 2>/dev/null; do
    display=$((display + 1))
  done
  Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do
    [ -S "/tmp/.X11-unix/X$display" ] && xwd -root -silent -display ":$display" >/dev/null 2>&1 && break
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  if ! xwd -root -silent -display ":$display" >/dev/null 2>&1; then
    echo "The virtual X server (Xvfb :$display) did not start." >&2
    exit 1
  fi
  export DISPLAY=":$display"
  shots="$build/screenshots"
  mkdir -p "$shots"
  echo "No display: Thermokit runs on a virtual X server, DISPLAY=$DISPLAY."
  echo "A screenshot of the screen is written every ${shot_every} s to $shots/thermokit.png"
  echo "  (one now: xwd -root -silent -display $DISPLAY | convert xwd:- png:shot.png)."
  (
    trap 'exit 0' TERM
    while :; do
      sleep "$shot_every" &
      wait $! || exit 0
      if xwd -root -silent -display "$DISPLAY" >"$shots/.thermokit.xwd" 2>/dev/null &&
        xwd_to_png "$shots/.thermokit.xwd" "$shots/.thermokit.png" 2>/dev/null; then
        mv -f "$shots/.thermokit.png" "$shots/thermokit.png"
      fi
      rm -f "$shots/.thermokit.xwd" "$shots/.thermokit.png"
    done
  ) &
  pids+=($!)
fi

# The file-dialog server meets Thermokit on the session bus. A bus is asked for without a display,
# so that asking starts none.
if command -v dbus-send >/dev/null; then
  if env -u DISPLAY dbus-send --session --print-reply --dest=org.freedesktop.DBus \
    /org/freedesktop/DBus org.freedesktop.DBus.GetId >/dev/null 2>&1; then
    have_bus=1
  else
    have_bus=0
  fi
else
  have_bus=$([ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] && echo 1 || echo 0)
fi

thermokit_args=()
if [ "$unattended" = 1 ]; then
  demo=$(mktemp -d "${TMPDIR:-/tmp}/thermokit-demo.XXXXXX")
  cp "$examples/demo-config.ini" "$demo/config.ini"
  thermokit_args=(--config "$demo/config.ini" --connect first --mode pid
    --program "$examples/demo-program.txt" --start --log "$demo/demo-log.txt")
  echo "Unattended: the demonstration program runs on the virtual board (about six minutes)."
  echo "Its log: $demo/demo-log.txt (settings: $demo/config.ini; both are kept)."
else
  echo "To start the same unattended (the demonstration program, PID, logging), run with no"
  echo "display, or give Thermokit a copy of the demonstration settings:"
  echo "  cp $examples/demo-config.ini /tmp/demo-config.ini && $build/ui/Thermokit \\"
  echo "    --config /tmp/demo-config.ini --connect first --mode pid \\"
  echo "    --program $examples/demo-program.txt --start --log /tmp/demo-log.txt"
fi

thermokit_pidfile=$(mktemp "${TMPDIR:-/tmp}/thermokit-pid.XXXXXX")
if [ "$have_bus" = 1 ]; then
  "$build/ui/Thermokit" "${thermokit_args[@]}" &
  thermokit_pid=$!
  launcher=$thermokit_pid
else
  echo "No session bus: Thermokit and its file-dialog server run on a private one (dbus-run-session)."
  # Thermokit is the session's child: ending it ends the session and its bus.
  # shellcheck disable=SC2016  # expanded by the inner shell
  dbus-run-session -- bash -c 'echo $$ >"$1"; shift; exec "$@"' thermokit "$thermokit_pidfile" \
    "$build/ui/Thermokit" "${thermokit_args[@]}" 2> >(grep -v 'Failed to set fd limit' >&2) &
  launcher=$!
  for _ in $(seq 50); do [ -s "$thermokit_pidfile" ] && break; sleep 0.1; done
  thermokit_pid=$(cat "$thermokit_pidfile")
fi
rm -f "$thermokit_pidfile"
echo "Thermokit is running (pid $thermokit_pid). Close its window or press Ctrl-C to stop."

status=0
wait "$launcher" || status=$?
thermokit_pid=
exit "$status"
