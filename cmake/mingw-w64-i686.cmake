# Cross-build for 32-bit Windows (PE32, i686) with MinGW-w64 (posix threads), for stations whose
# vendor COMPANYTEC.DLL is 32-bit: a process loads only DLLs of its own architecture.
# The whole program, chained from the 32-bit Qt for MinGW's own toolchain file (scripts/test-windows):
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=QT32/lib/cmake/Qt6/qt.toolchain.cmake \
#     -DQT_CHAINLOAD_TOOLCHAIN_FILE=$PWD/cmake/mingw-w64-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR X86)

set(GANVO_TRIPLO i686-w64-mingw32)
set(CMAKE_C_COMPILER ${GANVO_TRIPLO}-gcc-posix)
set(CMAKE_CXX_COMPILER ${GANVO_TRIPLO}-g++-posix)
set(CMAKE_RC_COMPILER ${GANVO_TRIPLO}-windres)
set(CMAKE_DLLTOOL ${GANVO_TRIPLO}-dlltool CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${GANVO_TRIPLO})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# As for 64-bit: whatever links Qt uses MinGW's runtime DLLs (here libgcc_s_dw2-1, libstdc++,
# winpthread); the stand-in COMPANYTEC.DLL takes the runtime inside.
