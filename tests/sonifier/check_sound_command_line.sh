#!/usr/bin/env bash
# The sound options on the real program's command line, without a display: --help lists them, good
# values are taken, and a bad one stops the program with exit status 2 and one sentence on standard
# error that names the valid values, followed by the pointer to --help.
set -uo pipefail
zentrove=$1
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
fail() { echo "$*"; exit 1; }

help=$("$zentrove" --help) || fail "--help failed"
for option in --instrument --channel --keys --scale --mapping --note-length --velocity --voices; do
  grep -q -- "$option" <<<"$help" || fail "--help does not mention $option"
done

"$zentrove" --list-midi-outputs --instrument 88 --channel 3 --keys 40:80 --scale minor-pentatonic:A \
  --mapping log --note-length 4 --velocity density --voices vertex >/dev/null 2>&1 || fail "good sound options were refused"

check() {   # expected message, then the arguments
  local expected=$1; shift
  local out err status
  err=$("$zentrove" --list-midi-outputs "$@" 2>&1 >/dev/null); status=$?
  out=$("$zentrove" --list-midi-outputs "$@" 2>/dev/null)
  [ "$status" -eq 2 ] || fail "$*: exit status $status, expected 2"
  [ -z "$out" ] || fail "$*: printed the device list although it was refused"
  expected="$expected"$'\n'"Try 'zentrove --help' for more information."
  [ "$err" = "$expected" ] || fail "$*: said \"$err\", expected \"$expected\""
}
check 'zentrove: --keys: LOW 90 is above HIGH 80; the keys are LOW HIGH with 0 <= LOW <= HIGH <= 127.' --keys 90:80
check 'zentrove: --scale: unknown scale "lydian"; the scales are chromatic, major, minor, harmonic-minor, dorian, major-pentatonic, minor-pentatonic, blues, whole-tone.' --scale lydian
check 'zentrove: --velocity: the velocity is 1..127 or density, not "0"' --channel 2 --velocity 0
check 'zentrove: --voices: the voices are one (one instrument) or vertex (each vertex its own), not "corner"' --voices corner
echo "ok"
