#!/usr/bin/env bash
# check-debs.sh - builds the Debian packages and checks them as a user meets them: lintian
# finds no error, `apt-get install ./*.deb` installs them, the tree they put under /usr
# passes the same checks as any installed tree (check-install.sh --tree /usr), and
# `apt-get remove` takes every file away again. Installs into the system: root or sudo.
set -euo pipefail
cd "$(dirname "$0")/../.."
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
packages=(kelto libkelto-dev libkelto1)

out=$(mktemp -d)
installed=0
cleanup() {
  if [ "$installed" -eq 1 ]; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get remove -y -qq "${packages[@]}" >/dev/null
  fi
  rm -rf "$out"
}
trap cleanup EXIT
# apt reads local packages as its own unprivileged user.
chmod 755 "$out"

bash tools/build-debs.sh "$out" >/dev/null
for deb in "$out"/*.deb; do
  echo "== $(basename "$deb")"
  dpkg-deb --field "$deb" Package Version Depends
  dpkg-deb --contents "$deb"
done

echo "== lintian"
lintian --fail-on error "$out"/*.deb
echo "lintian: no errors"

installed=1
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "$out"/*.deb >/dev/null
for p in "${packages[@]}"; do
  version=$(dpkg-query -W -f='${Version}' "$p")
  [ "$version" = "$(dpkg-deb --field "$out/${p}"_*.deb Version)" ] || {
    echo "check-debs: $p $version installed, not the package built" >&2
    exit 1
  }
done
bash tests/install/check-install.sh --tree /usr

DEBIAN_FRONTEND=noninteractive $SUDO apt-get remove -y -qq "${packages[@]}" >/dev/null
installed=0
for deb in "$out"/*.deb; do
  # Every file of the package, not the folders it shares with others.
  while read -r path; do
    if [ -f "$path" ] || [ -L "$path" ]; then
      echo "check-debs: $path is left after apt-get remove" >&2
      exit 1
    fi
  done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|')
done
echo "check-debs: built, lintian clean of errors, installed, checked and removed: ok"
