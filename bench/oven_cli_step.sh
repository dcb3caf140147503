#!/bin/bash
# The virtual oven at real speed from the command line, as an operator would do it: an autotune
# at 150 degrees C with --apply, then (on a fresh oven at the room's temperature) a PID step to
# 150 degrees C with the applied values, logged. Prints the tuned values, the overshoot and the
# time from the step until the reading stays within +-1 and +-0.5 degrees C, against the best PID
# a search finds on the simulated oven for the same step (bench_furnacemodel --to 150 oven; its ambient is 25).
# A measurement, not a test: it takes several real minutes.
#
#   bench/oven_cli_step.sh [BUILD_DIR] [RULE]      (RULE: model-no-overshoot by default)
#   e.g.  nice bench/oven_cli_step.sh build model-no-overshoot
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
rule=${2:-model-no-overshoot}
step_seconds=${STEP_SECONDS:-420}
sim=$build/sim/thermokit-board-sim
thermokit=$build/ui/Thermokit
for program in "$sim" "$thermokit"; do
    [[ -x $program ]] || { echo "missing $program (build it first)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/oven-cli-step.XXXXXX)
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 0700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen
unset DBUS_SESSION_BUS_ADDRESS
cp "$here/examples/demo-config.ini" "$work/furnace.ini"
chmod 0600 "$work/furnace.ini"

sim_pid=
stop_sim() {
    if [[ -n $sim_pid ]]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
        sim_pid=
    fi
}
trap stop_sim EXIT

start_sim() {
    "$sim" --plant oven --speed 1 --ambient 22 >"$work/sim-$1.out" 2>&1 &
    sim_pid=$!
    for _ in $(seq 100); do
        [[ $(wc -l <"$work/sim-$1.out") -ge 2 ]] && return 0
        sleep 0.1
    done
    echo "the virtual board did not start" >&2
    exit 1
}

# 1. The autotune, its values kept in the settings file.
start_sim tune
started=$(date +%s.%N)
"$thermokit" --config "$work/furnace.ini" --no-window --connect first --autotune 150 \
    --tune-rule "$rule" --apply >"$work/tune.out" 2>"$work/tune.err" || {
    echo "the autotune failed:" >&2
    cat "$work/tune.err" >&2
    exit 1
}
tuned=$(date +%s.%N)
stop_sim
echo "autotune ($rule) took $(echo "$tuned - $started" | bc | cut -d. -f1) s:"
sed 's/^/  /' "$work/tune.out"

# 2. A fresh oven at the room's temperature; the step with the applied values, logged.
start_sim step
"$thermokit" --config "$work/furnace.ini" --no-window --connect first --mode pid \
    --setpoint 150 --log "$work/step.log" --columns time,process,power \
    >"$work/step.out" 2>"$work/step.err" &
thermokit_pid=$!
sleep "$step_seconds"
kill -TERM "$thermokit_pid" 2>/dev/null || true
wait "$thermokit_pid" 2>/dev/null || true
stop_sim

# 3. The figures from the log: the time column counts from the logging's start, which is the
# first tick with the setpoint at 150.
awk -F'\t' -v sp=150 '
    NF >= 2 && $1 ~ /^ *-?[0-9.]/ {
        t = $1 + 0; y = $2 + 0
        if (first == "") { first = t; start = y }
        t -= first
        if (y > peak || peak == "") peak = y
        if (y - sp > 1 || sp - y > 1) out1 = t
        if (y - sp > 0.5 || sp - y > 0.5) out05 = t
        last = t
    }
    END {
        if (first == "") { print "no logged rows"; exit 1 }
        printf "step %.2f -> %d degrees C over %.0f s logged: overshoot %.2f, ", start, sp, last, (peak > sp ? peak - sp : 0)
        printf "within +-1 from %.1f s, within +-0.5 from %.1f s\n", out1 + 0.5, out05 + 0.5
        if (last - out05 < 60) print "(not settled for a minute at the end of the log)"
    }' "$work/step.log"
echo "(files in $work)"
