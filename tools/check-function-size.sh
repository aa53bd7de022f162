#!/bin/sh
# check-function-size.sh - no function of the libraries and the program is longer than 80
# lines: clang-tidy's readability-function-size over the build's compile database.
#
#   check-function-size.sh BUILD_DIR SOURCE_DIR
#
# Fails naming each function over the limit; exits 77 (skipped) without clang-tidy or a
# compile database. A function may stay longer with `// NOLINT(readability-function-size)` on
# the line of its name and a comment above it saying why (a resumable hot loop, say).
set -eu
build=$1
source=$2
tidy=$(command -v clang-tidy || command -v clang-tidy-14 || true)
if [ -z "$tidy" ]; then
  echo "check-function-size: no clang-tidy, skipped"
  exit 77
fi
if [ ! -f "$build/compile_commands.json" ]; then
  echo "check-function-size: no $build/compile_commands.json, skipped"
  exit 77
fi

out=$(mktemp)
trap 'rm -f "$out" "$out.err" "$out.found"' EXIT
files=$(cd "$source" && ls compress/*.cpp compress/platform/*.cpp zip/*.cpp ui/*.cpp host/*.cpp)
# One clang-tidy per unit, several at once; only the units the database knows.
for f in $files; do
  if grep -q "\"file\": \"$source/$f\"" "$build/compile_commands.json"; then echo "$source/$f"; fi
done | xargs -r -n 1 -P "${KELTO_CHECK_JOBS:-4}" "$tidy" -p "$build" --quiet \
  -checks='-*,readability-function-size' \
  -config='{CheckOptions: [{key: readability-function-size.LineThreshold, value: 80}]}' \
  >"$out" 2>"$out.err" || tidied=$?

# "<path>:<line>:<col>: warning: function '<name>' exceeds recommended size/complexity thresholds"
sed -n "s|^$source/\([^:]*\):\([0-9]*\):[0-9]*: warning: function '\([^']*\)' exceeds.*|\1 \2 \3|p" "$out" |
  sort -u >"$out.found"
status=0
while read -r path line name; do
  echo "check-function-size: $path:$line: $name is longer than 80 lines"
  status=1
done <"$out.found"
# A unit clang-tidy could not read was not checked.
if [ "${tidied:-0}" != 0 ]; then
  echo "check-function-size: clang-tidy failed on a unit:"
  grep "error:" "$out" "$out.err" | head -5
  status=1
fi
exit $status
