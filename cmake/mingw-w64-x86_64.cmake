# Cross-compiles the Windows x64 build with Debian's mingw-w64 (posix thread model: the plain
# x86_64-w64-mingw32-g++ is the win32 model and has no std::thread) and runs its programs
# through Wine, so that ctest runs the Windows tests on this machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LUMIVOX_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LUMIVOX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LUMIVOX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${LUMIVOX_MINGW_TRIPLET}-windres)

# Libraries and headers come only from the mingw tree, never from the host's /usr/include.
set(CMAKE_FIND_ROOT_PATH /usr/${LUMIVOX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything static (the C++ runtime, libgcc, winpthread, libgcrypt): no DLL ships beside
# the program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# No std::filesystem::path from narrow text anywhere in the Windows build (no_narrow_paths.hpp).
set(CMAKE_CXX_FLAGS_INIT "-include ${CMAKE_CURRENT_LIST_DIR}/no_narrow_paths.hpp")

find_program(LUMIVOX_WINE wine)
if(LUMIVOX_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEDEBUG=-all ${LUMIVOX_WINE})
endif()
