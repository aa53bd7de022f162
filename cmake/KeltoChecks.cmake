# KeltoChecks.cmake - the ctests that hold the tree's written rules (CONTRIBUTING.md): what the
# units of zip/, ui/ and host/ may include, that only public headers are installed, and that no
# function of the libraries and the program outgrows 80 lines. The codec include rule is
# checked beside the codecs (compress/CMakeLists.txt, CodecIncludes.*).
foreach(folder zip ui host)
  add_test(NAME LayerIncludes.${folder}
    COMMAND sh ${PROJECT_SOURCE_DIR}/tools/check-includes.sh ${folder} ${PROJECT_SOURCE_DIR} ${KELTO_INCLUDE_DIR})
endforeach()

# A header of compress/ is installed or marked internal, never both.
add_test(NAME PublicHeaders.NoInternalHeaderInstalled
  COMMAND sh ${PROJECT_SOURCE_DIR}/tools/check-public-headers.sh ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})

# clang-tidy reads the units as this build compiles them; a build for another system is left to
# the native one.
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME FunctionSize.NoFunctionLongerThan80Lines
    COMMAND sh ${PROJECT_SOURCE_DIR}/tools/check-function-size.sh ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})
  set_tests_properties(FunctionSize.NoFunctionLongerThan80Lines PROPERTIES SKIP_RETURN_CODE 77)
endif()

# The shared libraries export their public API only: no hidden member, no fault hook, no
# instance of a standard template, nothing outside the version node (for the DLLs: no name
# outside the API in their export tables, where PE keeps the hidden members of a class).
if(BUILD_SHARED_LIBS)
  add_test(NAME Exports.PublicApiOnly
    COMMAND sh ${PROJECT_SOURCE_DIR}/tools/check-exports.sh ${PROJECT_SOURCE_DIR}
      $<TARGET_FILE:KeltoCompress> $<TARGET_FILE:KeltoZip>)
endif()
