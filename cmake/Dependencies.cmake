# Libraries the core links against. Each is found on the build host (Debian packages
# natively, the mingw-w64 sysroot when cross-compiling).
set(THUMBRIX_CORE_LIBS "")
