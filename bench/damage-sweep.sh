#!/usr/bin/env bash
# damage-sweep.sh - how much damage kelto cannot see. An archive without tails (--classic)
# and a stream file have no checksum, so a byte changed inside compressed data or inside a
# name can pass every check; an archive with tails (the default) checksums every byte.
#
#   bash bench/damage-sweep.sh [--flips N] [--seed S] [--kelto PATH] [--work DIR]
#
# Samples: an archive of 16 KiB each of the corpus's text, source and binary, packed with
# --classic (no tails), with the default options (the fast encoder and tails, and an empty
# folder for the folder record) and with --best (tails), checked with `kelto test`; one
# stream file of the text per codec (huffman, lzss, lzw), checked with `kelto decode`. Each
# sample gets N (1000) single-byte flips: a seeded random byte XORed with a seeded random
# non-zero value, one flip at a time (the byte is put back after each). A flip is unnoticed
# when the check ends with status 0; an unnoticed flip restores wrong bytes when `kelto
# extract` (or the decoded output) differs from the original files, names included. For the
# archives, every flip, noticed or not, is also extracted: "wrong file" counts the flips
# after which extract put a file in place that is not the original of its name. The rows
# split the flips by where they fell: the structure (entry count, name and data lengths,
# stream headers), the names, the payloads, the tails and the folder record. Random flips
# seldom hit the 16 name bytes, so the classic and the default archive also get every name
# byte with every XOR (4080 flips each).
#
# kelto is build/host/kelto (else build-bench/host/kelto) unless --kelto names another; the
# corpus is ../shared/bench/corpus (or $KELTO_CORPUS).
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
root=$PWD

flips=1000
seed=1
kelto=$root/build/host/kelto
[ -x "$kelto" ] || [ ! -x "$root/build-bench/host/kelto" ] || kelto=$root/build-bench/host/kelto
work=""
while [ $# -gt 0 ]; do
  case $1 in
    --flips) flips=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --kelto) kelto=$(cd "$caller" && realpath -m "$2"); shift 2 ;;
    --work) work=$(cd "$caller" && realpath -m "$2"); shift 2 ;;
    *) echo "damage-sweep: unknown argument $1" >&2; exit 2 ;;
  esac
