#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine for Zentrove: installs what is missing, builds, and then
#   ./build.sh run      starts the program
#   ./build.sh test     runs every test: the normal build, a sanitizer build, ThreadSanitizer, the package
#   ./build.sh package  builds build-package/zentrove_VERSION_amd64.deb
set -euo pipefail
cd "$(dirname "$0")"

# What the program needs to build and run; the tests and benchmarks need the second list too.
packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-qpa-plugins libgl-dev fonts-wine
  libfluidsynth-dev fluid-soundfont-gm librtmidi-dev libjack-jackd2-dev libasound2-dev libpulse-dev
  libsndfile1-dev libpng-dev zlib1g-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
)
test_packages=(libgtest-dev libbenchmark-dev xvfb xdotool imagemagick jackd2 pulseaudio pulseaudio-utils python3
               desktop-file-utils shared-mime-info libxml2-utils dbus at-spi2-core python3-pyatspi ffmpeg fluidsynth)
# What the Debian package is built and checked with.
package_packages=(dpkg-dev lintian appstream man-db bash-completion flatpak-builder)
tsan_targets=(tst_soft_synth tst_midi_service tst_timed_render tst_jack_port tst_heard_sound tst_sonifier tst_studio_sync
              tst_studio_sound
              tst_sound_sweep tst_poster poster_export)

install_missing() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  # sudo resets the environment, so the variable goes through env; jackd2 would otherwise ask
  # whether JACK may run with real-time priority, and the answer is no: nothing here needs it.
  echo "jackd2 jackd/tweak_rt_limits boolean false" | "${sudo[@]}" debconf-set-selections
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

configure() {   # configure DIR [cmake options...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}

build() {   # build DIR [cmake options...]: everything, tests and benchmarks included
  local dir=$1; shift
  configure "$dir" -DBUILD_TESTING=ON "$@"
  cmake --build "$dir" -j"$(nproc)"
}

package() {   # a release build with Debian's own compiler and hardening flags, packed by CPack
  DEB_BUILD_MAINT_OPTIONS=hardening=+all
  export DEB_BUILD_MAINT_OPTIONS
  configure build-package -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DZENTROVE_BENCHMARKS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    -DCMAKE_MODULE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
  cmake --build build-package -j"$(nproc)"
  (cd build-package && cpack -G DEB >/dev/null)
}

case "${1:-run}" in
  run)
    install_missing "${packages[@]}"
    # Just the program: the tests and benchmarks wait for ./build.sh test.
    configure build -DBUILD_TESTING=OFF -DZENTROVE_BENCHMARKS=OFF
    cmake --build build -j"$(nproc)" --target zentrove
    exec ./build/app/zentrove "${@:2}"
    ;;
  test)
    install_missing "${packages[@]}" "${test_packages[@]}" "${package_packages[@]}"
    build build -DZENTROVE_BENCHMARKS=ON
    (cd build && ctest --output-on-failure -j2)
    build build-sanitize -DZENTROVE_SANITIZE=ON -DZENTROVE_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug
    (cd build-sanitize && ctest --output-on-failure -j2)
    # ThreadSanitizer over the tests whose threads meet: the MIDI outputs, the synthesizer, the sweep,
    # the poster.
    cmake -S . -B build-tsan -G Ninja -DZENTROVE_TSAN=ON -DZENTROVE_BENCHMARKS=OFF >/dev/null
    cmake --build build-tsan -j"$(nproc)" --target "${tsan_targets[@]}"
    (cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/../tests/tsan.supp" \
      ctest -L 'midi|sound|sweep|poster' -E 'PosterWindowTest|OnATerminalABar' --output-on-failure -j2)
    # The Debian package, as a user's system takes it.
    package
    tests/install/check_package.sh build-package/zentrove_*_amd64.deb .
    ;;
  package)
    install_missing "${packages[@]}" "${package_packages[@]}"
    package
    ls build-package/zentrove_*_amd64.deb
    ;;
  *)
    echo "usage: $0 [run|test|package]" >&2
    exit 2
    ;;
esac
