# The Debian package (scripts/package): what `cmake --install` puts under /usr, with the
# dependencies that dpkg-shlibdeps finds for the two programs. CPack takes the installed tree from
# this build tree; it needs dpkg-dev (dpkg-shlibdeps) and, for the strip, binutils.
set(ZV_PACKAGE_MAINTAINER "Zidirevor developers <zidirevor@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zidirevor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)  # the debug information stays in the build tree
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "POP3 mail-box watcher for the desktop")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Zidirevor watches POP3 mail boxes from the desktop. Each enabled account is
checked on its own interval; the counts show in a window and in the tray, and
new mail blinks the tray icon, plays a sound and shows a popup or a desktop
notification.
.
It is also a small mail tool: a mail manager that lists, reads, saves and
deletes messages on the servers and keeps a local trash, a reply window that
sends mail by SMTP, an account editor and a preferences window. The zidirevor
command checks, lists and saves mail from a terminal as well.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # zidirevor_<version>_amd64.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps adds the libraries the programs link. Qt draws the program's SVG icons through
# the image and icon-engine plugins of libqt6svg6, which no program links, so it is named here.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
# Links, documents and the default mail program go through xdg-open and xdg-mime; the mail sound
# comes from the desktop's sound theme.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, sound-theme-freedesktop")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-keyring")

include(CPack)
