#!/bin/sh
# check-interop.sh - the Linux kelto and kelto.exe (under Wine) write the same classic bytes and
# restore each other's archives.
#
#   check-interop.sh LINUX_BUILD WINDOWS_BUILD
#
# Each build packs the samples (pack --classic where the verb has it: its default otherwise)
# and encodes each sample (encode --classic likewise); the archives and streams must be the
# same bytes. Then each build restores the other's archive and decodes the other's streams,
# to the samples' bytes. Last, each packs a tree with its default (tails), and each restores
# the other's tree with its paths, times and modes.
set -eu
linux_kelto=$(realpath "$1/host/kelto")
windows_build=$(realpath "$2")
source=$(cd "$(dirname "$0")/../.." && pwd)
wine_run="$source/cmake/toolchains/wine-run.sh $windows_build/wine-prefix"
windows_kelto="$windows_build/bin/kelto.exe"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

classic() {  # the --classic option of a verb, when the Linux kelto has it
  if "$linux_kelto" "$1" --help | grep -q -- '--classic'; then echo --classic; fi
}
pack_classic=$(classic pack)
encode_classic=$(classic encode)

mkdir "$work/in"
cp "$source"/samples/* "$work/in/"
cd "$work/in"
samples=$(ls)
fail=0
check() {  # check WHAT A B: A and B are the same bytes
  if cmp -s "$2" "$3"; then echo "same: $1"; else echo "DIFFERENT: $1 ($2, $3)"; fail=1; fi
}

# shellcheck disable=SC2086
"$linux_kelto" pack -q $pack_classic ../linux.qzr $samples
# shellcheck disable=SC2086
$wine_run "$windows_kelto" pack -q $pack_classic ../windows.qzr $samples
check "pack${pack_classic:+ $pack_classic} of the samples" ../linux.qzr ../windows.qzr
for f in $samples; do
  # shellcheck disable=SC2086
  "$linux_kelto" encode -q $encode_classic "$f" -o "../$f.linux.lzs"
  # shellcheck disable=SC2086
  $wine_run "$windows_kelto" encode -q $encode_classic "$f" -o "../$f.windows.lzs"
  check "encode${encode_classic:+ $encode_classic} $f" "../$f.linux.lzs" "../$f.windows.lzs"
done

cd "$work"
"$linux_kelto" extract -q windows.qzr -d from-windows
$wine_run "$windows_kelto" extract -q linux.qzr -d from-linux
for f in $samples; do
  check "Linux extract of kelto.exe's archive: $f" "in/$f" "from-windows/$f"
  check "kelto.exe extract of the Linux archive: $f" "in/$f" "from-linux/$f"
  "$linux_kelto" decode -q "$f.windows.lzs" -o "$f.linux-decoded"
  $wine_run "$windows_kelto" decode -q "$f.linux.lzs" -o "$f.windows-decoded"
  check "Linux decode of kelto.exe's stream: $f" "in/$f" "$f.linux-decoded"
  check "kelto.exe decode of the Linux stream: $f" "in/$f" "$f.windows-decoded"
done
# Default archives, with tails, of a tree: both builds list the same paths, times and modes
# for each other's archives, and each restores the other's with them. The tree holds what
# both systems keep: files of modes 0644 and 0444 (Windows keeps the read-only attribute
# alone), times in whole seconds, nested and empty folders.
mkdir -p tree/top/sub/deeper tree/top/empty
i=0
for f in $samples; do
  case $((i % 3)) in 0) d=top ;; 1) d=top/sub ;; *) d=top/sub/deeper ;; esac
  cp "in/$f" "tree/$d/$f"
  chmod 0644 "tree/$d/$f"
  touch -d "@$((1600000000 + i * 86461))" "tree/$d/$f"
  i=$((i + 1))
done
chmod 0444 "tree/top/$(ls tree/top | grep -v -e '^sub$' -e '^empty$' | head -n 1)"
(cd tree && "$linux_kelto" pack -q ../tailed-linux.qzr top)
(cd tree && $wine_run "$windows_kelto" pack -q ../tailed-windows.qzr top)
"$linux_kelto" list --machine tailed-linux.qzr | cut -f 4- > tailed-linux.list
"$linux_kelto" list --machine tailed-windows.qzr | cut -f 4- > tailed-windows.list
$wine_run "$windows_kelto" list --machine tailed-linux.qzr | tr -d '\r' | cut -f 4- > tailed-linux.wine-list
check "names, paths, times and modes of both default archives" tailed-linux.list tailed-windows.list
check "kelto.exe's listing of the Linux default archive" tailed-linux.list tailed-linux.wine-list
if cmp -s tailed-linux.qzr tailed-windows.qzr; then echo "same: default pack of the tree (bytes)"; fi
"$linux_kelto" extract -q tailed-windows.qzr -d tailed-from-windows
$wine_run "$windows_kelto" extract -q tailed-linux.qzr -d tailed-from-linux
state() {  # the files of a tree with their modes and times, and its folders
  (cd "$1" && find . -type f -printf '%P %m %T@\n' | sort && find . -type d -printf '%P/\n' | sort)
}
state tree > tree.state
for restored in tailed-from-windows tailed-from-linux; do
  state "$restored" > "$restored.state"
  check "paths, modes and times of $restored" tree.state "$restored.state"
  for f in $(cd tree && find . -type f); do
    check "$restored: $f" "tree/$f" "$restored/$f"
  done
done

if [ $fail -ne 0 ]; then
  echo "check-interop: the builds disagree" >&2
  exit 1
fi
echo "check-interop: the Linux and Windows builds agree"
