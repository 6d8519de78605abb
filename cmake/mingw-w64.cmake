# Cross build for 64-bit Windows with MinGW-w64; the tests run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(NOMIRA_MINGW_TRIPLE x86_64-w64-mingw32)

# The posix thread model first: GCC 12's win32 model has no std::thread or
# std::mutex, which the tests' framework uses.
find_program(CMAKE_C_COMPILER NAMES ${NOMIRA_MINGW_TRIPLE}-gcc-posix ${NOMIRA_MINGW_TRIPLE}-gcc
             REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${NOMIRA_MINGW_TRIPLE}-g++-posix ${NOMIRA_MINGW_TRIPLE}-g++
             REQUIRED)

# Headers, libraries and packages come from the target's tree next to the
# compiler, never from the build machine; programs from the build machine.
get_filename_component(NOMIRA_MINGW_BIN "${CMAKE_CXX_COMPILER}" DIRECTORY)
get_filename_component(NOMIRA_MINGW_ROOT "${NOMIRA_MINGW_BIN}/../${NOMIRA_MINGW_TRIPLE}" ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH "${NOMIRA_MINGW_ROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Resources (manifest, version information) through the RC language.
find_program(CMAKE_RC_COMPILER NAMES ${NOMIRA_MINGW_TRIPLE}-windres REQUIRED)

# Everything linked in (libgcc, libstdc++, winpthread), so a program runs on
# a bare Windows, or wine, without the compiler's DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Debian's wine64 package puts its loader outside PATH.
find_program(NOMIRA_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine)
if(NOMIRA_WINE)
  # A private prefix in the build tree: no prompts, no state shared with the
  # user's own wine, and no installers for components a console program
  # never needs (they would wait for a display).
  set(CMAKE_CROSSCOMPILING_EMULATOR
      "${CMAKE_COMMAND};-E;env;WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=;${NOMIRA_WINE}")
endif()
