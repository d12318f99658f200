#!/usr/bin/env bash
# Checks the Debian package as a user's system would take it: its contents, lintian, the AppStream
# metainfo, the manual page and the completion, and the program run from the unpacked package.
#   check_package.sh PACKAGE.deb SOURCE_DIR
set -euo pipefail
deb=$1
source_dir=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in ./usr/bin/zentrove ./usr/share/applications/org.zentrove.Zentrove.desktop \
            ./usr/share/metainfo/org.zentrove.Zentrove.metainfo.xml ./usr/share/man/man1/zentrove.1.gz \
            ./usr/share/bash-completion/completions/zentrove ./usr/share/mime/packages/zentrove.xml \
            ./usr/share/icons/hicolor/128x128/apps/zentrove.png ./usr/share/doc/zentrove/copyright \
            ./usr/share/doc/zentrove/changelog.gz \
            ./usr/lib/x86_64-linux-gnu/zentrove/zentrove-sound.so ./usr/lib/x86_64-linux-gnu/zentrove/zentrove-video.so; do
  grep -qx -- "$file" <<<"$contents" || { echo "not in the package: $file"; exit 1; }
done
depends=$(dpkg-deb -f "$deb" Depends)
for needed in fluid-soundfont-gm qt6-qpa-plugins libfluidsynth3 libqt6widgets6 libavcodec59; do
  grep -q "$needed" <<<"$depends" || { echo "the package does not depend on $needed: $depends"; exit 1; }
done

# lintian: no error and no warning (its informational notes are listed in the README).
tags=$(lintian --tag-display-limit 0 "$deb" 2>/dev/null || true)
if grep -Eq '^(E|W): ' <<<"$tags"; then
  echo "lintian:"; echo "$tags"; exit 1
fi

dpkg-deb -x "$deb" "$root"
validation=$(appstreamcli validate --no-net "$root/usr/share/metainfo/org.zentrove.Zentrove.metainfo.xml" 2>&1) \
  || { echo "$validation"; exit 1; }
if grep -Eq '^(E|W): ' <<<"$validation"; then
  echo "appstreamcli:"; echo "$validation"; exit 1
fi
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$root/usr/share/man/man1/zentrove.1.gz" 2>&1 >/dev/null)
[ -z "$warnings" ] || { echo "the manual page: $warnings"; exit 1; }
lexgrog "$root/usr/share/man/man1/zentrove.1.gz" | grep -q 'zentrove - ' || { echo "lexgrog finds no name line"; exit 1; }
page=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$root/usr/share/man/man1/zentrove.1.gz" 2>/dev/null)

# The program from the package, without a display.
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
version=$("$root/usr/bin/zentrove" --version)
[[ $version =~ ^zentrove\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "unexpected --version: $version"; exit 1; }
# The modules are found beside the installed program, through its own path: a WAV export loads the
# sound module and sounds, a PNG export loads neither module.
session=$(realpath "$source_dir/docs/pentagon.zentrove")
"$root/usr/bin/zentrove" "$session" --export "$root/t.wav" || { echo "the installed program makes no WAV"; exit 1; }
[ "$(stat -c %s "$root/t.wav")" -gt 100000 ] || { echo "the installed program's WAV is too short"; exit 1; }
LD_DEBUG=files LD_DEBUG_OUTPUT="$root/libs" "$root/usr/bin/zentrove" "$session" --export "$root/t.png" \
  || { echo "the installed program makes no PNG"; exit 1; }
if grep -Eq 'zentrove-(sound|video)\.so|libfluidsynth|libavcodec' "$root"/libs.*; then
  echo "a PNG export loads the sound or video libraries"; exit 1
fi
help=$("$root/usr/bin/zentrove" --help)
# Every option of --help is in the manual page.
for option in $(grep -oE -- '--[a-z][a-z-]+' <<<"$help" | sort -u); do
  grep -q -- "$option" <<<"$page" || { echo "the manual page lacks $option"; exit 1; }
done

# The completion offers an option's values and the options.
complete_words() {
  bash -c 'source /usr/share/bash-completion/bash_completion
           source "$0/usr/share/bash-completion/completions/zentrove"
           COMP_WORDS=("${@:1}"); COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); COMP_LINE="${COMP_WORDS[*]}"
           COMP_POINT=${#COMP_LINE}; _zentrove; printf "%s\n" "${COMPREPLY[@]}"' "$root" "$@"
}
[ "$(complete_words zentrove --rule not-n | sort | tr '\n' ' ')" = "not-neighbour not-next " ] \
  || { echo "the completion of --rule: $(complete_words zentrove --rule not-n)"; exit 1; }
complete_words zentrove --pix | grep -qx -- --pixel-size || { echo "the completion of --pix"; exit 1; }

# From a scratch folder: flatpak-builder leaves its state where it runs.
manifest=$(realpath "$source_dir/packaging/org.zentrove.Zentrove.yml")
(cd "$root" && flatpak-builder --show-manifest "$manifest" >/dev/null) || { echo "the Flatpak manifest does not read"; exit 1; }
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes; contents, lintian, AppStream, manual page, completion and Flatpak manifest are right"
