#!/bin/sh
# check-public-headers.sh - the installed headers are the public ones, whole, and nothing else.
#
#   check-public-headers.sh BUILD_DIR SOURCE_DIR
#
# Installs the Development component of BUILD_DIR into a scratch prefix and checks that no
# installed header is marked internal ("(internal" in its opening comment), that every header an
# installed header includes is installed too, and that each header of compress/ is either
# installed or marked internal, so that a new header has to be one or the other.
set -eu
build=$1
source=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" --component Development >/dev/null
include=$prefix/include
[ -d "$include/kelto" ] || {
  echo "check-public-headers: nothing installed under include/kelto"
  exit 1
}

status=0
marked() { head -n 3 "$1" | grep -q '(internal'; }
for header in $(cd "$include" && find kelto -name '*.h' | sort); do
  if marked "$include/$header"; then
    echo "check-public-headers: $header is installed but marked internal"
    status=1
  fi
  folder=$(dirname "$header")
  for target in $(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/p' "$include/$header"); do
    if [ ! -f "$include/$folder/$target" ] && [ ! -f "$include/$target" ]; then
      echo "check-public-headers: $header includes $target, which is not installed"
      status=1
    fi
  done
done
for header in $(cd "$source/compress" && ls *.h platform/*.h); do
  if [ ! -f "$include/kelto/$header" ] && ! marked "$source/compress/$header"; then
    echo "check-public-headers: compress/$header is neither installed nor marked internal"
    status=1
  fi
done
exit $status
