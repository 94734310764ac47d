# Install rules. Two components, one Debian package each (cmake/Packaging.cmake):
#   server   klv-appserver, its systemd unit, its system user (sysusers.d), its INI under
#            /etc/klv, its database folder /var/lib/klv
#   desktop  klv-host with the framework and the module in a private library folder, the
#            machine's INI /etc/klv/klv.ini, the menu entry and the icon
# Each package also has its documentation (README, the administrator's guide, copyright,
# changelog) and its manual page, written from the program's --help (cmake/HelpToMan.cmake).
#
# The run paths are relative ($ORIGIN), so an installed tree works wherever it is put, and never
# points into the build tree. `cmake --install build --prefix STAGE` fills a staging folder;
# with the prefix /usr (as the packages have it) the INIs and the database folder go to /etc and
# /var/lib, under DESTDIR when it is set.

set(KLV_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging")
set(KLV_DEB_REVISION 1)
set(KLV_DEB_VERSION "${PROJECT_VERSION}-${KLV_DEB_REVISION}")
set(KLV_PACKAGE_MAINTAINER "Equipe KLV <pacotes@klv.com.br>" CACHE STRING
    "Maintainer of the Debian packages (name <address>)")

# /etc and /var/lib belong to the system only when installing into /usr; any other prefix (a
# staging folder, /usr/local, /opt/klv) keeps them inside it.
#   klv_install_system(COMPONENT etc/klv FILE)  FILE into /etc/klv, readable by all (the server's
#                                               postinst restricts its own INI at the first install)
#   klv_install_system(COMPONENT var/lib/klv)   the folder itself
function(klv_install_system component folder)
  install(CODE "set(_klv_folder \"${folder}\")\nset(_klv_file \"${ARGN}\")" COMPONENT ${component})
  install(CODE [[
    if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
      set(_klv_path "/${_klv_folder}")
    else()
      set(_klv_path "${CMAKE_INSTALL_PREFIX}/${_klv_folder}")
    endif()
    if(_klv_file)
      file(INSTALL "${_klv_file}" DESTINATION "${_klv_path}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    else()
      file(MAKE_DIRECTORY "$ENV{DESTDIR}${_klv_path}")
    endif()
  ]] COMPONENT ${component})
endfunction()

# The documentation of one package: its README, the administrator's guide, the copyright and
# the Debian changelog (gzip -9n, as Debian wants it).
set(KLV_DOC_BUILD_DIR "${CMAKE_BINARY_DIR}/packaging")
configure_file(${KLV_PACKAGING_DIR}/copyright ${KLV_DOC_BUILD_DIR}/copyright @ONLY)
configure_file(${KLV_PACKAGING_DIR}/changelog.in ${KLV_DOC_BUILD_DIR}/changelog.Debian @ONLY)
find_program(KLV_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${KLV_DOC_BUILD_DIR}/changelog.Debian.gz
                   COMMAND ${KLV_GZIP} -9nkf ${KLV_DOC_BUILD_DIR}/changelog.Debian
                   DEPENDS ${KLV_DOC_BUILD_DIR}/changelog.Debian VERBATIM)
set(KLV_DOC_FILES ${KLV_DOC_BUILD_DIR}/changelog.Debian.gz)

function(klv_install_docs package component)
  install(FILES ${KLV_PACKAGING_DIR}/doc/${package}/README.md ${KLV_PACKAGING_DIR}/doc/guia-do-administrador.md
                ${KLV_DOC_BUILD_DIR}/copyright ${KLV_DOC_BUILD_DIR}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  # The packages go to the customers' machines, never to Debian's archive: no bug report to close.
  file(WRITE ${KLV_DOC_BUILD_DIR}/${package}.lintian-overrides
       "# Distributed to KLV's customers, not uploaded to Debian: no Debian bug to close.\n"
       "${package}: initial-upload-closes-no-bugs\n")
  install(FILES ${KLV_DOC_BUILD_DIR}/${package}.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME ${package} COMPONENT ${component})
endfunction()

# The manual page of PROGRAM (a target), from its --help; SUMMARY is its one line.
function(klv_manpage program summary component)
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
  set(extra ${KLV_PACKAGING_DIR}/man/${program}.1.in)
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DOUTPUT=${page} -DNAME=${program} "-DSUMMARY=${summary}"
            -DVERSION=${PROJECT_VERSION} -DEXTRA=${extra} -P ${PROJECT_SOURCE_DIR}/cmake/HelpToMan.cmake
    COMMAND ${KLV_GZIP} -9nf ${page}
    DEPENDS ${program} ${extra} ${PROJECT_SOURCE_DIR}/cmake/HelpToMan.cmake VERBATIM)
  set_property(GLOBAL APPEND PROPERTY KLV_PACKAGE_FILES ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()

if(TARGET klv-appserver)
  install(TARGETS klv-appserver RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
  set_target_properties(klv-appserver PROPERTIES INSTALL_RPATH "")
  install(FILES ${KLV_PACKAGING_DIR}/klv-appserver.service DESTINATION lib/systemd/system COMPONENT server)
  install(FILES ${KLV_PACKAGING_DIR}/server/klv-appserver.sysusers DESTINATION lib/sysusers.d
          RENAME klv-appserver.conf COMPONENT server)
  klv_install_system(server etc/klv ${KLV_PACKAGING_DIR}/klv-appserver.ini)
  klv_install_system(server var/lib/klv)
  klv_install_docs(klv-appserver server)
  klv_manpage(klv-appserver "servidor de aplicação do Cadastro de Cliente (KLV40317)" server)
endif()

if(TARGET klv-host AND TARGET klv40317)
  install(TARGETS klv-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT desktop)
  install(TARGETS klvframework LIBRARY DESTINATION ${KLV_INSTALL_PKGLIBDIR} COMPONENT desktop NAMELINK_SKIP)
  install(TARGETS klv40317 LIBRARY DESTINATION ${KLV_INSTALL_PKGLIBDIR} COMPONENT desktop)
  set_target_properties(klv-host PROPERTIES INSTALL_RPATH "$ORIGIN/${KLV_PKGLIBDIR_FROM_BINDIR}")
  set_target_properties(klv40317 klvframework PROPERTIES INSTALL_RPATH "$ORIGIN")
  # The host finds the module next to the framework, relative to its own folder.
  target_compile_definitions(klvhost PRIVATE KLV_MODULE_DIR_FROM_BINDIR="${KLV_PKGLIBDIR_FROM_BINDIR}")
  klv_install_system(desktop etc/klv ${KLV_PACKAGING_DIR}/desktop/klv.ini)
  install(FILES ${KLV_PACKAGING_DIR}/desktop/klv-host.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
          COMPONENT desktop)
  install(FILES ${KLV_PACKAGING_DIR}/desktop/klv-host.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT desktop)
  foreach(size 48 256)
    install(FILES ${KLV_PACKAGING_DIR}/desktop/klv-host-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME klv-host.png
            COMPONENT desktop)
  endforeach()
  klv_install_docs(klv-desktop desktop)
  klv_manpage(klv-host "host de demonstração do Cadastro de Cliente (KLV40317)" desktop)
endif()

# The generated files are made with the programs, so an install or cpack finds them.
get_property(_klv_generated GLOBAL PROPERTY KLV_PACKAGE_FILES)
add_custom_target(klv_package_files ALL DEPENDS ${KLV_DOC_FILES} ${_klv_generated})
