#!/bin/sh
# check-package.sh - the Windows package as a user gets it: unpacked anywhere, its kelto.exe
# runs, and a program built against it with find_package(Kelto) runs with its DLLs.
#
#   check-package.sh WINDOWS_BUILD
#
# The package is WINDOWS_BUILD/kelto-<version>-win64.zip (the build's "package" target);
# the programs run under Wine in the build's prefix.
set -eu
build=$(realpath "$1")
source=$(cd "$(dirname "$0")/../.." && pwd)
run="$source/cmake/toolchains/wine-run.sh $build/wine-prefix"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "check-package: $*" >&2
  exit 1
}

# The package of the build's own version, not one an earlier version left in the folder.
name=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$build/CPackConfig.cmake" 2>/dev/null)
package="$build/$name.zip"
[ -n "$name" ] && [ -f "$package" ] || fail "no package in $build: build its package target first"
(cd "$work" && cmake -E tar xf "$package")
root=$(ls -d "$work"/kelto-*-win64)
for f in bin/KeltoCompress.dll bin/KeltoZip.dll bin/kelto.exe lib/KeltoCompress.dll.a lib/KeltoZip.dll.a \
         lib/cmake/Kelto/KeltoConfig.cmake include/kelto/KeltoCompress.h include/kelto/KeltoZip.h \
         share/doc/kelto/licences/Kelto.txt share/doc/kelto/licences/MinGW-w64-runtime.txt \
         share/doc/kelto/licences/GCC-runtime-libraries.txt share/doc/kelto/licences/libxxhash.txt; do
  [ -f "$root/$f" ] || fail "the package has no $f"
done
# The modules need nothing beside them but the system's own DLLs.
for module in "$root"/bin/*.dll "$root"/bin/*.exe; do
  foreign=$(x86_64-w64-mingw32-objdump -p "$module" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z' |
            grep -vxE 'keltocompress\.dll|keltozip\.dll|kernel32\.dll|msvcrt\.dll|user32\.dll|comdlg32\.dll|api-ms-win-.*' ||
            true)
  [ -z "$foreign" ] || fail "$(basename "$module") needs $foreign, which the package does not hold"
done
version=$($run "$root/bin/kelto.exe" --version | tr -d '\r')
case $version in "kelto "*) ;; *) fail "kelto.exe --version printed \"$version\"" ;; esac

# A program of the user's, built against the unpacked package.
mkdir "$work/consumer"
cat > "$work/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(KeltoPackageConsumer LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 17)
add_compile_options(-Wall -Wextra -Werror)
find_package(Kelto 1.1 REQUIRED COMPONENTS Compress Zip)
add_executable(streams streams.cpp)
target_include_directories(streams PRIVATE ${EXAMPLES})
target_link_libraries(streams PRIVATE Kelto::Zip)
CMAKE
cp "$source/docs/examples/streams.cpp" "$work/consumer/"
cmake -S "$work/consumer" -B "$work/consumer/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$source/cmake/toolchains/mingw-w64-x86_64.cmake" \
  -DKelto_DIR="$root/lib/cmake/Kelto" -DEXAMPLES="$source/docs/examples" \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configuring the consumer failed"; }
cmake --build "$work/consumer/build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "building the consumer failed"; }
cp "$root"/bin/*.dll "$work/consumer/build/"
mkdir "$work/run"
(cd "$work/run" && $run "$work/consumer/build/streams.exe") || fail "the consumer failed"
echo "check-package: $(basename "$package") unpacks, runs and builds a program that runs"
