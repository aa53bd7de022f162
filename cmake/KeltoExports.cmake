# KeltoExports.cmake - a shared library exports what its headers declare for callers, and
# nothing else.
#
# kelto_export_api_only(<target> <version script>)
#   ELF: the version script, one version node that keeps every other symbol local, the
#   instances of standard templates too.
#   PE: the dllexport set alone (KELTO_*_API). The linker exports no other symbol, even where
#   the set would be empty (--exclude-all-symbols), and the inline members of an exported
#   class go out only where a unit of the library calls them (-fno-keep-inline-dllexport in
#   KeltoWindows.cmake), as -fvisibility-inlines-hidden keeps them local on ELF. PE has no
#   member-level visibility under a class-level dllexport: the members marked KELTO_HIDDEN
#   are exported with their class, by name only, and no header declares them to callers.
function(kelto_export_api_only target script)
  if(NOT BUILD_SHARED_LIBS)
    return()
  endif()
  if(WIN32)
    target_link_options(${target} PRIVATE -Wl,--exclude-all-symbols)
  else()
    target_link_options(${target} PRIVATE -Wl,--version-script=${script})
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${script})
  endif()
endfunction()
