#!/usr/bin/env bash
# check-debs.sh - builds the Debian packages and checks them as a user meets them: built
# from a tree exported with `git archive` under the common umask 002 (files of mode 0664),
# lintian finds no error and no warning, `apt-get install ./*.deb` installs them, the tree
# they put under /usr passes the same checks as any installed tree (check-install.sh --tree
# /usr), and `apt-get remove` takes every file away again. Installs into the system: root or
# sudo. The export holds the last commit and the changes to files git tracks; outside a git
# work tree the packages are built from the tree as it is.
set -euo pipefail
cd "$(dirname "$0")/../.."
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
packages=(kelto libkelto-dev libkeltocompress1 libkeltozip1)

out=$(mktemp -d)
installed=0
cleanup() {
  if [ "$installed" -eq 1 ]; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 remove -y -qq "${packages[@]}" >/dev/null
  fi
  rm -rf "$out"
}
trap cleanup EXIT
# apt reads local packages as its own unprivileged user.
chmod 755 "$out"

source_tree=$PWD
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  source_tree=$out/source
  mkdir "$source_tree"
  commit=$(git stash create 2>/dev/null || true)
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
  (umask 002 && git archive "${commit:-HEAD}" | tar -x -C "$source_tree")
else
  echo "check-debs: not a git work tree: the packages are built from the tree as it is"
fi
(umask 002 && bash "$source_tree/tools/build-debs.sh" "$out/debs" >/dev/null)
mv "$out"/debs/*.deb "$out"/
rm -rf "$out/debs" "$out/source"
for deb in "$out"/*.deb; do
  echo "== $(basename "$deb")"
  dpkg-deb --field "$deb" Package Version Depends
  dpkg-deb --contents "$deb"
done

echo "== lintian"
lintian --fail-on warning "$out"/*.deb
echo "lintian: no errors, no warnings"

installed=1
DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "$out"/*.deb >/dev/null
for p in "${packages[@]}"; do
  version=$(dpkg-query -W -f='${Version}' "$p")
  [ "$version" = "$(dpkg-deb --field "$out/${p}"_*.deb Version)" ] || {
    echo "check-debs: $p $version installed, not the package built" >&2
    exit 1
  }
done
bash tests/install/check-install.sh --tree /usr

DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 remove -y -qq "${packages[@]}" >/dev/null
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
echo "check-debs: built from a git archive export, lintian clean, installed, checked and removed: ok"
