#!/usr/bin/env bash
# check-install.sh - checks installed Kelto trees as users find them, changing nothing in them.
#
#   check-install.sh BUILD_DIR   installs BUILD_DIR at two prefixes, checks both, moves the
#                                second to another folder and checks it there again
#   check-install.sh --tree P    checks the tree already installed at P (for example /usr)
#
# For each tree: kelto and libkeltozip find their libraries inside the tree, with no
# LD_LIBRARY_PATH; the installed kelto reports the tree's version, packs a file and restores
# it; its manual page renders without a warning and its bash completion completes the verbs;
# both consumers (consumer.cpp, and consumer-x11.cpp beside X11's Xmd.h) are built with
# find_package(Kelto) and with pkg-config, each finding this tree, and run; and the examples
# of the guide and the README (docs/examples) are built against the tree and run. On the
# first tree the consumer is built with g++ and clang++, in C++17 and C++20, both ways, with
# -Wall -Wextra -Wpedantic -Werror. Last, the source is built with static libraries
# (BUILD_SHARED_LIBS=OFF) and installed, and the consumer is built against that tree the
# same ways (pkg-config --static) and run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
examples=$(cd "$here/../../docs/examples" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH

fail() {
  echo "check-install: $*" >&2
  exit 1
}

# The library folder of the tree at $1: lib, or the multiarch one of a /usr install.
libdir_of() {
  local d
  for d in lib "lib/$(c++ -print-multiarch)" lib64; do
    [ -f "$1/$d/pkgconfig/keltozip.pc" ] && { echo "$1/$d"; return; }
  done
  fail "$1: no keltozip.pc in lib/*/pkgconfig"
}

# requires_from_tree BINARY LIBDIR LIB...: the loader takes each LIB of BINARY from LIBDIR.
requires_from_tree() {
  local binary=$1 libdir=$2 lib found
  shift 2
  for lib in "$@"; do
    found=$(ldd "$binary" | awk -v lib="$lib" '$1 == lib && $3 != "not" { print $3 }')
    if [ -z "$found" ] || [ "$(realpath "$found")" != "$(realpath "$libdir/$lib")" ]; then
      fail "$binary takes $lib from '${found:-nowhere}', not from $libdir"
    fi
  done
}

# check_tree PREFIX LABEL
check_tree() {
  local prefix=$1 out=$work/$2
  local libdir
  libdir=$(libdir_of "$prefix")
  mkdir -p "$out/files" "$out/restored"

  requires_from_tree "$prefix/bin/kelto" "$libdir" libkeltozip.so.1 libkeltocompress.so.1
  requires_from_tree "$libdir/libkeltozip.so.1" "$libdir" libkeltocompress.so.1

  # The program: a small file packed and restored byte for byte.
  {
    echo "Kelto packs this file and restores it."
    seq 1 2000
  } >"$out/files/notes.txt"
  "$prefix/bin/kelto" pack -q "$out/notes.qzr" "$out/files/notes.txt"
  "$prefix/bin/kelto" extract -q "$out/notes.qzr" -d "$out/restored"
  cmp "$out/files/notes.txt" "$out/restored/notes.txt" || fail "$prefix/bin/kelto: restored file differs"
  # The program's version is the one the tree's packages name.
  local version option
  version=$(sed -n 's/^Version: //p' "$libdir/pkgconfig/keltozip.pc")
  for option in --version -V; do
    [ "$("$prefix/bin/kelto" "$option")" = "kelto $version" ] ||
      fail "$prefix/bin/kelto $option says '$("$prefix/bin/kelto" "$option")', not 'kelto $version'"
  done
  check_manual_and_completion "$prefix"
  echo "$prefix: kelto $version runs from the tree, its manual page and completion: ok"

  # The consumer through the CMake package of this tree.
  cmake -S "$here" -B "$out/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >"$out/cmake.log" ||
    { cat "$out/cmake.log"; fail "$prefix: configuring the consumer failed"; }
  local kelto_dir
  kelto_dir=$(sed -n 's/^Kelto_DIR:PATH=//p' "$out/cmake/CMakeCache.txt")
  [ "$(realpath "$kelto_dir")" = "$(realpath "$libdir/cmake/Kelto")" ] ||
    fail "find_package(Kelto) found $kelto_dir, not the tree at $prefix"
  cmake --build "$out/cmake" >"$out/build.log" || { cat "$out/build.log"; fail "$prefix: building the consumer failed"; }
  "$out/cmake/consumer" "$out"
  "$out/cmake/consumer-x11" "$out"
  echo "$prefix: find_package(Kelto): ok"

  # The consumer through the pkg-config files of this tree.
  export PKG_CONFIG_PATH="$libdir/pkgconfig"
  local pc_libdir
  pc_libdir=$(pkg-config --variable=libdir keltozip)
  [ "$(realpath "$pc_libdir")" = "$(realpath "$libdir")" ] || fail "keltozip.pc names libdir $pc_libdir, not $libdir"
  # shellcheck disable=SC2046
  c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -o "$out/pc-consumer" "$here/consumer.cpp" \
    -DKELTO_PACKAGE_VERSION="\"$(pkg-config --modversion keltozip)\"" \
    -DKELTO_ZIP_LIBRARY="\"$pc_libdir/libkeltozip.so.1\"" \
    $(pkg-config --cflags --libs keltozip) -Wl,-rpath,"$pc_libdir" -ldl
  "$out/pc-consumer" "$out"
  # shellcheck disable=SC2046
  c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -o "$out/pc-consumer-x11" "$here/consumer-x11.cpp" \
    $(pkg-config --cflags --libs keltozip) -Wl,-rpath,"$pc_libdir"
  "$out/pc-consumer-x11" "$out"
  unset PKG_CONFIG_PATH
  echo "$prefix: pkg-config keltozip: ok"

  # The guide's and the README's examples, built against this tree; cli.sh runs its kelto.
  cmake -S "$examples" -B "$out/examples" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DKELTO_PROGRAM="$prefix/bin/kelto" >"$out/examples.log" ||
    { cat "$out/examples.log"; fail "$prefix: configuring the examples failed"; }
  cmake --build "$out/examples" >>"$out/examples.log" ||
    { cat "$out/examples.log"; fail "$prefix: building the examples failed"; }
  ctest --test-dir "$out/examples" --output-on-failure >>"$out/examples.log" ||
    { cat "$out/examples.log"; fail "$prefix: the examples failed"; }
  echo "$prefix: examples of the guide and the README: ok"
}

# consumer_matrix PREFIX LABEL [--static]: consumer.cpp built against the tree at PREFIX with
# g++ and clang++, in C++17 and C++20, through find_package(Kelto) and through pkg-config
# (--static for a tree of static libraries), under -Wall -Wextra -Wpedantic -Werror; each run.
consumer_matrix() {
  local prefix=$1 out=$work/$2-matrix static=${3:-} libdir cxx std pc_flags defines
  libdir=$(libdir_of "$prefix")
  mkdir -p "$out"
  if [ "$static" = --static ]; then
    pc_flags=--static
    defines=-DKELTO_STATIC
  else
    pc_flags=
    defines="-DKELTO_ZIP_LIBRARY=\"$libdir/libkeltozip.so.1\""
  fi
  for cxx in g++ clang++; do
    for std in 17 20; do
      local build=$out/cmake-$cxx-$std
      cmake -S "$here" -B "$build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
        -DCMAKE_CXX_STANDARD="$std" >"$build.log" 2>&1 &&
        cmake --build "$build" --target consumer >>"$build.log" 2>&1 ||
        { cat "$build.log"; fail "$prefix: the consumer does not build with $cxx in C++$std (find_package)"; }
      "$build/consumer" "$out" >/dev/null
      # shellcheck disable=SC2046,SC2086
      "$cxx" -std=c++$std -Wall -Wextra -Wpedantic -Werror -o "$out/pc-$cxx-$std" "$here/consumer.cpp" $defines \
        -DKELTO_PACKAGE_VERSION="\"$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --modversion keltozip)\"" \
        $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config $pc_flags --cflags --libs keltozip) -Wl,-rpath,"$libdir" -ldl ||
        fail "$prefix: the consumer does not build with $cxx in C++$std (pkg-config $pc_flags)"
      "$out/pc-$cxx-$std" "$out" >/dev/null
    done
  done
  echo "$prefix: the consumer with g++ and clang++, C++17 and C++20, find_package and pkg-config $pc_flags: ok"
}

