# The installed programs: flashwright (the line tool), the engineering tool, the shared DFU library with its header,
# the udev rules that give the user at the seat access to the cameras, and the man page.
# The Debian package (cpack -G DEB, see scripts/package.sh) holds the same files under
# /usr and reloads the udev rules when it is installed or removed.
include(GNUInstallDirs)

# udev reads rules from /usr/lib/udev/rules.d (and /etc/udev/rules.d), whatever the
# prefix: an install elsewhere puts the file where FW_UDEV_RULES_DIR says, relative to the
# prefix, and the rules take effect only once copied to one of those folders.
set(FW_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "Where the udev rules are installed, relative to the prefix")

install(TARGETS flashwright fwtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS flashwright_dfu
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/flashwright)
install(FILES ${PROJECT_SOURCE_DIR}/udev/70-flashwright.rules DESTINATION ${FW_UDEV_RULES_DIR})

# Man pages are installed compressed, as Debian keeps them.
set(FW_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/fwtool.1.gz)
add_custom_command(OUTPUT ${FW_MAN_PAGE}
  COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/man/fwtool.1 > ${FW_MAN_PAGE}
  DEPENDS ${PROJECT_SOURCE_DIR}/man/fwtool.1
  VERBATIM)
add_custom_target(fw_man_page ALL DEPENDS ${FW_MAN_PAGE})
install(FILES ${FW_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME flashwright)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "flash tool for the SPI NOR flash of USB video cameras")
set(CPACK_PACKAGE_DESCRIPTION
    "Writes, reads back and erases the SPI NOR flash of USB video cameras through the\n"
    "camera's vendor extension unit, and updates cameras in USB DFU mode. Holds the\n"
    "engineering command line fwtool, the shared DFU library and the udev rules that give\n"
    "the user at the seat access to the cameras.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The package carries stripped binaries; the build keeps its debug information.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Flashwright developers <flashwright@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so no library dependency names them: Qt's X11 and Wayland platform
# plugins for the window, GStreamer's v4l2src for the preview of a real camera.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-qpa-plugins, qt6-wayland, gstreamer1.0-plugins-good")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/postrm
    ${PROJECT_SOURCE_DIR}/packaging/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
