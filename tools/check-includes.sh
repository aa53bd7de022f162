#!/bin/sh
# check-includes.sh - what the units of one folder may include, as CONTRIBUTING.md states it.
#
#   check-includes.sh FOLDER SOURCE_DIR PUBLIC_DIR
#
#   zip    its own headers, the headers of ui/ and the public headers <kelto/...>
#   ui     its own headers and <kelto/platform/WinTypes.h>
#   host   its own headers and the public headers <kelto/...>
#
# PUBLIC_DIR is the build's include folder, whose kelto/ holds the public headers as they are
# installed. A quoted path with a folder in it, an internal header of compress/ or a header of
# a folder not named above fails the check, with its file and line. Headers of the system and
# of other packages (<sys/stat.h>, <CLI/CLI.hpp>) are not the tree's and pass.
set -eu
folder=$1
source=$2
public=$3
case $folder in
  zip) own="zip ui" ;;
  ui | host) own=$folder ;;
  *)
    echo "check-includes: no rule for $folder" >&2
    exit 2
    ;;
esac

# Whether the header named NAME (no folder) is one the folder may include by that name.
own_header() {
  for d in $own; do
    [ -f "$source/$d/$1" ] && return 0
  done
  return 1
}
# Whether NAME is a header of the tree, reached by a path the tree would resolve.
tree_header() {
  for d in compress compress/platform zip ui host; do
    [ -e "$source/$d/$1" ] && return 0
  done
  [ -e "$source/$1" ]
}

bad=$(mktemp)
trap 'rm -f "$bad"' EXIT
for file in "$source/$folder"/*.cpp "$source/$folder"/*.h; do
  grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "$file" | while IFS= read -r line; do
    target=$(printf '%s\n' "$line" | sed -E 's/^[0-9]+:[^"<]*["<]([^">]*)[">].*/\1/')
    number=${line%%:*}
    case $line in *'include "'* | *'include"'*) quoted=1 ;; *) quoted=0 ;; esac
    ok=1
    case $target in
      kelto/*)
        if [ "$folder" = ui ]; then
          [ "$target" = kelto/platform/WinTypes.h ] || ok=0
        else
          [ -f "$public/$target" ] || ok=0
        fi
        ;;
      */*)
        if [ $quoted = 1 ] || tree_header "$target"; then ok=0; fi
        ;;
      *)
        if ! own_header "$target"; then
          if [ $quoted = 1 ] || tree_header "$target"; then ok=0; fi
        fi
        ;;
    esac
    [ $ok = 1 ] || echo "${file#"$source"/}:$number: $folder/ may not include $target" >>"$bad"
  done
done
if [ -s "$bad" ]; then
  cat "$bad"
  exit 1
fi
