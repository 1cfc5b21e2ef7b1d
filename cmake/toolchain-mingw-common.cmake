# What both mingw-w64 toolchains share; the including file sets
# CMAKE_SYSTEM_PROCESSOR and THUMBRIX_MINGW_TRIPLE first.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${THUMBRIX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${THUMBRIX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${THUMBRIX_MINGW_TRIPLE}-windres)
find_program(THUMBRIX_WIDL NAMES ${THUMBRIX_MINGW_TRIPLE}-widl widl)

set(CMAKE_FIND_ROOT_PATH /usr/${THUMBRIX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every module carries its own C++ runtime, libgcc and winpthread, so a DLL needs
# nothing beside it but the system's DLLs.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# GCC 12 reports false -Wrestrict positives inside libstdc++'s std::string code.
set(CMAKE_CXX_FLAGS_INIT "-Wno-restrict")
