#!/bin/sh
# check-interop.sh - the Linux kelto and kelto.exe (under Wine) write the same classic bytes and
# restore each other's archives.
#
#   check-interop.sh LINUX_BUILD WINDOWS_BUILD
#
# Each build packs the samples (pack --classic where the verb has it: its default otherwise)
# and encodes each sample (encode --classic likewise); the archives and streams must be the
# same bytes. Then each build restores the other's archive and decodes the other's streams,
# to the samples' bytes.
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
if [ $fail -ne 0 ]; then
  echo "check-interop: the builds disagree" >&2
  exit 1
fi
echo "check-interop: the Linux and Windows builds agree"
