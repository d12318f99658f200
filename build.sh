#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine for Zentrove: installs what is missing, builds, and then
#   ./build.sh run    starts the program
#   ./build.sh test   runs every test: the normal build, then a sanitizer build
set -euo pipefail
cd "$(dirname "$0")"

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-qpa-plugins libgl-dev fonts-wine
  libfluidsynth-dev fluid-soundfont-gm librtmidi-dev libjack-jackd2-dev libasound2-dev libpulse-dev
  libgtest-dev libbenchmark-dev
)
test_packages=(xvfb xdotool imagemagick jackd2 pulseaudio pulseaudio-utils python3 desktop-file-utils)
tsan_targets=(test_soft_synth test_midi_service test_midi_timed_render test_midi_jack test_midi_sound tst_sonifier)

install_missing() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {   # build DIR [cmake options...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j"$(nproc)"
}

case "${1:-run}" in
  run)
    install_missing "${packages[@]}"
    build build
    exec ./build/app/zentrove "${@:2}"
    ;;
  test)
    install_missing "${packages[@]}" "${test_packages[@]}"
    build build
    (cd build && ctest --output-on-failure -j2)
    build build-sanitize -DZENTROVE_SANITIZE=ON -DZENTROVE_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug
    (cd build-sanitize && ctest --output-on-failure -j2)
    # ThreadSanitizer over the tests whose threads meet: the MIDI outputs, the synthesizer, the sweep.
    cmake -S . -B build-tsan -G Ninja -DZENTROVE_TSAN=ON -DZENTROVE_BENCHMARKS=OFF >/dev/null
    cmake --build build-tsan -j"$(nproc)" --target "${tsan_targets[@]}"
    (cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/../tests/tsan.supp" \
      ctest -L 'midi|sound|sweep' --output-on-failure -j2)
    ;;
  *)
    echo "usage: $0 [run|test]" >&2
    exit 2
    ;;
esac
