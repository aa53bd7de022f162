#!/usr/bin/env bash
# cli.sh - the command-line session of the guide, run in an empty folder: every command the
# guide shows runs here, and what the guide says of its result is checked after it.
# Usage: cli.sh KELTO (the program to run as kelto)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
kelto() { "$program" "$@"; }
fail() {
  echo "cli.sh: $*" >&2
  exit 1
}
# Listings show names as the local character set has them; C counts as UTF-8.
export LC_ALL=C

for i in $(seq 1 400); do echo "line $i of the notes, much like the others"; done >a.txt
for i in $(seq 1 300); do echo "another file, row $i"; done >b.txt

#! [pack]
kelto pack notes a.txt b.txt                # writes notes.qzr
kelto list notes.qzr
kelto test notes.qzr
kelto extract notes.qzr -d restored         # makes the folder restored
#! [pack]
cmp a.txt restored/a.txt && cmp b.txt restored/b.txt || fail "restored files differ"
kelto list notes.qzr | diff - "$here/list.out" || fail "the listing is not list.out"

{
#! [status]
kelto extract notes.qzr -d restored || echo "exit status $?"     # a.txt and b.txt are there
kelto extract -k notes.qzr -d restored                            # keeps them: status 0
head -c 100 notes.qzr >cut.qzr
kelto test cut.qzr || echo "exit status $?"                       # a damaged archive
#! [status]
} >status.out 2>&1
[ "$(grep '^exit status' status.out | tr '\n' ' ')" = "exit status 1 exit status 3 " ] ||
  { cat status.out; fail "the statuses are not 1 and 3"; }

#! [pipes]
kelto pack - a.txt b.txt | kelto extract - -d copy     # an archive through a pipe
kelto extract -c notes.qzr b.txt >b.copy              # one member to standard output
#! [pipes]
cmp a.txt copy/a.txt && cmp b.txt b.copy || fail "the piped files differ"

mkdir -p src/docs src/empty
cp a.txt src/README.md
cp b.txt src/docs/README.md
chmod 755 src/docs
printf '%s\n' src/README.md >list.txt
#! [trees]
kelto pack src.qzr src                      # src/README.md, src/docs/README.md, src/empty/
kelto list -v src.qzr                       # modes and times, as tar -tv
kelto extract src.qzr -d tree               # tree/src, with its times and modes
kelto extract src.qzr src/docs -d docs      # only what lies below src/docs
kelto pack --files-from list.txt some.qzr   # the operands from a list, one a line
#! [trees]
diff -r src tree/src || fail "the tree differs"
[ -f docs/src/docs/README.md ] && [ ! -e docs/src/README.md ] || fail "the member is not src/docs alone"
[ "$(kelto list --machine some.qzr | cut -f5)" = README.md ] || fail "the list gave no operand"

size=$(stat -c %s src.qzr)
head -c $((size - 30)) src.qzr >cut.qzr
#! [salvage]
kelto extract --salvage cut.qzr -d rescued || echo "exit status $?"
#! [salvage]
cmp src/README.md rescued/src/README.md || fail "the salvaged file differs"

cat a.txt a.txt >big.log
cp b.txt more.log
#! [streams]
kelto encode -z huffman big.log -o big.huf
kelto encode --append more.log -o big.huf        # a second stream, in the first one's codec
kelto info big.huf
kelto decode --stream 1 big.huf -o more.copy
#! [streams]
cmp more.log more.copy || fail "stream 1 differs"

cp a.txt 报告.txt
cp b.txt 乗.txt
#! [for-windows]
kelto pack --names=cp936 for-windows.qzr 报告.txt 乗.txt
#! [for-windows]
mv for-windows.qzr from-windows.qzr
kelto list from-windows.qzr 2>list-raw.err | diff - "$here/list-raw.out" || fail "the raw listing is not list-raw.out"
diff list-raw.err "$here/list-raw.err" || fail "the warning is not list-raw.err"
#! [windows]
kelto list --names=cp936 from-windows.qzr
kelto extract --names=cp936 from-windows.qzr -d from-windows
#! [windows]
kelto list --names=cp936 from-windows.qzr | diff - "$here/list-cp936.out" || fail "the listing is not list-cp936.out"
cmp a.txt from-windows/报告.txt && cmp b.txt from-windows/乗.txt || fail "the converted names' files differ"
echo "cli.sh: ok"
