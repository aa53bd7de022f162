# KeltoWindows.cmake - what the Windows build takes from the build machine's Debian packages.
#
# Header-only packages serve the cross build as they are: their headers, copied alone into a
# folder of the build (the build machine's /usr/include holds the C library of another system),
# become interface targets.
#   Kelto::XxHashInline  libxxhash-dev's xxhash.h, compiled into KeltoZip (XXH_INLINE_ALL)
#   Kelto::Cli11         libcli11-dev's CLI/, for the kelto program
set(KELTO_BORROWED_HEADERS ${CMAKE_BINARY_DIR}/borrowed-headers)
file(MAKE_DIRECTORY ${KELTO_BORROWED_HEADERS})
foreach(header xxhash.h)
  if(NOT EXISTS /usr/include/${header})
    message(FATAL_ERROR "/usr/include/${header} is missing: install libxxhash-dev")
  endif()
  configure_file(/usr/include/${header} ${KELTO_BORROWED_HEADERS}/${header} COPYONLY)
endforeach()
if(NOT EXISTS /usr/include/CLI/CLI.hpp)
  message(FATAL_ERROR "/usr/include/CLI is missing: install libcli11-dev")
endif()
file(COPY /usr/include/CLI DESTINATION ${KELTO_BORROWED_HEADERS})

add_library(KeltoXxHashInline INTERFACE)
target_include_directories(KeltoXxHashInline SYSTEM INTERFACE ${KELTO_BORROWED_HEADERS})
target_compile_definitions(KeltoXxHashInline INTERFACE XXH_INLINE_ALL)
add_library(Kelto::XxHashInline ALIAS KeltoXxHashInline)

add_library(KeltoCli11 INTERFACE)
target_include_directories(KeltoCli11 SYSTEM INTERFACE ${KELTO_BORROWED_HEADERS})
add_library(Kelto::Cli11 ALIAS KeltoCli11)

# An inline member of an exported class is emitted and exported only where a unit of its
# library calls it (KeltoExports.cmake).
add_compile_options(-fno-keep-inline-dllexport)
