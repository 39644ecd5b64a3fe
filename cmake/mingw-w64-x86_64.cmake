# Cross build for 64-bit Windows with Debian's mingw-w64 toolchain, the
# POSIX-threads flavour (std::thread and std::mutex need it). The programs
# are linked statically, so that they need only Windows' own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZYLOCON_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZYLOCON_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZYLOCON_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZYLOCON_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZYLOCON_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# winpthread comes in whole and static, so that no libwinpthread-1.dll is
# wanted at run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-static -static-libgcc -static-libstdc++ -Wl,-Bstatic,--whole-archive -lwinpthread -Wl,--no-whole-archive")

# Tests run the Windows programs under Wine.
# Debian's wine64 keeps its loader out of the search path.
find_program(ZYLOCON_WINE NAMES wine64 wine HINTS /usr/lib/wine)
if(ZYLOCON_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZYLOCON_WINE})
endif()
