# Cross-build for 64-bit Windows with MinGW-w64 (posix threads), for running under Wine.
# Use: cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DGANVO_SOMENTE_PLATAFORMA=ON
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(GANVO_TRIPLO x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${GANVO_TRIPLO}-gcc-posix)
set(CMAKE_CXX_COMPILER ${GANVO_TRIPLO}-g++-posix)
set(CMAKE_RC_COMPILER ${GANVO_TRIPLO}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${GANVO_TRIPLO})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The runtime (libgcc, libstdc++, winpthread) goes inside each binary, so an .exe or .dll
# runs under Wine or on a station without MinGW's DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