# check_static_tree SOURCE: the source built with static libraries, installed, and the
# consumer and the examples built against that tree and run.
check_static_tree() {
  local source=$1 build=$work/static-build prefix=$work/static
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
    -DKELTO_BUILD_TESTS=OFF >"$build.log" 2>&1 && cmake --build "$build" >>"$build.log" 2>&1 ||
    { tail -30 "$build.log"; fail "the static build failed"; }
  cmake --install "$build" --prefix "$prefix" >/dev/null
  local libdir
  libdir=$(libdir_of "$prefix")
  [ -f "$libdir/libkeltocompress.a" ] && [ -f "$libdir/libkeltozip.a" ] || fail "$prefix: no static libraries"
  ! ls "$libdir"/libkelto*.so* >/dev/null 2>&1 || fail "$prefix: a static tree holds shared libraries"
  consumer_matrix "$prefix" static --static
  cmake -S "$examples" -B "$work/static-examples" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DKELTO_PROGRAM="$prefix/bin/kelto" >"$work/static-examples.log" &&
    cmake --build "$work/static-examples" >>"$work/static-examples.log" &&
    ctest --test-dir "$work/static-examples" --output-on-failure >>"$work/static-examples.log" ||
    { cat "$work/static-examples.log"; fail "$prefix: the examples failed against static libraries"; }
  echo "$prefix: static libraries, the consumer and the examples: ok"
}

