# What `cmake --install` and the .debs put on a system: the two desktop programs (the tray
# program itself in libexec, behind its launcher), the menu and autostart entries, the icon,
# the AppStream metadata, man pages and package docs (package veltrik); the hosted service
# with its systemd unit (package veltrik-server).
# Test builds and their hooks are never installed.
include(GNUInstallDirs)
set(VL_DATA ${CMAKE_SOURCE_DIR}/platform/linux/data)
set(VL_ID app.veltrik.desktop.client)

install(TARGETS veltrik veltrik-enhance RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS veltrik-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/veltrik)
install(FILES ${VL_DATA}/${VL_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${VL_DATA}/${VL_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${VL_DATA}/${VL_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(DIRECTORY ${VL_ICON_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor FILES_MATCHING PATTERN "*.png")
# Sessions read autostart entries from /etc/xdg only ($XDG_CONFIG_DIRS), whatever the prefix.
install(FILES ${VL_DATA}/${VL_ID}-autostart.desktop DESTINATION /etc/xdg/autostart
        RENAME ${VL_ID}.desktop)

# Man pages and the packages' changelogs, compressed the way Debian installs them: each
# SRC_DIR/FILE becomes OUT_DIR/FILE.gz, built by TARGET.
function(vl_gzip_docs target src_dir out_dir)
  set(outs)
  foreach(f ${ARGN})
    set(out ${out_dir}/${f}.gz)
    add_custom_command(OUTPUT ${out} COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
                       COMMAND sh -c "gzip -9n -c '${src_dir}/${f}' > '${out}'" DEPENDS ${src_dir}/${f} VERBATIM)
    list(APPEND outs ${out})
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outs})
endfunction()
vl_gzip_docs(docs_gz ${VL_DATA} ${CMAKE_BINARY_DIR}/doc veltrik.1 veltrik-enhance.1 changelog)
install(FILES ${CMAKE_BINARY_DIR}/doc/veltrik.1.gz ${CMAKE_BINARY_DIR}/doc/veltrik-enhance.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/doc/changelog.gz ${VL_DATA}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(VELTRIK_SERVER)
  # The service: its own component, so its own package.
  set(VL_SERVER_DATA ${CMAKE_SOURCE_DIR}/server/data)
  install(TARGETS veltrik-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
  # Debian 12 keeps units in /lib whatever the prefix.
  install(FILES ${VL_SERVER_DATA}/veltrik-server.service DESTINATION /lib/systemd/system COMPONENT server)
  vl_gzip_docs(server_docs_gz ${VL_SERVER_DATA} ${CMAKE_BINARY_DIR}/doc/server veltrik-server.1 changelog)
  install(FILES ${CMAKE_BINARY_DIR}/doc/server/veltrik-server.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT server)
  install(FILES ${CMAKE_BINARY_DIR}/doc/server/changelog.gz ${VL_DATA}/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/veltrik-server COMPONENT server)
endif()

# cpack -G DEB: one package per component; dependencies come from what the binaries link
# (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME veltrik)
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME veltrik-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
# Restarted on upgrade, stopped on removal (what debhelper's systemd snippets do).
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA ${VL_SERVER_DATA}/deb/postinst ${VL_SERVER_DATA}/deb/prerm
                                              ${VL_SERVER_DATA}/deb/postrm)
set(CPACK_DEBIAN_SERVER_DESCRIPTION "hosted prompt enhancement service for Veltrik desktops
Lets a team use Veltrik without an Anthropic API key on every desktop: it
accepts only the Messages request the Veltrik app builds, forwards it with
the operator's key and returns the reply unchanged, within per-client (or
per team token) limits kept in the process or shared through Redis.")
set(CPACK_PACKAGE_NAME veltrik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "The Veltrik developers <dev@veltrik.app>")
# No CPACK_PACKAGE_DESCRIPTION_SUMMARY: CPack puts it before every package's description,
# the service's included. Each description's first line is its package's summary.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://veltrik.app)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "prompt enhancer in the system tray
Select a rough prompt draft in any application and press Ctrl+Alt+P:
Veltrik sends it to Anthropic's Messages API with your own API key (or to
the hosted Veltrik service) and pastes a structured prompt back in place.
It lives in the system tray of an X11 session; a settings window tests
an enhancement, stores the key in the keyring and records another hotkey.")
configure_file(${VL_DATA}/conffiles.in ${CMAKE_BINARY_DIR}/deb/conffiles @ONLY)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/deb/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
