# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers
# (g++-mingw-w64-x86-64-posix): snapPhoto.dll, linked directly against the
# Tcl and Tk of a Windows prefix laid out as Tcl's `make install` lays it
# out (bin/, lib/, include/), such as scripts/windows-tcltk makes:
#
#     cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake \
#           -DCMAKE_PREFIX_PATH=/path/to/windows/tcltk
#
# Programs built here (the tests) run under Wine: CTest starts each one
# through CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The posix-thread compilers: the C++ runtime's threads (which GoogleTest
# uses) exist only there. Their runtime is linked in statically
# (CMakeLists.txt), so the DLL needs no MinGW DLL beside it.
set(mingwHost x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${mingwHost}-gcc-posix ${mingwHost}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${mingwHost}-g++-posix ${mingwHost}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${mingwHost}-windres)

# The compiler's own headers and libraries, and nothing of the host's
# except what a prefix names (CMAKE_PREFIX_PATH): headers and libraries are
# looked for in the MinGW root first, then in the prefixes. Tcl and Tk are
# found under Windows names only (cmake/TclTk.cmake), which no Linux
# library has.
set(CMAKE_FIND_ROOT_PATH /usr/${mingwHost})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(SNAPPHOTO_WINE NAMES wine64 wine PATHS /usr/lib/wine
             DOC "Wine, which runs the Windows programs of the tests")
if(SNAPPHOTO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SNAPPHOTO_WINE})
endif()
