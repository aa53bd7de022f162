# KeltoDebian.cmake - the Debian packages, made by CPack from the install components:
#   libkeltocompress1 (CompressRuntime)  libkeltocompress.so.1
#   libkeltozip1      (ZipRuntime)       libkeltozip.so.1
#   libkelto-dev      (Development)      headers, the .so links, the CMake package, the .pc files
#   kelto             (Program)          the program, its manual page and bash completion
# One package per shared library, named after its SONAME, so that a later SONAME of either
# can be installed beside this one. tools/build-debs.sh configures a tree for /usr with
# Debian's build flags and runs cpack. Every file and folder gets its mode from the install
# rules and every control file from Debian's policy, never from the source tree's modes or
# the umask.

set(KELTO_DEB_MAINTAINER "Kelto developers <kelto@example.org>"
  CACHE STRING "The Maintainer field of the Debian packages and their changelog")

# Each package carries /usr/share/doc/<package>/copyright and changelog.gz. They are
# installed only with their component (cpack), not by a plain cmake --install.
set(KELTO_DEB_DOC_DIR ${CMAKE_CURRENT_BINARY_DIR}/debian)
file(MAKE_DIRECTORY ${KELTO_DEB_DOC_DIR})

# The changelog is Debian's form of this release's section of CHANGELOG.md: "- " items
# become "  * " entries, other lines are indented two more columns.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
file(READ ${PROJECT_SOURCE_DIR}/CHANGELOG.md kelto_changelog)
string(REPLACE ";" "@KELTO_SEMICOLON@" kelto_changelog "${kelto_changelog}")
string(REPLACE "\n" ";" kelto_changelog "${kelto_changelog}")
set(kelto_in_release FALSE)
set(kelto_changes "")
foreach(line IN LISTS kelto_changelog)
  if(line MATCHES "^## ")
    if(kelto_in_release)
      break()
    endif()
    if(line MATCHES "^## ${PROJECT_VERSION}( |$)")
      set(kelto_in_release TRUE)
    endif()
  elseif(NOT kelto_in_release)
  elseif(line MATCHES "^- (.*)")
    string(APPEND kelto_changes "  * ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^#+ (.*)")
    string(APPEND kelto_changes "  ${CMAKE_MATCH_1}\n")
  elseif(line STREQUAL "")
    string(APPEND kelto_changes "\n")
  else()
    string(APPEND kelto_changes "  ${line}\n")
  endif()
endforeach()
string(REGEX REPLACE "\n\n\n+" "\n\n" kelto_changes "${kelto_changes}")
string(STRIP "${kelto_changes}" kelto_changes)
string(REPLACE "@KELTO_SEMICOLON@" ";" kelto_changes "${kelto_changes}")
if(kelto_changes STREQUAL "")
  message(WARNING "CHANGELOG.md has no section \"## ${PROJECT_VERSION}\"")
  set(kelto_changes "* Release ${PROJECT_VERSION}.")
endif()
# SOURCE_DATE_EPOCH, when set, fixes the date (tools/build-debs.sh takes the last commit's).
string(TIMESTAMP kelto_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${KELTO_DEB_DOC_DIR}/changelog
  "kelto (${PROJECT_VERSION}) unstable; urgency=medium\n\n  ${kelto_changes}\n\n"
  " -- ${KELTO_DEB_MAINTAINER}  ${kelto_changelog_date}\n")
execute_process(COMMAND gzip -9nf ${KELTO_DEB_DOC_DIR}/changelog COMMAND_ERROR_IS_FATAL ANY)

foreach(component_package IN ITEMS CompressRuntime:libkeltocompress1 ZipRuntime:libkeltozip1
                                   Development:libkelto-dev Program:kelto)
  string(REPLACE ":" ";" component_package ${component_package})
  list(GET component_package 0 component)
  list(GET component_package 1 package)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${KELTO_DEB_DOC_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
  string(TOUPPER ${component} component)
  set(CPACK_DEBIAN_${component}_PACKAGE_NAME ${package})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelto)
set(CPACK_PACKAGE_VENDOR "Kelto developers")
set(CPACK_PACKAGE_CONTACT "${KELTO_DEB_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL CompressRuntime ZipRuntime Development Program)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE kelto)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Control files (triggers, shlibs, md5sums) get the modes Debian's policy gives them.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Dependencies on the C and C++ runtimes and on libxxhash (libkeltozip's checksums) come
# from dpkg-shlibdeps; those among the packages are named here. The shlibs files let later
# packages depend on a library package >= this one.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps runs in each package's staging folder; the libraries are staged beside it.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ../CompressRuntime/usr/${CMAKE_INSTALL_LIBDIR}
  ../ZipRuntime/usr/${CMAKE_INSTALL_LIBDIR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The libraries land in the loader's folder: dpkg's ldconfig trigger updates its cache (the
# postinst and postrm scripts that call ldconfig, which CPack adds, are taken out again by
# tools/build-debs.sh).
foreach(component IN ITEMS COMPRESSRUNTIME ZIPRUNTIME)
  set(CPACK_DEBIAN_${component}_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_${component}_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
endforeach()
# libkeltozip uses libkeltocompress's classes as they are in this very version.
set(CPACK_DEBIAN_ZIPRUNTIME_PACKAGE_DEPENDS "libkeltocompress1 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "libkeltocompress1 (= ${PROJECT_VERSION}), libkeltozip1 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS
  "libkeltocompress1 (>= ${PROJECT_VERSION}), libkeltozip1 (>= ${PROJECT_VERSION})")

# Each package's first description line is its own summary; an empty project summary keeps
# CPack from putting the project's description above it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(kelto_about "Kelto reads and writes files through LZSS, adaptive Huffman and LZW streams
that behave like files, and packs files into .qzr archives, byte for byte as
archives made on Windows.")
set(CPACK_DEBIAN_COMPRESSRUNTIME_DESCRIPTION "compressed file streams (library)
${kelto_about}

This package holds the shared library libkeltocompress: the stream classes
and the file object they stand on.")
set(CPACK_DEBIAN_ZIPRUNTIME_DESCRIPTION "compressed file streams and .qzr archives (archive library)
${kelto_about}

This package holds the shared library libkeltozip: the .qzr archive, its
pack and extract jobs and the two interactive commands.")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "compressed file streams and .qzr archives (development files)
${kelto_about}

This package holds the headers under kelto/, the CMake package Kelto (targets
Kelto::Compress and Kelto::Zip) and the pkg-config files keltocompress and
keltozip.")
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "archiver for .qzr archives of compressed files
${kelto_about}

This package holds kelto, which packs files into .qzr archives and restores
them, from the command line or through dialogs in the terminal.")

include(CPack)
