#!/bin/sh
# wine-run.sh PREFIX PROGRAM [ARGUMENTS...] - runs a Windows program under Wine in PREFIX,
# which is made on first use. Builds and ctest start many programs at once: one of them makes
# the prefix, under a lock, while the others wait for it.
set -eu
prefix=$(realpath -m "$1")
shift
export WINEPREFIX="$prefix"
# Wine's own messages stay out of the programs' output, unless the caller asks for them.
export WINEDEBUG="${WINEDEBUG:--all}"
if [ -x /usr/lib/wine/wine64 ]; then
  wine=/usr/lib/wine/wine64
else
  wine=$(command -v wine64 || command -v wine)
fi
if [ ! -f "$prefix/.kelto-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.kelto-ready" ]; then
      "$wine" wineboot --init >/dev/null 2>&1 || true
      "$(dirname "$wine")/wineserver" -w 2>/dev/null || wineserver -w
      : > "$prefix/.kelto-ready"
    fi
  ) 9>"$prefix.lock"
fi
exec "$wine" "$@"
