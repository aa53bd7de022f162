# mingw-w64-x86_64.cmake - cross-compiles for 64-bit Windows with Debian's MinGW-w64 (the posix
# thread model, for std::thread) and runs the built programs under Wine.
#
#   cmake --preset windows && cmake --build --preset windows && ctest --preset windows
#
# The C and C++ runtimes are linked statically into every DLL and program, so the build output
# needs nothing beside it but the system's own DLLs. Programs run through wine-run.sh, with one
# Wine prefix per build folder (KELTO_WINEPREFIX).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KELTO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KELTO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KELTO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KELTO_MINGW_TRIPLE}-windres)

# Libraries and headers of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KELTO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread go into each module; -static keeps the linker from
# choosing their import libraries.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

set(KELTO_WINEPREFIX "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH "The Wine prefix the built programs run in")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${KELTO_WINEPREFIX})
