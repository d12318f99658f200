#!/usr/bin/env bash
# Installs into a scratch prefix and checks that a desktop finds the program, its menu entry and
# its icons where it looks for them, and that the installed program answers --version and --help.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

for file in bin/zentrove share/applications/org.zentrove.Zentrove.desktop \
            share/icons/hicolor/32x32/apps/zentrove.png share/icons/hicolor/128x128/apps/zentrove.png \
            share/mime/packages/zentrove.xml share/metainfo/org.zentrove.Zentrove.metainfo.xml \
            share/man/man1/zentrove.1.gz share/bash-completion/completions/zentrove; do
  [ -e "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
# The validator exits 0 on many of its errors, so its words decide.
validation=$(desktop-file-validate "$prefix/share/applications/org.zentrove.Zentrove.desktop" 2>&1) || true
if grep -Eq '(error|warning):' <<<"$validation"; then
  echo "the desktop entry does not validate:"; echo "$validation"; exit 1
fi
# A double click on a session file starts Zentrove with it.
grep -qx 'Exec=zentrove %f' "$prefix/share/applications/org.zentrove.Zentrove.desktop"
grep -qx 'MimeType=application/x-zentrove;' "$prefix/share/applications/org.zentrove.Zentrove.desktop"
xmllint --noout "$prefix/share/mime/packages/zentrove.xml"
XDG_DATA_DIRS="$prefix/share" update-mime-database "$prefix/share/mime"
grep -qx '50:application/x-zentrove:\*.zentrove' "$prefix/share/mime/globs2" || { echo "*.zentrove is not registered"; exit 1; }
grep -qx 'Icon=zentrove' "$prefix/share/applications/org.zentrove.Zentrove.desktop"
identify -format '%wx%h\n' "$prefix/share/icons/hicolor/32x32/apps/zentrove.png" | grep -qx 32x32
identify -format '%wx%h\n' "$prefix/share/icons/hicolor/128x128/apps/zentrove.png" | grep -qx 128x128

# Questions about the program need no display.
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
version=$("$prefix/bin/zentrove" --version)
[[ $version =~ ^zentrove\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "unexpected --version: $version"; exit 1; }
help=$("$prefix/bin/zentrove" --help)
for option in --help --version --list-midi-outputs --midi-out --soundfont --export --row; do
  grep -q -- "$option" <<<"$help" || { echo "--help does not mention $option"; exit 1; }
done
if QT_QPA_PLATFORM=offscreen "$prefix/bin/zentrove" --no-such-option 2>/dev/null; then
  echo "an unknown option was accepted"; exit 1
fi
echo "installed layout, desktop entry, file type, icons, --version and --help are right"
