# The Debian package, built by `cpack -G DEB` (scripts/package): the
# programs stripped, the library dependencies found by dpkg-shlibdeps.
set(PHONEBOOK_MAINTAINER "The phone book authors <authors@phonebook.invalid>" CACHE STRING
    "The package's maintainer, as the Maintainer field and the changelog name it")
set(PHONEBOOK_DEB_RELEASE 1 CACHE STRING "The Debian revision of the package")

set(CPACK_PACKAGE_NAME phonebook)
set(CPACK_PACKAGE_VENDOR "The phone book authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop phone book of names and phone numbers")
set(CPACK_PACKAGE_CONTACT "${PHONEBOOK_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PHONEBOOK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${PHONEBOOK_DEB_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads these plugins at run time, so dpkg-shlibdeps cannot see them:
# the X11 (xcb) platform, the Wayland platform, and the SVG reader that
# draws the window's icon. libphonenumber8, which tells mobile numbers
# apart in the vCard export, is linked and found by dpkg-shlibdeps too; it
# is named here so that the package says so whatever the build links.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-wayland, libqt6svg6, libphonenumber8")
# Qt's own texts (its file dialog, a text box's menu) in the window's Russian;
# without them they stay English.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
# The extended description; CPack puts the summary above it as the
# synopsis and indents every line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "One window keeps a list of full names and phone numbers: two boxes and a
button add a contact, another button deletes the current one, a search box
narrows the list to a name or a name prefix, and a grid edits the list in
place. The list lives in an SQLite file by default, or on a PostgreSQL
server, or in xBase (.dbf) table files.

The package holds the window (Project1), the launcher the desktop menu
runs (phonebook) and the database engine's admin command (dbadmin).")

include(CPack)
