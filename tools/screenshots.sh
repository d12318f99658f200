#!/usr/bin/env bash
# Regenerates docs/triangle.png, docs/heatmap.png and docs/sweep.png from the real window. The
# end-to-end test takes them at the moments it checks, so the pictures show what was checked; they
# replace the old ones only when the whole run passes.
# usage: tools/screenshots.sh [path/to/zentrove]    (default: build/app/zentrove)
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:-build/app/zentrove}
if [ ! -x "$binary" ]; then
  echo "$binary not found: build first (./build.sh or cmake --build build)" >&2
  exit 1
fi
work=$(mktemp -d)
mkdir "$work/docs"
if python3 tests/e2e/e2e.py "$binary" --out "$work/run" --docs "$work/docs" --no-midi; then
  cp "$work/docs/triangle.png" "$work/docs/heatmap.png" "$work/docs/sweep.png" docs/
  rm -rf "$work"
  echo "updated docs/triangle.png docs/heatmap.png docs/sweep.png"
else
  echo "screenshots not updated; captures and logs are in $work/run" >&2
  exit 1
fi
