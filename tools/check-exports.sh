#!/bin/sh
# check-exports.sh - the shared libraries export their public API only.
#
#   check-exports.sh SOURCE_DIR LIBRARY...
#
# Fails naming each exported symbol that is a member marked KELTO_HIDDEN in the headers of
# compress/ (private helpers, members that take an internal type), a fault-plan hook, an
# instance of a standard template, or a symbol outside the library's one version node, and
# each member of the class family that programs built against it have always found and that
# the library does not export.
set -eu
source=$1
shift
# Class::Member for every KELTO_HIDDEN declaration, the class being the last one opened.
hidden=$(awk '
  /^class [A-Z_]+ [A-Za-z0-9_]+/ { cls = $3 }
  !/^#/ && /KELTO_HIDDEN [^;]*\(/ {
    line = $0
    sub(/\(.*/, "", line)
    n = split(line, words, /[ *&]+/)
    print cls "::" words[n]
  }' "$source"/compress/*.h "$source"/compress/platform/*.h | sort -u)
# Members of the class family exported whatever their access, and the two commands.
required_compress='CHuffmanFile::InitializeTree CHuffmanFile::UpdateModel CHuffmanFile::EncodeSymbol
CHuffmanFile::AddNewNode CHuffmanFile::DecodeSymbol CHuffmanFile::RebuildTree CHuffmanFile::SwapNodes
CCompressedFile::MakeNewFile CCompressedFile::FindFileInArchive CCompressedFile::FileType'
required_zip='KeltoCompressFile KeltoUnCompressFile'
status=0
for library in "$@"; do
  symbols=$(nm -D --defined-only -C "$library" | sed -E 's/^[0-9a-f]* [A-Za-z] //')
  for name in $hidden; do
    if printf '%s\n' "$symbols" | grep -E "^$name\(" >/dev/null; then
      echo "check-exports: $(basename "$library") exports the hidden member $name"
      status=1
    fi
  done
  bad=$(printf '%s\n' "$symbols" | grep -E 'FaultPlan|SetFaultPlan|FaultCount|^std::|^void std::| std::.*::_M_' || true)
  if [ -n "$bad" ]; then
    printf 'check-exports: %s exports what is no API of it:\n%s\n' "$(basename "$library")" "$bad"
    status=1
  fi
  case $(basename "$library") in
    libkeltocompress*) required=$required_compress ;;
    libkeltozip*) required=$required_zip ;;
    *) required= ;;
  esac
  for name in $required; do
    if ! printf '%s\n' "$symbols" | grep -E "^$name(\(|@)" >/dev/null; then
      echo "check-exports: $(basename "$library") does not export $name"
      status=1
    fi
  done
  unversioned=$(printf '%s\n' "$symbols" | grep -vE '@@KELTO[A-Z]*_1$|^KELTO[A-Z]*_1$' || true)
  if [ -n "$unversioned" ]; then
    printf 'check-exports: %s exports symbols outside its version node:\n%s\n' "$(basename "$library")" "$unversioned"
    status=1
  fi
done
exit $status
