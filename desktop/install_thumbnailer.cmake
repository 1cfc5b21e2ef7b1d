# Run by `cmake --install`: writes the thumbnailer entry from its template,
# naming the installed program by its absolute path. Worked out here rather
# than at configure time so that `--prefix` is honoured; DESTDIR is added to
# where the file goes but not to the path written into it. Written straight to
# its destination (nothing in the build folder), so that installing as root
# leaves nothing behind that a later install by a user could not replace.
# Expects THUMBRIX_ENTRY_TEMPLATE, THUMBRIX_BINDIR and THUMBRIX_DATADIR.
foreach(var THUMBRIX_BINDIR THUMBRIX_DATADIR)
  if(NOT IS_ABSOLUTE "${${var}}")
    set(${var} "${CMAKE_INSTALL_PREFIX}/${${var}}")
  endif()
endforeach()
file(READ "${THUMBRIX_ENTRY_TEMPLATE}" entry)
string(REPLACE "@THUMBRIX_EXECUTABLE@" "${THUMBRIX_BINDIR}/thumbrix" entry "${entry}")
set(target "${THUMBRIX_DATADIR}/thumbnailers/thumbrix.thumbnailer")
message(STATUS "Installing: $ENV{DESTDIR}${target}")
file(WRITE "$ENV{DESTDIR}${target}" "${entry}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${target}")
