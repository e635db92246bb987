# Install rules and the Debian package: cmake --build build --target package
# builds quorvane_<version>_<arch>.deb in the build directory.

set(QUORVANE_PKG_DIR ${CMAKE_BINARY_DIR}/packaging)
set(QUORVANE_SHARE ${CMAKE_INSTALL_DATADIR}/quorvane)  # QUORVANE_DATA_DIR below the prefix

# Man page: written once in scdoc, turned into roff here; Debian wants it compressed.
find_program(SCDOC scdoc)
if(SCDOC)
  add_custom_command(
    OUTPUT ${QUORVANE_PKG_DIR}/quorvane.1 ${QUORVANE_PKG_DIR}/quorvane.1.gz
    COMMAND sh -c "'${SCDOC}' < '${CMAKE_SOURCE_DIR}/docs/quorvane.1.scd' > quorvane.1"
    COMMAND sh -c "gzip -9n -c quorvane.1 > quorvane.1.gz"
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/quorvane.1.scd
    WORKING_DIRECTORY ${QUORVANE_PKG_DIR}
    VERBATIM)
  add_custom_target(man_page ALL DEPENDS ${QUORVANE_PKG_DIR}/quorvane.1.gz)
  install(FILES ${QUORVANE_PKG_DIR}/quorvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  if(QUORVANE_TESTS)
    add_test(NAME man_page
      COMMAND sh ${CMAKE_SOURCE_DIR}/tests/packaging/check_man_page.sh $<TARGET_FILE:quorvane>
              ${QUORVANE_PKG_DIR}/quorvane.1)
    set_tests_properties(man_page PROPERTIES LABELS unit)
  endif()
else()
  message(WARNING "scdoc not found (scripts/deps.sh installs it): no man page, no package")
endif()

configure_file(packaging/changelog.in ${QUORVANE_PKG_DIR}/changelog @ONLY)
configure_file(packaging/quorvane.desktop.in ${QUORVANE_PKG_DIR}/quorvane.desktop @ONLY)
add_custom_command(
  OUTPUT ${QUORVANE_PKG_DIR}/changelog.gz
  COMMAND sh -c "gzip -9n -c changelog > changelog.gz"
  DEPENDS ${QUORVANE_PKG_DIR}/changelog
  WORKING_DIRECTORY ${QUORVANE_PKG_DIR}
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${QUORVANE_PKG_DIR}/changelog.gz)

install(TARGETS quorvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY js devs DESTINATION ${QUORVANE_SHARE})
install(FILES ${QUORVANE_PKG_DIR}/quorvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES js/icon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME quorvane.svg)
install(FILES README.md packaging/copyright ${QUORVANE_PKG_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_CONTACT "quorvane maintainers <maintainers@users.noreply.c-seed-edf7e529.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "local bridge between a web browser and an alarm control panel")
# CPack puts the summary in front of this as the synopsis.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "quorvane drives an alarm and fire control panel attached through a USB serial
adapter and serves a web page on 127.0.0.1 to the user who started it. Through
the page an installer reads, edits and writes the panel's configuration,
exports and imports it, watches the panel's status, reads its event journal
and log, sends it commands and loads new firmware.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The page opens in whatever browser the user has.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "chromium | www-browser")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
