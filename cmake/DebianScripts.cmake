# The server package's maintainer scripts, with the unit and the system user handled by the
# Debian helpers' own snippets (debhelper's autoscripts, as dh_installsystemd and
# dh_installsysusers put them), so the package behaves as any other service package: enabled at
# first install, restarted on upgrade, stopped on removal, its state forgotten on purge.
#
#   klv_debian_scripts(OUTPUT_DIR UNIT SYSUSERS_CONF)
# writes OUTPUT_DIR/{postinst,prerm,postrm} from packaging/server/<script>.in, where the line
# "#DEBHELPER#" takes the snippets, and in the postinst "#DEBHELPER-SYSUSERS#" the system
# user's (before the package's own steps, which need the user).

set(KLV_DEBHELPER_AUTOSCRIPTS "/usr/share/debhelper/autoscripts" CACHE PATH
    "debhelper's snippets for maintainer scripts (package debhelper)")

function(_klv_snippet out name)
  set(file "${KLV_DEBHELPER_AUTOSCRIPTS}/${name}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} not found: the Debian packages need debhelper's snippets (apt-get install debhelper)")
  endif()
  file(READ "${file}" text)
  foreach(pair IN LISTS ARGN)
    string(REPLACE "=" ";" kv "${pair}")
    list(GET kv 0 key)
    list(GET kv 1 value)
    string(REPLACE "#${key}#" "${value}" text "${text}")
  endforeach()
  set(${out} "${${out}}# Automatically added by the Debian helpers (${name})\n${text}# End automatically added section\n" PARENT_SCOPE)
endfunction()

function(klv_debian_scripts dir unit sysusers)
  # postinst: the user first (the unit and the files need it), then enable, then (re)start.
  set(sysusers_snippet "")
  _klv_snippet(sysusers_snippet postinst-sysusers "CONFILE_BASENAME=${sysusers}")
  set(postinst "")
  _klv_snippet(postinst postinst-systemd-enable "UNITFILE=${unit}")
  _klv_snippet(postinst postinst-systemd-restart "UNITFILES=${unit}" "RESTART_ACTION=restart")
  # prerm: stop only on removal (an upgrade restarts it from the postinst).
  set(prerm "")
  _klv_snippet(prerm prerm-systemd-restart "UNITFILES=${unit}")
  # postrm: in the reverse order of the postinst.
  set(postrm "")
  _klv_snippet(postrm postrm-systemd-reload-only "UNITFILES=${unit}")
  _klv_snippet(postrm postrm-systemd "UNITFILES=${unit}")
  foreach(script postinst prerm postrm)
    file(READ "${PROJECT_SOURCE_DIR}/packaging/server/${script}.in" text)
    string(REPLACE "#DEBHELPER-SYSUSERS#\n" "${sysusers_snippet}" text "${text}")
    string(REPLACE "#DEBHELPER#\n" "${${script}}" text "${text}")
    file(CONFIGURE OUTPUT "${dir}/${script}" CONTENT "${text}" @ONLY NEWLINE_STYLE UNIX)
    file(CHMOD "${dir}/${script}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
         WORLD_READ WORLD_EXECUTE)
  endforeach()
endfunction()
