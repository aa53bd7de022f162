#!/usr/bin/env bash
# compare.sh - whole-process speed, size and peak memory of kelto beside the tools people
# would pick instead, in one run on the same inputs.
#
#   bash bench/compare.sh [--sets corpus,files100,tree,big512] [--levels classic,default,best]
#                         [--runs N] [--pinned|--no-pinned] [--work DIR] [--kelto PATH]
#                         [--before PATH] [--plot] [--plot-dir DIR]
#
# Sets: corpus (the shared corpus files concatenated, ~23 MB), files100 (100 files of 1 MB
# cut from it), tree (a folder tree shaped like a system's headers and documentation: 6,000
# files, 48 MB, in 900 folders, cut from the corpus by bench/make-tree-set.pl, the same on
# every machine), big512 (one 512 MiB file made from it; `--sets big512` runs it alone). On
# the tree set kelto packs, lists, tests and extracts, flushing (the default) and with
# --no-sync, against tar piped to zstd -3 -T0 (and tar -x of that), bsdtar --zstd, zip -r and
# unzip, and tar piped to pigz. --plot draws, for each set, speed against size (one point per
# tool and level, pack and extract apart) with gnuplot into DIR/compare-SET.png (DIR: the
# work folder, or --plot-dir). Levels
# of kelto: classic (--classic: the classic encoder, no tails), default (no option: the fast
# encoder with tails), best (--best, with tails). Every command runs N times (3 by default, 1
# for big512) and the median wall time is reported (bash's clock around the process); peak
# RSS is the largest of the runs (GNU time's maximum resident set size). Each set runs on all
# cores and again under `taskset -c 0,1` (--no-pinned skips that). kelto runs with
# --no-sync, so restored files are not flushed to disk (the peers do not flush either).
# --before PATH adds the rows of an earlier kelto's `pack --fast` and its extract (labelled
# before-fast), to compare with a build from before a change in the same run; on big512 the
# encode of the default level gives the size of the stream without an archive around it.
#
# Builds build-bench (Release) when kelto is missing and installs the peers that are
# missing (pigz, zstd, zip, unzip, ncompress, bsdtar, gnuplot, GNU time) from Debian.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
root=$PWD

sets=corpus,files100,tree,big512
levels=classic,default,best
before=""
runs=""
pinned=1
work=""
kelto=""
plot=0
plotdir=""
while [ $# -gt 0 ]; do
  case $1 in
    --sets) sets=$2; shift 2 ;;
    --levels) levels=$2; shift 2 ;;
    --before) before=$(cd "$caller" && realpath -m "$2"); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --pinned) pinned=1; shift ;;
    --no-pinned) pinned=0; shift ;;
    --work) work=$(cd "$caller" && realpath -m "$2"); shift 2 ;;
    --kelto) kelto=$(cd "$caller" && realpath -m "$2"); shift 2 ;;
    --plot) plot=1; shift ;;
    --plot-dir) plotdir=$(cd "$caller" && realpath -m "$2"); plot=1; shift 2 ;;
    -h|--help) sed -n '2,32p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "compare.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

# --- tools -----------------------------------------------------------------------------
need=()
for pair in pigz:pigz zstd:zstd zip:zip unzip:unzip compress:ncompress taskset:util-linux bsdtar:libarchive-tools; do
  command -v "${pair%%:*}" >/dev/null || need+=("${pair#*:}")
done
[ -x /usr/bin/time ] || need+=(time)
[ "$plot" = 0 ] || command -v gnuplot >/dev/null || need+=(gnuplot-nox)
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi
if [ -z "$kelto" ]; then
  kelto=$root/build-bench/host/kelto
  if [ ! -x "$kelto" ]; then
    cmake --preset bench >/dev/null
    cmake --build build-bench -j "$(nproc)" >/dev/null
  fi
fi
cores=$(nproc)

# --- data ------------------------------------------------------------------------------
corpus=${KELTO_CORPUS:-$root/../shared/bench/corpus}
[ -z "$work" ] && work=$(mktemp -d "${TMPDIR:-/tmp}/kelto-compare-XXXXXX")
mkdir -p "$work"
trap 'rm -rf "$work/scratch"' EXIT
data=$work/data
mkdir -p "$data"
if [ ! -s "$data/corpus" ]; then
  [ -f "$corpus/text" ] || { echo "compare.sh: no corpus at $corpus (set KELTO_CORPUS)" >&2; exit 1; }
  cat "$corpus/text" "$corpus/source" "$corpus/binary" "$corpus/compressed" >"$data/corpus"
