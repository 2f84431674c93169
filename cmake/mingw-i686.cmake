# mingw-i686.cmake -- CMake toolchain file: cross-builds rxmove.exe as a 32-bit Windows console
# program with Debian's i686-w64-mingw32 compilers. Used by scripts/build-windows.sh; the result
# is tested under Wine by scripts/test-windows.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(RXMOVE_MINGW_PREFIX i686-w64-mingw32)
# Debian ships each compiler in a win32-threads and a posix-threads flavour; the program has one
# thread, so either does, and the plain name follows the alternatives system.
find_program(CMAKE_C_COMPILER NAMES ${RXMOVE_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${RXMOVE_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${RXMOVE_MINGW_PREFIX}-windres)

# Headers and libraries come from the cross toolchain only, never from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${RXMOVE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: rxmove.exe then needs no DLL beyond those every Windows has (kernel32, msvcrt).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
