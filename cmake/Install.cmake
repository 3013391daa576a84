# What `cmake --install` and the .deb put on a system: the two programs, the menu and
# autostart entries, the icon, the AppStream metadata, man pages and package docs.
# Test builds and their hooks are never installed.
include(GNUInstallDirs)
set(VL_DATA ${CMAKE_SOURCE_DIR}/platform/linux/data)
set(VL_ID app.veltrik.desktop.client)

install(TARGETS veltrik veltrik-enhance RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${VL_DATA}/${VL_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${VL_DATA}/${VL_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${VL_DATA}/${VL_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(DIRECTORY ${VL_ICON_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor FILES_MATCHING PATTERN "*.png")
# Sessions read autostart entries from /etc/xdg only ($XDG_CONFIG_DIRS), whatever the prefix.
install(FILES ${VL_DATA}/${VL_ID}-autostart.desktop DESTINATION /etc/xdg/autostart
        RENAME ${VL_ID}.desktop)

# Man pages and the package's changelog, compressed the way Debian installs them.
set(VL_GZ)
foreach(f veltrik.1 veltrik-enhance.1 changelog)
  set(out ${CMAKE_BINARY_DIR}/doc/${f}.gz)
  add_custom_command(OUTPUT ${out} COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
                     COMMAND sh -c "gzip -9n -c '${VL_DATA}/${f}' > '${out}'" DEPENDS ${VL_DATA}/${f} VERBATIM)
  list(APPEND VL_GZ ${out})
endforeach()
add_custom_target(docs_gz ALL DEPENDS ${VL_GZ})
install(FILES ${CMAKE_BINARY_DIR}/doc/veltrik.1.gz ${CMAKE_BINARY_DIR}/doc/veltrik-enhance.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/doc/changelog.gz ${VL_DATA}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# cpack -G DEB: dependencies come from what the binaries link (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veltrik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "The Veltrik developers <dev@veltrik.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "prompt enhancer in the system tray")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://veltrik.app)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Select a rough prompt draft in any application and press Ctrl+Alt+P:
Veltrik sends it to Anthropic's Messages API with your own API key (or to
the hosted Veltrik service) and pastes a structured prompt back in place.
It lives in the system tray of an X11 session; a settings window tests
an enhancement, stores the key in the keyring and records another hotkey.")
configure_file(${VL_DATA}/conffiles.in ${CMAKE_BINARY_DIR}/deb/conffiles @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/deb/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
