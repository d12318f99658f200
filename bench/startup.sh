#!/bin/bash
# Start-up of the real program under Xvfb: wall time from launch until its window is mapped, and
# peak resident memory (GNU time's "Maximum resident set size"), with the default SoundFont and
# with none, against a minimal Qt painter (bench/minimal_qt) launched alternately with it. Then
# the first-paint harness on the same display.
#
# usage: bench/startup.sh BUILD_DIR [RUNS]
set -euo pipefail
BUILD=${1:?build directory}
RUNS=${2:-7}
ZENTROVE=$BUILD/app/zentrove
FIRST_PAINT=$BUILD/bench/bench_first_paint
PAINTER=$BUILD/bench/minimal_qt
TITLE="Quorv's Zentrove"
SETTLE=${SETTLE:-3}   # seconds the program runs after its window shows, so the synthesizer has loaded
OUT=$(mktemp -d)

display=99
while [ -e /tmp/.X11-unix/X$display ] || [ -e /tmp/.X$display-lock ]; do display=$((display + 1)); done
Xvfb :$display -screen 0 1280x1024x24 -nolisten tcp >"$OUT/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -rf "$OUT"' EXIT
export DISPLAY=:$display
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.05; done
unset QT_QPA_PLATFORM


median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# One launch: prints "ms_to_mapped peak_rss_kib". xev on the root window reports the map the
# moment it happens; xdotool search takes about 100 ms a look here (its --sync looks twice a
# second), so it only confirms afterwards that the window mapped is the program's.
launch() {
    local binary=$ZENTROVE start mapped timepid pid line settle=$SETTLE title=$TITLE
    if [ "${1:-}" = --painter ]; then
        binary=$PAINTER settle=0 title=minimal_qt
        shift
    fi
    coproc XEV { exec stdbuf -oL xev -root -event substructure; }
    sleep 0.3
    start=${EPOCHREALTIME/./}
    /usr/bin/time -v -o "$OUT/time" "$binary" "$@" >"$OUT/stdout" 2>"$OUT/stderr" &
    timepid=$!
    while read -r line <&"${XEV[0]}"; do
        [[ $line == MapNotify* ]] && break
    done
    mapped=${EPOCHREALTIME/./}
    kill "$XEV_PID" 2>/dev/null || true
    wait "$XEV_PID" 2>/dev/null || true
    [ "$binary" = "$PAINTER" ] || xdotool search --onlyvisible --name "$title" >/dev/null ||
        echo "the window mapped was not the program's" >&2
    sleep "$settle"
    pid=$(ps --ppid $timepid -o pid= | tr -d ' ')
    # The painter quits by itself after its first paint, and may be gone already.
    [ -z "$pid" ] || kill -TERM "$pid" 2>/dev/null || true
    wait $timepid || true
    echo "$(( mapped - start )) $(awk -F': ' '/Maximum resident set size/ {print $2}' "$OUT/time")" |
        awk '{printf "%.1f %d\n", $1 / 1000, $2}'
}

for config in default none; do
    args=()
    [ $config = none ] && args=(--soundfont /nonexistent)
    echo "== zentrove ${args[*]:-(default SoundFont)}: launch to window mapped, peak RSS; the minimal painter"
    : >"$OUT/runs"
    : >"$OUT/painter"
    for run in $(seq "$RUNS"); do
        line=$(launch "${args[@]}")
        painter=$(launch --painter paint 0)
        echo "  run $run: ${line% *} ms, $(( ${line#* } / 1024 )) MiB; painter ${painter% *} ms"
        echo "$line" >>"$OUT/runs"
        echo "$painter" >>"$OUT/painter"
    done
    ours=$(cut -d' ' -f1 "$OUT/runs" | median)
    theirs=$(cut -d' ' -f1 "$OUT/painter" | median)
    echo "  median: $ours ms to mapped, $(( $(cut -d' ' -f2 "$OUT/runs" | median) / 1024 )) MiB peak RSS;" \
         "painter $theirs ms; ratio $(awk -v a="$ours" -v b="$theirs" 'BEGIN {printf "%.2f", a / b}')"
    echo "  what the program said on its last run:"
    sed 's/^/    /' "$OUT/stderr"
done

for config in default none; do
    args=()
    [ $config = none ] && args=(--soundfont /nonexistent)
    echo "== first-paint harness on the X display ${args[*]:-(default SoundFont)}"
    QT_QPA_PLATFORM=xcb "$FIRST_PAINT" --runs "$RUNS" "${args[@]}" 2>"$OUT/fp.stderr"
done