fi
if [[ $sets == *files100* && ! -d $data/files100 ]]; then
  mkdir -p "$data/files100"
  total=$(stat -c %s "$data/corpus")
  for i in $(seq -w 0 99); do
    # 1 MB slices spread over the corpus, so every kind of data is in the set.
    off=$(( (10#$i * 1000000 * 7) % (total - 1000000) ))
    dd if="$data/corpus" of="$data/files100/f$i" bs=1000000 count=1 iflag=skip_bytes skip=$off status=none
  done
fi
if [[ $sets == *tree* && ! -d $data/tree ]]; then
  perl "$root/bench/make-tree-set.pl" "$corpus" "$data/tree.part"
  mv "$data/tree.part" "$data/tree"
fi
if [[ $sets == *big512* && ! -f $data/big512 ]]; then
  : >"$data/big512"
  while [ "$(stat -c %s "$data/big512")" -lt $((512 << 20)) ]; do cat "$data/corpus" >>"$data/big512"; done
  truncate -s $((512 << 20)) "$data/big512"
fi

# --- measuring -------------------------------------------------------------------------
results=$work/results.tsv
: >"$results"
scratch=$work/scratch

# run SET CPUS LABEL OP INPUT_BYTES OUTPUT_FILE_OR_DIR PREPARE COMMAND
# PREPARE (a shell snippet, not timed) runs before every timed run in $scratch.
run() {
  local set=$1 cpus=$2 label=$3 op=$4 bytes=$5 output=$6 prepare=$7 cmd=$8
  local n=${runs:-3}
  [ "$set" = big512 ] && n=${runs:-1}
  local times=() rss=0 i size t m status=ok
  local pin=""
  [ "$cpus" = "0,1" ] && pin="taskset -c 0,1"
  for ((i = 0; i < n; i++)); do
    if ! (cd "$scratch" && eval "$prepare") >/dev/null 2>"$work/err.txt"; then
      status=failed
      head -c 300 "$work/err.txt" >&2
      break
    fi
    local t0=$EPOCHREALTIME
    if ! (cd "$scratch" && /usr/bin/time -f '%M' -o "$work/time.txt" $pin bash -c "$cmd" >/dev/null 2>"$work/err.txt"); then
      status=failed
      head -c 300 "$work/err.txt" >&2
      break
    fi
    local t1=$EPOCHREALTIME
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.4f", b - a}')
    read -r m <"$work/time.txt"
    times+=("$t")
    [ "$m" -gt "$rss" ] && rss=$m
  done
  if [ "$status" = ok ]; then
    local med
    med=$(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
    size=$(cd "$scratch" && du -sb --apparent-size $output 2>/dev/null | awk '{s+=$1} END {print s+0}')
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$set" "$cpus" "$label" "$op" "$bytes" "$med" "$rss" "$size" >>"$results"
    printf '  %-9s %-4s %-22s %-10s %8.2f s %7d KiB\n' "$set" "$cpus" "$label" "$op" "$med" "$rss"
  else
    printf '%s\t%s\t%s\t%s\t%s\tNA\tNA\tNA\n' "$set" "$cpus" "$label" "$op" "$bytes" >>"$results"
    printf '  %-9s %-4s %-22s %-10s failed\n' "$set" "$cpus" "$label" "$op"
  fi
}

K="$kelto"
fresh='rm -rf ./* && mkdir -p out'
rm -rf "$work/cache" && mkdir -p "$work/cache"
# cached OUT KEY COMMAND...: OUT made by COMMAND once per run of this script (kept under
# KEY), then copied, so the untimed preparation of a decompression run costs a copy.
cached() {
  local out=$1 key=$2
  shift 2
  if [ ! -e "$work/cache/$key" ]; then
    eval "$*" && mv "$out" "$work/cache/$key"
  fi
  cp -r "$work/cache/$key" "$out"
}

# The kelto option of an encoder level, and the most threads worth asking for on a cpu set.
level_flag() {
  case $1 in classic) echo "--classic" ;; default) echo "" ;; best) echo "--best" ;; esac
}
threads_on() {
  if [ "$1" = "0,1" ]; then echo 2; else echo "$cores"; fi
}

one_file_set() {
  local set=$1 cpus=$2 file=$data/$1
  local bytes
  bytes=$(stat -c %s "$file")
  local all
  all=$(threads_on "$cpus")
  local level flag t
  for level in ${levels//,/ }; do
    flag=$(level_flag "$level")
    for t in 1 "$all"; do
      [ "$level" = classic ] && [ "$t" != 1 ] && [ "$set" = big512 ] && continue  # one entry: same as -T 1
      run "$set" "$cpus" "kelto-$level -T$t" pack "$bytes" "a.qzr" "$fresh" \
        "$K pack -q -f --no-sync -T $t $flag a.qzr $file"
      run "$set" "$cpus" "kelto-$level -T$t" extract "$bytes" "out" \
        "$fresh && cached a.qzr $set-$level.qzr '$K pack -q -f --no-sync -T $all $flag a.qzr $file'" \
        "$K extract -q -f --no-sync -T $t -d out a.qzr"
      # On big512 only the default level's stream alone, for its size without an archive.
      [ "$set" = big512 ] && { [ "$level" != default ] || [ "$t" = 1 ]; } && continue
      run "$set" "$cpus" "kelto-$level -T$t" encode "$bytes" "a.lzs" "$fresh" \
        "$K encode -q -f --no-sync -T $t $flag $file -o a.lzs"
      [ "$set" = big512 ] && continue
      run "$set" "$cpus" "kelto-$level -T$t" decode "$bytes" "out" \
        "$fresh && cached a.lzs $set-$level.lzs '$K encode -q -f --no-sync -T $all $flag $file -o a.lzs'" \
        "$K decode -q -f --no-sync a.lzs -o out/a"
    done
  done
  if [ -n "$before" ]; then
    for t in 1 "$all"; do
      run "$set" "$cpus" "before-fast -T$t" pack "$bytes" "a.qzr" "$fresh" \
        "$before pack -q -f --no-sync -T $t --fast a.qzr $file"
      run "$set" "$cpus" "before-fast -T$t" extract "$bytes" "out" \
        "$fresh && cached a.qzr $set-before.qzr '$before pack -q -f --no-sync -T $all --fast a.qzr $file'" \
        "$before extract -q -f --no-sync -T $t -d out a.qzr"
    done
  fi
  run "$set" "$cpus" "gzip -6" pack "$bytes" a.gz "$fresh" "gzip -6 -c $file >a.gz"
  run "$set" "$cpus" "gzip -6" extract "$bytes" out "$fresh && cached a.gz $set-gzip-6.gz 'gzip -6 -c $file >a.gz'" "gzip -dc a.gz >out/a"
  run "$set" "$cpus" "gzip -1" pack "$bytes" a.gz "$fresh" "gzip -1 -c $file >a.gz"
  run "$set" "$cpus" "gzip -1" extract "$bytes" out "$fresh && cached a.gz $set-gzip-1.gz 'gzip -1 -c $file >a.gz'" "gzip -dc a.gz >out/a"
  run "$set" "$cpus" "pigz -6" pack "$bytes" a.gz "$fresh" "pigz -6 -c $file >a.gz"
  run "$set" "$cpus" "pigz -6" extract "$bytes" out "$fresh && cached a.gz $set-pigz-6.gz 'pigz -6 -c $file >a.gz'" "pigz -dc a.gz >out/a"
  run "$set" "$cpus" "zstd -3" pack "$bytes" a.zst "$fresh" "zstd -3 -q -c $file >a.zst"
  run "$set" "$cpus" "zstd -3" extract "$bytes" out "$fresh && cached a.zst $set-zstd-3.zst 'zstd -3 -q -c $file >a.zst'" "zstd -dq -c a.zst >out/a"
  run "$set" "$cpus" "zstd -3 -T0" pack "$bytes" a.zst "$fresh" "zstd -3 -T0 -q -c $file >a.zst"
  run "$set" "$cpus" "zip -6" pack "$bytes" a.zip "$fresh" "zip -6 -q -j a.zip $file"
  run "$set" "$cpus" "zip -6" extract "$bytes" out "$fresh && cached a.zip $set-zip.zip 'zip -6 -q -j a.zip $file'" "unzip -q -o a.zip -d out"
  run "$set" "$cpus" "compress" pack "$bytes" a.Z "$fresh" "compress -c $file >a.Z"
  run "$set" "$cpus" "compress" extract "$bytes" out "$fresh && cached a.Z $set-compress.Z 'compress -c $file >a.Z'" "compress -dc a.Z >out/a"
}

files_set() {
  local set=files100 cpus=$1 dir=$data/files100
  local bytes
  bytes=$(du -sb --apparent-size "$dir" | awk '{print $1}')
  local all
  all=$(threads_on "$cpus")
  local level flag t
  for level in ${levels//,/ }; do
    flag=$(level_flag "$level")
    for t in 1 "$all"; do
      run "$set" "$cpus" "kelto-$level -T$t" pack "$bytes" a.qzr "$fresh" \
        "$K pack -q -f --no-sync -T $t $flag a.qzr $dir/*"
      run "$set" "$cpus" "kelto-$level -T$t" extract "$bytes" out \
        "$fresh && cached a.qzr $set-$level.qzr '$K pack -q -f --no-sync -T $all $flag a.qzr $dir/*'" \
        "$K extract -q -f --no-sync -T $t -d out a.qzr"
    done
  done
  # The peers compress file by file in place: a copy of the set is made before each run.
  local copy="$fresh && cp -r $dir in"
  run "$set" "$cpus" "gzip -6" pack "$bytes" "in/*.gz" "$copy" "gzip -6 -k in/*"
  run "$set" "$cpus" "gzip -6" extract "$bytes" in "$copy && gzip -6 in/*" "gzip -d in/*.gz"
  run "$set" "$cpus" "gzip -1" pack "$bytes" "in/*.gz" "$copy" "gzip -1 -k in/*"
  run "$set" "$cpus" "gzip -1" extract "$bytes" in "$copy && gzip -1 in/*" "gzip -d in/*.gz"
  run "$set" "$cpus" "pigz -6" pack "$bytes" "in/*.gz" "$copy" "pigz -6 -k in/*"
  run "$set" "$cpus" "pigz -6" extract "$bytes" in "$copy && pigz -6 in/*" "pigz -d in/*.gz"
  run "$set" "$cpus" "zstd -3" pack "$bytes" "in/*.zst" "$copy" "zstd -3 -q in/*"
  run "$set" "$cpus" "zstd -3" extract "$bytes" in "$copy && zstd -3 -q --rm in/*" "zstd -dq --rm in/*.zst"
  run "$set" "$cpus" "zstd -3 -T0" pack "$bytes" "in/*.zst" "$copy" "zstd -3 -T0 -q in/*"
  run "$set" "$cpus" "zip -6" pack "$bytes" a.zip "$fresh" "zip -6 -q -j a.zip $dir/*"
  run "$set" "$cpus" "zip -6" extract "$bytes" out "$fresh && cached a.zip $set-zip.zip 'zip -6 -q -j a.zip $dir/*'" "unzip -q -o a.zip -d out"
  run "$set" "$cpus" "compress" pack "$bytes" "in/*.Z" "$copy" "compress -f in/*"
  run "$set" "$cpus" "compress" extract "$bytes" in "$copy && compress -f in/*" "compress -d -f in/*.Z"
}

# The tree set: the folder packed whole, its archive listed, tested and extracted. kelto with
# --no-sync and flushing (its default); the peers do not flush.
tree_set() {
  local set=tree cpus=$1 src=$data/tree
  local bytes
  bytes=$(du -sb --apparent-size "$src" | awk '{print $1}')
  local all
  all=$(threads_on "$cpus")
  local level flag t sync
  local here="cd $data &&"
  for level in ${levels//,/ }; do
    flag=$(level_flag "$level")
    for t in 1 "$all"; do
      for sync in --no-sync ""; do
        # Flushing is measured at the command line's default level, on all threads.
        [ -z "$sync" ] && { [ "$level" != default ] || [ "$t" = 1 ]; } && continue
        local label="kelto-$level -T$t"
        if [ -n "$sync" ]; then label="$label --no-sync"; else label="$label durable"; fi
        run "$set" "$cpus" "$label" pack "$bytes" a.qzr "$fresh" \
          "$here $K pack -q -f $sync -T $t $flag $scratch/a.qzr tree"
        run "$set" "$cpus" "$label" extract "$bytes" out \
          "$fresh && cached a.qzr $set-$level.qzr '(cd $data && $K pack -q -f --no-sync -T $all $flag $scratch/a.qzr tree)'" \
          "$K extract -q -f $sync -T $t -d out a.qzr"
      done
      run "$set" "$cpus" "kelto-$level -T$t" list "$bytes" "" \
        "$fresh && cached a.qzr $set-$level.qzr '(cd $data && $K pack -q -f --no-sync -T $all $flag $scratch/a.qzr tree)'" \
        "$K list a.qzr"
      run "$set" "$cpus" "kelto-$level -T$t" test "$bytes" "" \
        "$fresh && cached a.qzr $set-$level.qzr '(cd $data && $K pack -q -f --no-sync -T $all $flag $scratch/a.qzr tree)'" \
        "$K test -q -T $t a.qzr"
    done
  done
  local pack_zstd="tar -C $data -c tree | zstd -3 -T0 -q -c >a.tar.zst"
  run "$set" "$cpus" "tar+zstd -3 -T0" pack "$bytes" a.tar.zst "$fresh" "$pack_zstd"
  run "$set" "$cpus" "tar+zstd -3 -T0" extract "$bytes" out "$fresh && cached a.tar.zst $set-zstd.tar.zst '$pack_zstd'" \
    "zstd -dq -c a.tar.zst | tar -x -C out"
  run "$set" "$cpus" "tar+zstd -3 -T0" list "$bytes" "" "$fresh && cached a.tar.zst $set-zstd.tar.zst '$pack_zstd'" \
    "zstd -dq -c a.tar.zst | tar -t"
  run "$set" "$cpus" "tar+zstd -3 -T0" test "$bytes" "" "$fresh && cached a.tar.zst $set-zstd.tar.zst '$pack_zstd'" \
    "zstd -tq a.tar.zst"
  local pack_bsd="bsdtar --zstd -C $data -cf a.tar.zst tree"
  run "$set" "$cpus" "bsdtar --zstd" pack "$bytes" a.tar.zst "$fresh" "$pack_bsd"
  run "$set" "$cpus" "bsdtar --zstd" extract "$bytes" out "$fresh && cached a.tar.zst $set-bsd.tar.zst '$pack_bsd'" \
    "bsdtar -xf a.tar.zst -C out"
  run "$set" "$cpus" "bsdtar --zstd" list "$bytes" "" "$fresh && cached a.tar.zst $set-bsd.tar.zst '$pack_bsd'" \
    "bsdtar -tf a.tar.zst"
  local pack_zip="cd $data && zip -6 -r -q $scratch/a.zip tree"
  run "$set" "$cpus" "zip -6 -r" pack "$bytes" a.zip "$fresh" "$pack_zip"
  run "$set" "$cpus" "zip -6 -r" extract "$bytes" out "$fresh && cached a.zip $set.zip '($pack_zip)'" "unzip -q -o a.zip -d out"
  run "$set" "$cpus" "zip -6 -r" list "$bytes" "" "$fresh && cached a.zip $set.zip '($pack_zip)'" "unzip -l a.zip"
  run "$set" "$cpus" "zip -6 -r" test "$bytes" "" "$fresh && cached a.zip $set.zip '($pack_zip)'" "unzip -tq a.zip"
  local pack_pigz="tar -C $data -c tree | pigz -6 -c >a.tar.gz"
  run "$set" "$cpus" "tar+pigz -6" pack "$bytes" a.tar.gz "$fresh" "$pack_pigz"
  run "$set" "$cpus" "tar+pigz -6" extract "$bytes" out "$fresh && cached a.tar.gz $set.tar.gz '$pack_pigz'" \
    "pigz -dc a.tar.gz | tar -x -C out"
  run "$set" "$cpus" "tar+pigz -6" list "$bytes" "" "$fresh && cached a.tar.gz $set.tar.gz '$pack_pigz'" \
    "pigz -dc a.tar.gz | tar -t"
}

echo "kelto: $kelto ($("$kelto" --version 2>/dev/null || echo unknown version)); $cores cores; work: $work"
[ -z "$before" ] || echo "before: $before ($("$before" --version 2>/dev/null || echo unknown version))"
mkdir -p "$scratch"
cpu_sets=all
[ "$pinned" = 1 ] && cpu_sets="all 0,1"
for cpus in $cpu_sets; do
  for set in ${sets//,/ }; do
    case $set in
      corpus|big512) one_file_set "$set" "$cpus" ;;
      files100) files_set "$cpus" ;;
      tree) tree_set "$cpus" ;;
      *) echo "compare.sh: unknown set $set" >&2; exit 2 ;;
    esac
  done
done

# --- table -----------------------------------------------------------------------------
# MB/s is input bytes (the uncompressed size) per second for every operation; "size" is the
# compressed output against the input; "x peer" is the speed ratio to each peer on the same
# set, cpus and operation (pack rows against compressors, extract rows against decompressors);
# "bytes" is the output's exact size.
echo
awk -F'\t' '
  { key = $1 SUBSEP $2 SUBSEP $4
    row[NR] = $0
    if ($6 != "NA") { mbs[NR] = $5 / 1e6 / ($6 > 0 ? $6 : 0.001) } else { mbs[NR] = -1 }
    if ($3 !~ /^(kelto|before)/) { peer[$3] = 1; speed[key, $3] = mbs[NR] }
    n = NR }
  END {
    np = 0; for (p in peer) names[++np] = p
    for (i = 1; i <= np; i++) for (j = i + 1; j <= np; j++) if (names[j] < names[i]) { t = names[i]; names[i] = names[j]; names[j] = t }
    printf "| set | cpus | tool | op | MB/s | size | bytes | peak RSS MiB |"
    for (i = 1; i <= np; i++) printf " x %s |", names[i]
    printf "\n|---|---|---|---|---|---|---|---|"
    for (i = 1; i <= np; i++) printf "---|"
    printf "\n"
    for (r = 1; r <= n; r++) {
      split(row[r], f, "\t")
      key = f[1] SUBSEP f[2] SUBSEP f[4]
      if (mbs[r] < 0) { printf "| %s | %s | %s | %s | failed | | | |", f[1], f[2], f[3], f[4]; for (i = 1; i <= np; i++) printf " |"; printf "\n"; continue }
      sz = (f[4] == "pack" || f[4] == "encode") ? sprintf("%.1f %%", 100 * f[8] / f[5]) : ""
      by = (f[4] == "pack" || f[4] == "encode") ? f[8] : ""
      printf "| %s | %s | %s | %s | %.1f | %s | %s | %.1f |", f[1], f[2], f[3], f[4], mbs[r], sz, by, f[7] / 1024
      for (i = 1; i <= np; i++) {
        op = f[4]; if (op == "encode") op = "pack"; if (op == "decode") op = "extract"
        k2 = f[1] SUBSEP f[2] SUBSEP op
        if (f[3] ~ /^(kelto|before)/ && ((k2, names[i]) in speed) && speed[k2, names[i]] > 0) printf " %.2f |", mbs[r] / speed[k2, names[i]]
        else printf " |"
      }
      printf "\n"
    }
  }' "$results" | tee "$work/table.md"
echo
echo "table: $work/table.md; raw figures: $results"

# --- charts ----------------------------------------------------------------------------
# One PNG per set: MB/s (log scale) against the output's size in % of the input, one point
# per tool and level on all cores, pack on the left, extract on the right (an extract point
# sits at the size of the archive it read).
if [ "$plot" = 1 ]; then
  plotdir=${plotdir:-$work}
  mkdir -p "$plotdir"
  for set in ${sets//,/ }; do
    for op in pack extract; do
      awk -F'\t' -v set="$set" -v op="$op" '
        $1 == set && $2 == "all" && $6 != "NA" && $4 == "pack" { size[$3] = 100 * $8 / $5 }
        $1 == set && $2 == "all" && $6 != "NA" && $4 == op { mbs[$3] = $5 / 1e6 / ($6 > 0 ? $6 : 0.001); order[++n] = $3 }
        END { for (i = 1; i <= n; i++) { t = order[i]; if (t in size) printf "%.2f\t%.2f\t%s\t%d\n", size[t], mbs[t], t, (t ~ /^kelto/) } }' \
        "$results" >"$work/plot-$set-$op.tsv"
    done
    [ -s "$work/plot-$set-pack.tsv" ] || continue
    gnuplot <<EOF
set terminal pngcairo size 1400,600 font ",10"
set output "$plotdir/compare-$set.png"
set datafile separator "\t"
set multiplot layout 1,2 title "$set set, all $cores cores: speed against size (whole process, median of runs)"
set logscale y
set grid
set xlabel "output size, % of the input"
set ylabel "MB/s of input"
set key off
set offsets graph 0.08, graph 0.2, graph 0.15, graph 0.1
set title "pack"
plot "$work/plot-$set-pack.tsv" using 1:2:(\$4 > 0 ? 0x1f77b4 : 0x999999) with points pt 7 ps 1.4 lc rgb variable, \
     "" using 1:2:3 with labels offset 0,0.9 font ",8"
set title "extract"
plot "$work/plot-$set-extract.tsv" using 1:2:(\$4 > 0 ? 0x1f77b4 : 0x999999) with points pt 7 ps 1.4 lc rgb variable, \
     "" using 1:2:3 with labels offset 0,0.9 font ",8"
unset multiplot
EOF
    echo "chart: $plotdir/compare-$set.png"
  done
fi
