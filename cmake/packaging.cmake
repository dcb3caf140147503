# The Debian package: `cpack -G DEB` in the build folder writes thermokit_<version>_<arch>.deb.
# Its dependencies come from the shared libraries the programs link (dpkg-shlibdeps), never from
# a hand-kept list; only what no library reveals is named here.
set(CPACK_PACKAGE_NAME thermokit)
set(CPACK_PACKAGE_VENDOR "The Thermokit developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "control a furnace or oven through a thermocouple controller board")
set(CPACK_PACKAGE_DESCRIPTION
  "Thermokit is the desktop companion of a single-channel thermocouple temperature-controller\n\
board on a serial port: PID control or timed setpoint programs, two relays, a\n\
tab-separated data log and a sweep chart. A virtual board comes with it.")
set(CPACK_PACKAGE_CONTACT "The Thermokit developers <sales@thermokit.example.org>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://thermokit.example.org")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The file dialogs meet Thermokit on the session bus, and the window is drawn in Liberation Sans;
# neither shows in a linked library.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "dbus-user-session | dbus-x11, fonts-liberation, sound-theme-freedesktop")
# The run store goes through Qt SQL's SQLite driver, a plug-in that no linked library names.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite")
include(CPack)