done
corpus=${KELTO_CORPUS:-$root/../shared/bench/corpus}
[ -x "$kelto" ] || { echo "damage-sweep: no kelto at $kelto (build it, or give --kelto)" >&2; exit 1; }
[ -f "$corpus/text" ] || { echo "damage-sweep: no corpus at $corpus (set KELTO_CORPUS)" >&2; exit 1; }
if [ -z "$work" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/orig"

# A 31-bit LCG, the same on every machine: next sets $rnd to 30 random bits.
state=0
next() {
  state=$(((state * 1103515245 + 12345) & 0x7fffffff))
  local high=$((state >> 16))
  state=$(((state * 1103515245 + 12345) & 0x7fffffff))
  rnd=$(((high << 15) | (state >> 16)))
}

byte_at() { od -An -tu1 -j "$2" -N1 "$1" | tr -d ' '; }
le32_at() { od -An -tu4 -j "$2" -N4 --endian=little "$1" | tr -d ' '; }
put_byte() { printf '%b' "\\x$(printf %02x "$3")" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }

for name in text source binary; do head -c 16384 "$corpus/$name" >"$work/orig/$name"; done

# archive_regions FILE, stream_regions FILE: fill region[] with s (structure), n (name),
# p (payload), t (tail) or r (folder record) for every byte of FILE.
archive_regions() {
  local file=$1 size count at i n m c k
  size=$(stat -c %s "$file")
  region=()
  for ((k = 0; k < size; k++)); do region[k]=p; done
  for k in 0 1 2 3; do region[k]=s; done
  count=$(le32_at "$file" 0)
  at=4
  for ((i = 0; i < count; i++)); do
    n=$(le32_at "$file" "$at")
    m=$(le32_at "$file" $((at + 4 + n)))
    c=$(le32_at "$file" $((at + 8 + n + 12)))
    for ((k = at; k < at + 4; k++)); do region[k]=s; done
    for ((k = at + 4; k < at + 4 + n; k++)); do region[k]=n; done
    for ((k = at + 4 + n; k < at + 24 + n; k++)); do region[k]=s; done
    for ((k = at + 24 + n + c; k < at + 8 + n + m; k++)); do region[k]=t; done
    at=$((at + 8 + n + m))
  done
  for ((k = at; k < size; k++)); do region[k]=r; done
}
stream_regions() {
  local size k
  size=$(stat -c %s "$1")
  region=()
  for ((k = 0; k < size; k++)); do region[k]=p; done
  for ((k = 0; k < 16; k++)); do region[k]=s; done
}

# same_as_originals DIR: true when DIR holds exactly the three originals, byte for byte (and
# the empty folder of the archives with tails).
same_as_originals() {
  local files
  files=$(find "$1" -mindepth 1 -type f -printf '%f\n' | sort | tr '\n' ' ')
  [ "$files" = "binary source text " ] || return 1
  [ -z "$(find "$1" -mindepth 1 ! -type f ! -name empty)" ] || return 1
  for name in text source binary; do cmp -s "$1/$name" "$work/orig/$name" || return 1; done
}

# only_originals DIR: true when every file in DIR is the original of its name.
only_originals() {
  local path
  while IFS= read -r -d '' path; do
    cmp -s "$path" "$work/orig/${path##*/}" || return 1
  done < <(find "$1" -mindepth 1 -type f -print0)
}

printf 'damage-sweep: %d single-byte flips per sample, seed %d, %s\n' "$flips" "$seed" "$kelto"
printf '%-30s %-10s %6s %10s %12s %11s\n' sample region flips unnoticed "wrong bytes" "wrong file"

# check KIND: runs the check on $work/flipped; sets $noticed (0 or 1), $wrong (0 or 1) and
# $wrong_file (0 or 1). KIND archive: kelto test, then kelto extract: on status 0 compared
# with the originals, and whatever the status each file it put in place; stream: kelto
# decode compared with the text.
check() {
  local status=0 extracted=0
  wrong=0 wrong_file=0
  if [ "$1" = archive ]; then
    "$kelto" test -q -T 1 "$work/flipped" >/dev/null 2>&1 || status=$?
    rm -rf "$work/restored" && mkdir "$work/restored"
    "$kelto" extract -q -T 1 -d "$work/restored" "$work/flipped" >/dev/null 2>&1 || extracted=$?
    if [ "$status" = 0 ] && { [ "$extracted" != 0 ] || ! same_as_originals "$work/restored"; }; then
      wrong=1
    fi
    only_originals "$work/restored" || wrong_file=1
  else
    rm -f "$work/decoded"
    "$kelto" decode -q "$work/flipped" -o "$work/decoded" >/dev/null 2>&1 || status=$?
    [ "$status" != 0 ] || cmp -s "$work/decoded" "$work/orig/text" || wrong=1
  fi
  noticed=$((status != 0))
}

# sweep LABEL FILE KIND: the flips in $flip_at[] and $flip_xor[], one at a time, counted by
# the region of the byte.
sweep() {
  local label=$1 file=$2 kind=$3 i at old r region_name
  declare -A total=() unnoticed=() wrongs=() wrong_files=()
  cp "$file" "$work/flipped"
  for ((i = 0; i < ${#flip_at[@]}; i++)); do
    at=${flip_at[i]}
    old=$(byte_at "$work/flipped" "$at")
    put_byte "$work/flipped" "$at" $((old ^ flip_xor[i]))
    r=${region[at]}
    total[$r]=$((${total[$r]:-0} + 1))
    check "$kind"
    wrong_files[$r]=$((${wrong_files[$r]:-0} + wrong_file))
    if [ "$noticed" = 0 ]; then
      unnoticed[$r]=$((${unnoticed[$r]:-0} + 1))
      wrongs[$r]=$((${wrongs[$r]:-0} + wrong))
    fi
    put_byte "$work/flipped" "$at" "$old"
  done
  local all_total=0 all_unnoticed=0 all_wrong=0 all_files=0 regions=0 shown_files
  for r in s n p t r; do
    [ -n "${total[$r]:-}" ] || continue
    regions=$((regions + 1))
    case $r in s) region_name=structure ;; n) region_name=names ;; p) region_name=payload ;;
      t) region_name=tails ;; r) region_name=record ;; esac
    shown_files=${wrong_files[$r]:-0}
    [ "$kind" = archive ] || shown_files=-
    printf '%-30s %-10s %6d %10d %12d %11s\n' "$label" "$region_name" "${total[$r]}" "${unnoticed[$r]:-0}" \
      "${wrongs[$r]:-0}" "$shown_files"
    all_total=$((all_total + total[$r]))
    all_unnoticed=$((all_unnoticed + ${unnoticed[$r]:-0}))
    all_wrong=$((all_wrong + ${wrongs[$r]:-0}))
    all_files=$((all_files + ${wrong_files[$r]:-0}))
  done
  [ "$kind" = archive ] || all_files=-
  [ "$regions" -lt 2 ] ||
    printf '%-30s %-10s %6d %10d %12d %11s\n' "$label" all "$all_total" "$all_unnoticed" "$all_wrong" "$all_files"
}

# random_flips FILE: $flips seeded flips anywhere in FILE, the same for every FILE of its size
# whatever rows ran before.
random_flips() {
  local size i
  size=$(stat -c %s "$1")
  flip_at=() flip_xor=()
  state=$seed
  for ((i = 0; i < flips; i++)); do
    next; flip_at[i]=$((rnd % size))
    next; flip_xor[i]=$((rnd % 255 + 1))
  done
}

# every_flip_of REGION: every byte of the region with every non-zero XOR.
every_flip_of() {
  local k x
  flip_at=() flip_xor=()
  for ((k = 0; k < ${#region[@]}; k++)); do
    [ "${region[k]}" = "$1" ] || continue
    for ((x = 1; x < 256; x++)); do flip_at+=("$k") flip_xor+=("$x"); done
  done
}

mkdir -p "$work/orig/empty"
for level in --classic "" --best; do
  label="archive ${level:-default}"
  operands="text source binary"
  [ "$level" = --classic ] || operands="$operands empty"
  rm -f "$work/a.qzr"
  if ! (cd "$work/orig" && "$kelto" pack -q $level "$work/a.qzr" $operands) >/dev/null 2>&1; then
    printf '%-30s skipped: kelto pack %s is not available in this build\n' "$label" "$level"
    continue
  fi
  archive_regions "$work/a.qzr"
  random_flips "$work/a.qzr"
  sweep "$label" "$work/a.qzr" archive
  if [ "$level" != --best ]; then
    every_flip_of n
    sweep "archive ${level:-default}, every name" "$work/a.qzr" archive
  fi
done
for codec in huffman lzss lzw; do
  "$kelto" encode -q -f -z "$codec" "$work/orig/text" -o "$work/s.$codec"
  stream_regions "$work/s.$codec"
  random_flips "$work/s.$codec"
  sweep "stream $codec" "$work/s.$codec" stream
done
