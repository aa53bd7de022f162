#!/usr/bin/env bash
# Installs a build tree into a temporary prefix and builds a program against it twice: with
# find_package(Kelto) and with pkg-config. Usage: check-install.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
libdir=$(find "$work/prefix" -name libkeltocompress.so -printf '%h\n' | head -1)

cmake -S "$here" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
LD_LIBRARY_PATH="$libdir" "$work/cmake-build/consumer" "$work"
echo "find_package(Kelto): ok"

export PKG_CONFIG_PATH="$libdir/pkgconfig"
sed -i "s|^prefix=.*|prefix=$work/prefix|" "$libdir"/pkgconfig/*.pc
# shellcheck disable=SC2046
c++ -std=c++17 -o "$work/pc-consumer" "$here/consumer.cpp" $(pkg-config --cflags --libs keltozip)
LD_LIBRARY_PATH="$libdir" "$work/pc-consumer" "$work"
echo "pkg-config keltozip: ok"
