# Install rules. Two components, one Debian package each (cmake/Packaging.cmake):
#   server   klv-appserver, its systemd unit, its INI under /etc/klv, its database folder /var/lib/klv
#   desktop  klv-host with the framework and the module in lib/klv
#
# The run paths are relative ($ORIGIN), so an installed tree works wherever it is put, and never
# points into the build tree. `cmake --install build --prefix STAGE` fills a staging folder;
# with the prefix /usr (as the packages have it) the INI and the database folder go to /etc and
# /var/lib, under DESTDIR when it is set.

if(TARGET klv-appserver)
  install(TARGETS klv-appserver RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
  set_target_properties(klv-appserver PROPERTIES INSTALL_RPATH "")
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/klv-appserver.service
          DESTINATION lib/systemd/system COMPONENT server)
  # The script below runs at install time: it learns where the files are from this variable.
  install(CODE "set(KLV_PACKAGING_DIR \"${PROJECT_SOURCE_DIR}/packaging\")" COMPONENT server)
  # /etc and /var/lib belong to the system only when installing into /usr; any other prefix
  # (a staging folder, /usr/local, /opt/klv) keeps them inside it.
  install(CODE [[
    if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
      set(_klv_etc "/etc/klv")
      set(_klv_var "/var/lib/klv")
    else()
      set(_klv_etc "${CMAKE_INSTALL_PREFIX}/etc/klv")
      set(_klv_var "${CMAKE_INSTALL_PREFIX}/var/lib/klv")
    endif()
    file(INSTALL "${KLV_PACKAGING_DIR}/klv-appserver.ini" DESTINATION "${_klv_etc}"
         PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
    file(MAKE_DIRECTORY "$ENV{DESTDIR}${_klv_var}")
  ]] COMPONENT server)
endif()

if(TARGET klv-host AND TARGET klv40317)
  install(TARGETS klv-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT desktop)
  install(TARGETS klvframework LIBRARY DESTINATION ${KLV_INSTALL_PKGLIBDIR} COMPONENT desktop NAMELINK_SKIP)
  install(TARGETS klv40317 LIBRARY DESTINATION ${KLV_INSTALL_PKGLIBDIR} COMPONENT desktop)
  set_target_properties(klv-host PROPERTIES INSTALL_RPATH "$ORIGIN/${KLV_PKGLIBDIR_FROM_BINDIR}")
  set_target_properties(klv40317 klvframework PROPERTIES INSTALL_RPATH "$ORIGIN")
  # The host finds the module next to the framework, relative to its own folder.
  target_compile_definitions(klvhost PRIVATE KLV_MODULE_DIR_FROM_BINDIR="${KLV_PKGLIBDIR_FROM_BINDIR}")
endif()
