#!/usr/bin/env bash
# check-snippets.sh - keeps the code blocks of Markdown files equal to the files they quote.
#
#   check-snippets.sh FILE.md...            fails, naming each block that differs
#   check-snippets.sh --update FILE.md...   rewrites the blocks from their files
#
# A quoted block is a fenced block right after a line
#     <!-- snippet: PATH NAME -->     the region NAME of PATH
#     <!-- snippet: PATH -->          the whole of PATH
# PATH is relative to the Markdown file. In PATH the region lies between two marker lines
# `//! [NAME]` (C++, CMake: `#! [NAME]`, shell); it is quoted without the marker lines, without
# any other marker lines inside it, and with the first marker's indentation taken off every
# line. Every ```cpp block must be quoted: each C++ example is a program that CI builds and runs.
set -euo pipefail
mode=check
if [ "${1:-}" = --update ]; then
  mode=update
  shift
fi
[ $# -gt 0 ] || {
  echo "usage: check-snippets.sh [--update] FILE.md..." >&2
  exit 2
}

status=0
for md in "$@"; do
  out=$(mktemp)
  result=0
  awk -v md="$md" -v dir="$(dirname "$md")" '
    # A block that differs is mended by --update (exit 1); any other fault is not (exit 2).
    function complain(what) {
      printf "%s:%d: %s\n", md, NR, what > "/dev/stderr"
      bad = 2
    }
    # Loads the quoted lines into Q[1..nQ]; an empty name takes the whole file.
    function load(path, name,    line, indent, markers, inside, m, got) {
      nQ = 0
      markers = 0
      inside = (name == "")
      while ((got = (getline line < path)) > 0) {
        if (line ~ /^[ \t]*(\/\/|#)! \[[A-Za-z0-9_.-]+\][ \t]*$/) {
          m = line
          sub(/^[ \t]*(\/\/|#)! \[/, "", m)
          sub(/\][ \t]*$/, "", m)
          if (name != "" && m == name) {
            if (++markers == 1) {
              indent = line
              sub(/[^ \t].*$/, "", indent)
            }
            inside = (markers == 1)
          }
          continue
        }
        if (!inside) continue
        if (substr(line, 1, length(indent)) == indent) {
          line = substr(line, length(indent) + 1)
        } else if (line ~ /^[ \t]*$/) {
          line = ""
        } else {
          complain(path " [" name "]: a line is indented less than the region marker")
        }
        Q[++nQ] = line
      }
      close(path)
      if (got < 0) complain("cannot read " path)
      else if (name != "" && markers != 2) complain(path ": no region [" name "] between two marker lines")
    }
    BEGIN { state = 0 }
    # state 0: text; 1: the fence of a quoted block is next; 2: inside a quoted block;
    # 3: inside a block that quotes nothing.
    state == 2 {
      if ($0 ~ /^```[ \t]*$/) {
        same = (nB == nQ)
        for (i = 1; same && i <= nQ; ++i) same = (B[i] == Q[i])
        if (!same) {
          printf "%s:%d: the block above differs from %s (check-snippets.sh --update rewrites it)\n", md, NR,
            where > "/dev/stderr"
          if (!bad) bad = 1
        }
        for (i = 1; i <= nQ; ++i) print Q[i]
        print
        state = 0
      } else {
        B[++nB] = $0
      }
      next
    }
    state == 3 {
      print
      if ($0 ~ /^```[ \t]*$/) state = 0
      next
    }
    state == 1 {
      print
      if ($0 !~ /^```/) {
        complain("a snippet line must stand right before a fenced block")
        state = 0
      } else {
        nB = 0
        state = 2
      }
      next
    }
    /^<!-- snippet: [^ ]+( [A-Za-z0-9_.-]+)? -->[ \t]*$/ {
      print
      marker = $0
      sub(/^<!-- snippet: /, "", marker)
      sub(/ -->[ \t]*$/, "", marker)
      n = split(marker, part, " ")
      path = dir "/" part[1]
      where = part[1] (n == 2 ? " [" part[2] "]" : "")
      load(path, n == 2 ? part[2] : "")
      state = 1
      next
    }
    /^```/ {
      if ($0 ~ /^```cpp/) complain("a C++ block that quotes no example file (see check-snippets.sh)")
      print
      state = 3
      next
    }
    { print }
    END {
      if (state != 0) complain("a fenced block does not end")
      exit bad
    }
  ' "$md" >"$out" || result=$?
  if [ "$result" -eq 1 ] && [ "$mode" = update ]; then
    cat "$out" >"$md"
    echo "check-snippets: rewrote $md"
  elif [ "$result" -ne 0 ]; then
    status=1
  fi
  rm -f "$out"
done
exit $status
