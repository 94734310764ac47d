# `cpack -G DEB` in the build folder: klv-appserver_<version>_<arch>.deb (server) and
# klv-desktop_<version>_<arch>.deb (host, framework, module). Dependencies come from
# dpkg-shlibdeps, plus what is loaded at run time and no linker sees.

set(CPACK_PACKAGE_NAME "klv")
set(CPACK_PACKAGE_VENDOR "KLV")
set(CPACK_PACKAGE_CONTACT "KLV <suporte@klv.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Cadastro de Cliente (KLV40317)")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
# Installed with DESTDIR and the prefix /usr, so /etc/klv and /var/lib/klv land where they belong.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server desktop)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CMAKE_BINARY_DIR}/lib")
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME "klv-appserver")
set(CPACK_COMPONENT_SERVER_DESCRIPTION
    "KLV application server: HTTP/1.1 JSON-RPC over SQLite or PostgreSQL, run by systemd as the user klv")
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/packaging/server/postinst;${PROJECT_SOURCE_DIR}/packaging/server/prerm;${PROJECT_SOURCE_DIR}/packaging/server/postrm;${PROJECT_SOURCE_DIR}/packaging/server/conffiles")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME "klv-desktop")
set(CPACK_COMPONENT_DESKTOP_DESCRIPTION
    "KLV desktop: the demo host klv-host, the host framework and the Cadastro de Cliente module")
# Qt's database drivers and translations are loaded at run time.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "libqt6sql6-sqlite")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_RECOMMENDS "libqt6sql6-psql, qt6-translations-l10n")

include(CPack)
