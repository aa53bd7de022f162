#!/usr/bin/env bash
# campaign.sh - a long fuzzing campaign: every libFuzzer target at once for the given time,
# new inputs merged back into fuzz/corpus/<target>/, and per target the executions, the
# coverage reached and the crashes found.
#
#   bash fuzz/campaign.sh HOURS [--targets t1,t2] [--archive-workers N] [--work DIR]
#
# HOURS may be a fraction (0.05 is three minutes). Each target runs on one core for HOURS;
# fuzz_archive_extract runs on --archive-workers cores (4 by default), since the archive
# reader holds the most paths. Builds build-fuzz (clang, ASan+UBSan, libFuzzer) when it is
# missing. Crash, timeout, leak and out-of-memory inputs are kept in the work folder and
# listed at the end; copy each into fuzz/corpus/<target>/ once it is fixed, so ctest replays
# it on every build.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
root=$PWD

[ $# -ge 1 ] || { sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
hours=$1
shift
targets=""
archive_workers=4
work=""
while [ $# -gt 0 ]; do
  case $1 in
    --targets) targets=${2//,/ }; shift 2 ;;
    --archive-workers) archive_workers=$2; shift 2 ;;
    --work) work=$(cd "$caller" && realpath -m "$2"); shift 2 ;;
    *) echo "campaign.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
seconds=$(awk -v h="$hours" 'BEGIN {s = int(h * 3600); if (s < 10) s = 10; print s}')

if [ ! -d build-fuzz ]; then cmake --preset fuzz >/dev/null; fi
cmake --build build-fuzz -j "$(nproc)" >/dev/null
if [ -z "$targets" ]; then
  targets=$(cd build-fuzz/fuzz && ls fuzz_* | grep -v '_replay$' | grep -v '\.' || true)
fi
[ -n "$targets" ] || { echo "campaign.sh: no fuzz targets in build-fuzz/fuzz" >&2; exit 1; }
[ -z "$work" ] && work=$(mktemp -d "${TMPDIR:-/tmp}/kelto-campaign-XXXXXX")
mkdir -p "$work"

# The longest input worth trying: an LZSS stream gains nothing past a few windows, the
# Huffman model rebuilds at 32767 bytes, LZW passes every code width by 128 KiB.
max_len() {
  case $1 in
    *huff*) echo 65536 ;;
    *lzw*) echo 131072 ;;
    *archive*) echo 65536 ;;
    *) echo 8192 ;;
  esac
}

echo "campaign: $seconds s per target, work folder $work"
for t in $targets; do
  mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
  [ -d "fuzz/corpus/$t" ] && cp -r "fuzz/corpus/$t/." "$work/$t/corpus/"
  workers=1
  [ "$t" = fuzz_archive_extract ] && workers=$archive_workers
  # Fork mode goes on after a finding, so one crash does not end the target's time.
  (cd "$work/$t" && exec "$root/build-fuzz/fuzz/$t" -fork="$workers" -ignore_crashes=1 \
      -ignore_timeouts=1 -ignore_ooms=1 -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -malloc_limit_mb=256 -max_len="$(max_len "$t")" \
      -dict="$root/fuzz/kelto.dict" -artifact_prefix="$work/$t/artifacts/" \
      corpus >"$work/$t/log.txt" 2>&1) &
done
wait

printf '\n| target | cores | executions | coverage (edges) | features | corpus | new kept | findings |\n'
printf '|---|---|---|---|---|---|---|---|\n'
for t in $targets; do
  workers=1
  [ "$t" = fuzz_archive_extract ] && workers=$archive_workers
  # Fork mode's status lines: "#RUNS: cov: C ft: F corp: N exec/s E ...".
  last=$(grep -E '^#[0-9]+: cov:' "$work/$t/log.txt" | tail -1 || true)
  runs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
  cov=$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<<"$last")
  ft=$(sed -E 's/.* ft: ([0-9]+).*/\1/' <<<"$last")
  before=$(find "fuzz/corpus/$t" -type f 2>/dev/null | wc -l)
  mkdir -p "fuzz/corpus/$t"
  # Keeps only the inputs that reach something the kept corpus does not.
  "$root/build-fuzz/fuzz/$t" -merge=1 -max_len="$(max_len "$t")" -timeout=10 -rss_limit_mb=2048 \
      "fuzz/corpus/$t" "$work/$t/corpus" >"$work/$t/merge.txt" 2>&1 || true
  after=$(find "fuzz/corpus/$t" -type f | wc -l)
  findings=$(find "$work/$t/artifacts" -type f | wc -l)
  printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' "$t" "$workers" "${runs:-?}" "${cov:-?}" "${ft:-?}" \
    "$after" "$((after - before))" "$findings"
done
echo
if find "$work" -path '*/artifacts/*' -type f | grep -q .; then
  echo "findings:"
  find "$work" -path '*/artifacts/*' -type f | sort
else
  echo "no findings"
fi
echo "logs: $work/<target>/log.txt"
