#!/usr/bin/env bash
# peak-memory.sh - peak resident memory and time of kelto packing one large file and
# restoring it, measured with /usr/bin/time -v. The file is made from the corpus files in
# turn, in a fresh folder under /tmp that is removed afterwards.
#
#   cmake --preset bench && cmake --build build-bench -j8 && bash bench/peak-memory.sh [SIZE]
#
# SIZE is in numfmt's IEC notation (512M, 1G), 1G by default.
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-1G}
kelto=$PWD/build-bench/host/kelto
corpus=${KELTO_CORPUS:-$PWD/../shared/bench/corpus}
work=$(mktemp -d /tmp/kelto-peak-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/out"

target=$(numfmt --from=iec "$size")
: >"$work/big"
while [ "$(stat -c %s "$work/big")" -lt "$target" ]; do
  cat "$corpus/text" "$corpus/source" "$corpus/binary" "$corpus/compressed" >>"$work/big"
done
truncate -s "$target" "$work/big"
echo "source: $(stat -c %s "$work/big") bytes"

measure() {
  local label=$1
  shift
  /usr/bin/time -v "$@" 2>"$work/time.txt" >/dev/null
  local rss wall
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt")
  echo "$label: peak resident $rss KB ($((rss / 1024)) MiB), elapsed $wall"
}

measure "pack   " "$kelto" pack -q "$work/big.qzr" "$work/big"
echo "archive: $(stat -c %s "$work/big.qzr") bytes"
measure "extract" "$kelto" extract -q "$work/big.qzr" -d "$work/out"
cmp "$work/big" "$work/out/big" && echo "restored byte for byte"
