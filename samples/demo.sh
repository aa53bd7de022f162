#!/usr/bin/env bash
# demo.sh - the main job end to end: builds kelto, packs the sample files into an archive
# in a fresh folder, restores the archive into another fresh folder and compares every file.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== building"
cmake --preset default >/dev/null
cmake --build build -j 8 >/dev/null
kelto="$PWD/build/host/kelto"

packed=$(mktemp -d)
restored=$(mktemp -d)
trap 'rm -rf "$packed" "$restored"' EXIT

samples=()
for f in samples/*; do
  [ "$(basename "$f")" = demo.sh ] || samples+=("$f")
done

echo "== packing ${#samples[@]} samples into $packed/samples.qzr"
"$kelto" pack "$packed/samples.qzr" "${samples[@]}"

echo "== restoring into $restored"
"$kelto" extract "$packed/samples.qzr" -d "$restored"

echo "== comparing"
status=0
for f in "${samples[@]}"; do
  name=$(basename "$f")
  if cmp "$f" "$restored/$name"; then
    echo "same: $name ($(wc -c <"$f") bytes)"
  else
    echo "DIFFERENT: $name"
    status=1
  fi
done
if [ "$status" -eq 0 ]; then
  echo "== all ${#samples[@]} files restored byte for byte"
else
  echo "== restored files differ from the samples"
fi
exit "$status"
