#!/usr/bin/env bash
# build-debs.sh - builds the Debian packages libkeltocompress1, libkeltozip1, libkelto-dev and
# kelto: a tree for /usr with Debian's build flags (hardening included), then cpack. The .deb
# files land in OUT.
# Usage: bash tools/build-debs.sh [OUT]     (default OUT: build-deb/packages)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$PWD/build-deb
out=$(realpath -m "${1:-$build/packages}")

# The changelog's date is the last commit's, so the same commit gives the same packages.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# CMake reads CXXFLAGS and LDFLAGS at the first configure, but no CPPFLAGS.
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CXXFLAGS LDFLAGS

# The libraries go to the system's library folder, where the loader finds them without a
# run path; build type None leaves the optimisation to Debian's flags.
rm -rf "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_SKIP_INSTALL_RPATH=ON -DKELTO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${KELTO_JOBS:-6}" >/dev/null
cpack --config "$build/CPackConfig.cmake" -B "$build/cpack" >/dev/null
# CPack gives a package of libraries in the loader's folder postinst and postrm scripts that
# run ldconfig; the package's ldconfig trigger does that, so the scripts are taken out and
# the package is built again from what CPack put in it.
for deb in "$build"/cpack/libkeltocompress1_*.deb "$build"/cpack/libkeltozip1_*.deb; do
  tree=$build/repack/$(basename "$deb" .deb)
  rm -rf "$tree"
  mkdir -p "$tree"
  dpkg-deb --raw-extract "$deb" "$tree"
  rm -f "$tree/DEBIAN/postinst" "$tree/DEBIAN/postrm"
  chmod 0755 "$tree" "$tree/DEBIAN"
  dpkg-deb --root-owner-group -Zgzip --build "$tree" "$deb" >/dev/null
done
mkdir -p "$out"
cp "$build"/cpack/*.deb "$out"/
ls "$out"/*.deb
