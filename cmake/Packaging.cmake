# The Debian packages, made by CPack (`cpack -G DEB` in a build folder, or
# tools/make-packages.sh). Component `thumbrix` (everything installed without a
# component of its own: the command, its picture modules, the MIME
# package and the thumbnailer entry) becomes the package `thumbrix`; the KDE
# plugin's component `kde`, where it is built, the package `thumbrix-kde`.
#
# The package installs under /usr whatever prefix the build folder was
# configured with: CPack installs with DESTDIR, and the thumbnailer entry names
# the program by its installed path. Nothing to run after installing:
# shared-mime-info's trigger on /usr/share/mime/packages rebuilds the MIME
# database when the package is installed or removed, and thumbnail services
# read /usr/share/thumbnailers afresh.
set(CPACK_PACKAGE_NAME thumbrix)
set(CPACK_PACKAGE_VENDOR "Thumbrix")
set(CPACK_PACKAGE_CONTACT "Thumbrix developers <thumbrix@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "previews of machine-embroidery design files")
set(CPACK_PACKAGE_DESCRIPTION "Thumbrix reads about fifty machine-embroidery formats and draws the
design in its thread colours with its statistics.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://thumbrix.invalid/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The MIME package is useless without the database its trigger rebuilds. Set
# for every package: with the one component `thumbrix` CPack makes a single
# package and reads no per-component setting.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "shared-mime-info")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}
The package holds the thumbrix command, the MIME types of the design files and
the thumbnailer entry that gives GNOME Files, Thunar and other file managers
their thumbnails.")
set(CPACK_DEBIAN_THUMBRIX_PACKAGE_NAME thumbrix)
set(CPACK_DEBIAN_THUMBRIX_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_KDE_PACKAGE_NAME thumbrix-kde)
set(CPACK_DEBIAN_KDE_PACKAGE_SECTION kde)
set(CPACK_DEBIAN_KDE_DESCRIPTION "embroidery design thumbnails for KDE's file managers
The Thumbrix thumbnail plugin for Dolphin and other KDE programs.")
set(CPACK_COMPONENT_KDE_DESCRIPTION "${CPACK_DEBIAN_KDE_DESCRIPTION}")
# The plugin relies on the MIME types that the main package installs.
set(CPACK_COMPONENT_KDE_DEPENDS thumbrix)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

include(CPack)
