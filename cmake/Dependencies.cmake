# Libraries the core links against. Each is found on the build host (Debian packages
# natively, the mingw-w64 sysroot when cross-compiling).
set(THUMBRIX_CORE_LIBS "")

# zlib: raw DEFLATE of the design streams inside .art and .emb files. Windows
# modules take the static library so that no zlib DLL has to lie beside them
# (Debian: zlib1g-dev natively, libz-mingw-w64-dev for the mingw-w64 targets).
if(WIN32)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB REQUIRED)
list(APPEND THUMBRIX_CORE_LIBS ZLIB::ZLIB)
