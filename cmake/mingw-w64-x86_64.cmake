# Cross-build for 64-bit Windows with MinGW-w64 (posix threads), for running under Wine.
# Qt-free parts only:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DGANVO_SOMENTE_PLATAFORMA=ON
# The whole program, chained from the Qt for MinGW's own toolchain file (scripts/test-windows does this):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=QT/lib/cmake/Qt6/qt.toolchain.cmake \
#     -DQT_CHAINLOAD_TOOLCHAIN_FILE=$PWD/cmake/mingw-w64-x86_64.cmake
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

# The Qt DLLs need MinGW's runtime DLLs (libgcc, libstdc++, winpthread), so whatever links Qt
# uses them too. The Qt-free stand-in COMPANYTEC.DLL and the platform tests take the runtime
# inside (GANVO_LIGACAO_ESTATICA in the top CMakeLists.txt).
