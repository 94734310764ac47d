# `cpack -G DEB` in the build folder: klv-appserver_<version>-<revision>_<arch>.deb (server) and
# klv-desktop_<version>-<revision>_<arch>.deb (host, framework, module). Dependencies come from
# dpkg-shlibdeps, plus what is loaded or run at run time and no linker sees. The packages'
# documentation, manual pages and files are set up in cmake/Install.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/DebianScripts.cmake)

set(CPACK_PACKAGE_NAME "klv")
set(CPACK_PACKAGE_VENDOR "KLV")
set(CPACK_PACKAGE_CONTACT "${KLV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KLV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KLV_DEB_REVISION})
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
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")

# Each package's synopsis is the first line of its description.
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME "klv-appserver")
set(CPACK_DEBIAN_SERVER_DESCRIPTION "servidor de aplicação do Cadastro de Cliente KLV40317
O servidor de aplicação do Cadastro de Cliente (KLV40317): atende as telas do
desktop KLV por HTTP/1.1 JSON-RPC 2.0 sobre SQLite (um servidor) ou PostgreSQL
(vários servidores atrás de um balanceador).
.
Roda pelo systemd como o usuário de sistema klv, numa unidade confinada, com o
banco em /var/lib/klv e a configuração em /etc/klv/klv-appserver.ini.")
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION "database")
# systemd-sysusers creates the user in the postinst.
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "systemd | systemd-standalone-sysusers | systemd-sysusers")
set(_klv_scripts "${CMAKE_BINARY_DIR}/packaging/server")
klv_debian_scripts("${_klv_scripts}" klv-appserver.service klv-appserver.conf)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    "${_klv_scripts}/postinst;${_klv_scripts}/prerm;${_klv_scripts}/postrm;${KLV_PACKAGING_DIR}/server/conffiles")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME "klv-desktop")
set(CPACK_DEBIAN_DESKTOP_DESCRIPTION "desktop do Cadastro de Cliente KLV40317 para os operadores
O host klv-host, o framework que hospeda as telas e o módulo do Cadastro de
Cliente (KLV40317), com a entrada no menu e a configuração desta máquina em
/etc/klv/klv.ini para todos os operadores.
.
Fala com o servidor de aplicação klv-appserver, nesta ou em outra máquina.")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SECTION "misc")
# Qt's database drivers and translations are loaded at run time.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "libqt6sql6-sqlite")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_RECOMMENDS "libqt6sql6-psql, qt6-translations-l10n")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_CONTROL_EXTRA "${KLV_PACKAGING_DIR}/desktop/conffiles")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