# check_manual_and_completion PREFIX: the manual page and the bash completion stand where the
# install rules put them; man renders the page without a warning (when man is there), and the
# completion, loaded alone, completes a verb.
check_manual_and_completion() {
  local page=$1/share/man/man1/kelto.1.gz completion=$1/share/bash-completion/completions/kelto
  [ -f "$page" ] || fail "no manual page at $page"
  gzip -t "$page" || fail "$page is not gzip"
  if command -v man >/dev/null; then
    local warnings
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l $page failed: $warnings"
    [ -z "$warnings" ] || fail "man -l $page warns: $warnings"
  else
    echo "check-install: no man here; the manual page is not rendered"
  fi
  [ -f "$completion" ] || fail "no bash completion at $completion"
  local words
  # shellcheck disable=SC2016
  words=$(bash -c 'source "$1"; COMP_WORDS=(kelto ext); COMP_CWORD=1; _kelto; echo "${COMPREPLY[*]}"' _ "$completion")
  [ "$words" = extract ] || fail "$completion completes 'kelto ext' to '$words', not 'extract'"
}

if [ "${1:-}" = --tree ]; then
  [ $# -eq 2 ] || fail "usage: check-install.sh BUILD_DIR | --tree PREFIX"
  check_tree "$2" tree
  exit 0
fi
[ $# -eq 1 ] || fail "usage: check-install.sh BUILD_DIR | --tree PREFIX"
build=$(realpath "$1")

# Two prefixes of different depth; then the second tree moves elsewhere as a whole.
cmake --install "$build" --prefix "$work/one" >/dev/null
cmake --install "$build" --prefix "$work/opt/kelto/two" >/dev/null
check_tree "$work/one" one
consumer_matrix "$work/one" one
check_tree "$work/opt/kelto/two" two
mkdir -p "$work/moved/deeper"
mv "$work/opt/kelto/two" "$work/moved/deeper/kelto"
check_tree "$work/moved/deeper/kelto" moved
check_static_tree "$(cd "$here/../.." && pwd)"
echo "check-install: two prefixes, a moved tree and a tree of static libraries: ok"
