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

# Pictures (imaging/). stb_image and stb_image_resize (header-only, libstb-dev;
# the host's copy also serves cross builds) decode PNG, BMP and TGA and
# resample on every target, and JPEG on Windows; elsewhere libjpeg-turbo
# decodes JPEG (stb only where its module is missing). Windows reads TIFF
# through WIC and plays WMF
# and EMF through GDI; elsewhere libtiff reads TIFF, libwmf plays WMF,
# libemf2svg and libcdr turn EMF and CMX into SVG, and librsvg draws it.
find_path(THUMBRIX_STB_IMAGE_DIR stb_image.h
  HINTS /usr/include/stb /usr/local/include/stb
  PATH_SUFFIXES stb
  NO_CMAKE_FIND_ROOT_PATH)
if(NOT THUMBRIX_STB_IMAGE_DIR)
  message(FATAL_ERROR "stb_image.h not found: install libstb-dev (tools/install-deps.sh native)")
endif()
add_library(thumbrix_stb INTERFACE)
target_include_directories(thumbrix_stb SYSTEM INTERFACE ${THUMBRIX_STB_IMAGE_DIR})
list(APPEND THUMBRIX_CORE_LIBS thumbrix_stb)
if(WIN32)
  # advapi32: the owner-only security descriptor of the temporary folder.
  list(APPEND THUMBRIX_CORE_LIBS ole32 gdi32 uuid advapi32)
else()
  find_package(PkgConfig REQUIRED)
  list(APPEND THUMBRIX_CORE_LIBS ${CMAKE_DL_LIBS})
  # libtiff, libjpeg and the vector-picture libraries are linked into the
  # picture modules only (imaging/tiff_module/, imaging/jpeg_module/,
  # imaging/vector_module/), which the core opens on first use.
  pkg_check_modules(THUMBRIX_TIFF REQUIRED IMPORTED_TARGET libtiff-4)
  set(THUMBRIX_TIFF_LIBS PkgConfig::THUMBRIX_TIFF)
  # libjpeg-turbo decodes JPEG pictures in the JPEG module
  # (imaging/jpeg_module/; Debian: libjpeg62-turbo-dev).
  pkg_check_modules(THUMBRIX_JPEG REQUIRED IMPORTED_TARGET libjpeg)
  set(THUMBRIX_JPEG_LIBS PkgConfig::THUMBRIX_JPEG)
  pkg_check_modules(THUMBRIX_VECTOR REQUIRED IMPORTED_TARGET
    libwmf libcdr-0.1 librevenge-0.0 librevenge-stream-0.0 librsvg-2.0 cairo)
  find_path(THUMBRIX_EMF2SVG_INCLUDE_DIR emf2svg.h)
  find_library(THUMBRIX_EMF2SVG_LIBRARY emf2svg)
  if(NOT THUMBRIX_EMF2SVG_INCLUDE_DIR OR NOT THUMBRIX_EMF2SVG_LIBRARY)
    message(FATAL_ERROR "emf2svg not found: install libemf2svg-dev (tools/install-deps.sh native)")
  endif()
  add_library(thumbrix_emf2svg INTERFACE)
  target_include_directories(thumbrix_emf2svg SYSTEM INTERFACE ${THUMBRIX_EMF2SVG_INCLUDE_DIR})
  target_link_libraries(thumbrix_emf2svg INTERFACE ${THUMBRIX_EMF2SVG_LIBRARY})
  set(THUMBRIX_VECTOR_LIBS PkgConfig::THUMBRIX_VECTOR thumbrix_emf2svg)
endif()
