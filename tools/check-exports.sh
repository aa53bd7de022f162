#!/bin/sh
# check-exports.sh - the shared libraries export their public API only.
#
#   check-exports.sh SOURCE_DIR LIBRARY...
#
# Fails naming each exported symbol that is a member marked KELTO_HIDDEN in the headers of
# compress/ (private helpers, members that take an internal type), a fault-plan hook, an
# instance of a standard template, or a symbol outside the library's one version node (for a
# DLL, an export that is no name of the API), and each member of the class family that
# programs built against it have always found and that the library does not export.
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
# The exports of a DLL: the names of its export table, demangled.
pe_exports() {
  x86_64-w64-mingw32-objdump -p "$1" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -nE 's/^[[:space:]]*\[ *[0-9]+\] //p' | c++filt
}
# Members of the class family exported whatever their access, and the two commands.
required_compress='CHuffmanFile::InitializeTree CHuffmanFile::UpdateModel CHuffmanFile::EncodeSymbol
CHuffmanFile::AddNewNode CHuffmanFile::DecodeSymbol CHuffmanFile::RebuildTree CHuffmanFile::SwapNodes
CCompressedFile::MakeNewFile CCompressedFile::FindFileInArchive CCompressedFile::FileType'
required_zip='KeltoCompressFile KeltoUnCompressFile'
# Fails naming each required name that the library's symbols (read from stdin) lack.
check_required() {
  symbols=$(cat)
  missing=0
  case $(basename "$1") in
    libkeltocompress* | KeltoCompress*.dll) required=$required_compress ;;
    libkeltozip* | KeltoZip*.dll) required=$required_zip ;;
    *) required= ;;
  esac
  for name in $required; do
    if ! printf '%s\n' "$symbols" | grep -E "^$name(\(|@|$)" >/dev/null; then
      echo "check-exports: $(basename "$1") does not export $name"
      missing=1
    fi
  done
  return $missing
}
status=0
for library in "$@"; do
  if [ "$(head -c 2 "$library")" = MZ ]; then
    # A DLL exports its dllexport set: every member of an exported class, the KELTO_HIDDEN
    # ones too (PE has no visibility below the class), so what is checked is that nothing
    # else goes out: no fault hook, no standard template instance, no name outside the API.
    symbols=$(pe_exports "$library")
    if [ -z "$symbols" ]; then
      echo "check-exports: $(basename "$library") exports nothing"
      status=1
    fi
    bad=$(printf '%s\n' "$symbols" |
      grep -E 'FaultPlan|SetFaultPlan|FaultCount|^std::|^void std::| std::.*::_M_' || true)
    foreign=$(printf '%s\n' "$symbols" |
      grep -vE '^(C[A-Z][A-Za-z]*::|Kelto|Afx|kelto::|(vtable|typeinfo|typeinfo name) for (C[A-Z]|kelto::))' |
      grep -vE '^(VTT for kelto::|construction vtable for .*-in-kelto::|(non-)?virtual thunk to kelto::)' || true)
    if [ -n "$bad$foreign" ]; then
      printf 'check-exports: %s exports what is no API of it:\n%s\n' "$(basename "$library")" "$bad$foreign"
      status=1
    fi
    printf '%s\n' "$symbols" | check_required "$library" || status=1
    continue
  fi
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
  printf '%s\n' "$symbols" | check_required "$library" || status=1
  unversioned=$(printf '%s\n' "$symbols" | grep -vE '@@KELTO[A-Z]*_1$|^KELTO[A-Z]*_1$' || true)
  if [ -n "$unversioned" ]; then
    printf 'check-exports: %s exports symbols outside its version node:\n%s\n' "$(basename "$library")" "$unversioned"
    status=1
  fi
done
exit $status
