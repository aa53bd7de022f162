# KeltoWindowsPackage.cmake - the Windows package: one ZIP file, made by CPack's ZIP generator.
#
#   cmake --preset windows && cmake --build --preset windows --target package
#
# gives build-windows/kelto-<version>-win64.zip, which unpacks to kelto-<version>-win64/ with
#   bin/          KeltoCompress.dll, KeltoZip.dll, kelto.exe
#   include/      the public headers, kelto/...
#   lib/          the import libraries KeltoCompress.dll.a and KeltoZip.dll.a, the CMake
#                 package (lib/cmake/Kelto) and the pkg-config files
#   share/doc/kelto/licences/
#                 Kelto's terms and those of what every module holds linked in statically:
#                 the MinGW-w64 runtime (its C runtime and winpthreads), GCC's runtime
#                 libraries (libgcc, libstdc++) and libxxhash, from their Debian packages.
set(KELTO_LICENCE_DIR ${CMAKE_INSTALL_DATADIR}/doc/kelto/licences)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright DESTINATION ${KELTO_LICENCE_DIR}
  RENAME Kelto.txt COMPONENT Runtime)
# The copyright files that Debian's packages of what is linked in ship.
foreach(licence
    "mingw-w64-common|MinGW-w64-runtime.txt"
    "gcc-mingw-w64-base|GCC-runtime-libraries.txt"
    "libxxhash-dev|libxxhash.txt")
  string(REPLACE "|" ";" licence "${licence}")
  list(GET licence 0 package)
  list(GET licence 1 name)
  set(file /usr/share/doc/${package}/copyright)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} is missing: install the Debian package ${package}")
  endif()
  install(FILES ${file} DESTINATION ${KELTO_LICENCE_DIR} RENAME ${name} COMPONENT Runtime)
endforeach()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME kelto)
set(CPACK_PACKAGE_VENDOR "Kelto developers")
set(CPACK_PACKAGE_FILE_NAME kelto-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
# The whole tree in one file: the libraries, the program and what building against them needs.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_COMPONENTS_ALL CompressRuntime ZipRuntime Runtime Development Program)
include(CPack)
