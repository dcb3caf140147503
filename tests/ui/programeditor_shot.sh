#!/bin/sh
# Screenshot of the program editor under Xvfb and openbox: programeditor_shot.sh <build dir> <png>
set -eu
build=$1
png=$2
src=$(cd "$(dirname "$0")/../.." && pwd)
display=:$((90 + $$ % 9))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp &
xvfb=$!
trap 'kill $openbox $xvfb 2>/dev/null || true' EXIT
sleep 1
DISPLAY=$display openbox &
openbox=$!
sleep 1
DISPLAY=$display QT_QPA_PLATFORM=xcb "$build/tests/ui/programeditor_shot" "$src/examples/programs" 5000 &
shot=$!
sleep 3
DISPLAY=$display xwd -root -silent > "$png.xwd"
convert "$png.xwd" "$png"
rm -f "$png.xwd"
wait $shot
