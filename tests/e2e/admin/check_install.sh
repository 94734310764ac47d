#!/usr/bin/env bash
# The installed tree and the Debian packages, checked as an administrator would:
#   check_install.sh BUILD_DIR SOURCE_DIR PKGLIBDIR SUBMIT_PROGRAM
# 1. `cmake --install BUILD --prefix STAGE` installs the programs, the libraries (module where the
#    host looks for it), the unit, the system user, the INIs, the documentation, the manual pages,
#    the menu entry and its icon; run paths are relative and never name the build tree; the
#    server's INI documents every setting the server reads.
# 2. The staged programs run: a server on a seeded SQLite file, the staged host opening the screen.
# 3. `cpack -G DEB` builds klv-appserver and klv-desktop; lintian (when installed) finds no error
#    and none of the faults an administrator meets first; the unpacked unit rates "OK" in
#    `systemd-analyze security` (when the command is there); the unit's own command lines,
#    pointed at the unpacked tree, serve /health and a submission.
# 4. As root on a machine without the packages: `dpkg -i` installs both, the unit's command
#    lines run as its user klv on the installed INI, klv-host reads the machine's INI
#    /etc/klv/klv.ini when the operator has none, removing and purging keep the database, and
#    purging with /var/lib/klv/remove-on-purge removes it. Everything is undone at the end.
#    KLV_TEST_DPKG=0 leaves this part out.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
PKGLIB=$3
SUBMIT=$4
WORK=$(mktemp -d /tmp/klv-install-test.XXXXXX)
SERVER_PID=""
DPKG_UNDO=""
cleanup() {
  set +e
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null; wait "$SERVER_PID" 2>/dev/null; fi
  if [ -n "$DPKG_UNDO" ]; then undo_dpkg; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
# Stopped by a signal (a time limit), the cleanup still runs.
trap 'exit 143' TERM INT HUP
fail() { echo "FAIL: $*" >&2; exit 1; }
note() { echo "note: $*"; }

# Starts a server command in the background; sets SERVER_PID and PORT from its "listening" line.
start_server() {
  local out="$WORK/server.$RANDOM.out"
  # Without the lock of section 4: a server left running must not hold it.
  "$@" 9>&- >"$out" 2>"$out.err" &
  SERVER_PID=$!
  for _ in $(seq 1 200); do
    if grep -q '^listening ' "$out"; then
      PORT=$(sed -n 's/^listening .*:\([0-9]*\)$/\1/p' "$out")
      return 0
    fi
    kill -0 "$SERVER_PID" 2>/dev/null || { cat "$out.err" >&2; fail "server exited: $*"; }
    sleep 0.05
  done
  fail "server did not listen: $*"
}
stop_server() { kill "$SERVER_PID"; wait "$SERVER_PID" 2>/dev/null || true; SERVER_PID=""; }
health() { curl -sf "http://127.0.0.1:$1/health" || true; }
submit() { "$SUBMIT" "$1" "$2" || fail "submission to the server on port $1"; }
# A file's text replaced in place: owner and mode stay as the package left them.
rewrite() { local text; text=$(sed "${@:2}" "$1"); printf '%s\n' "$text" >"$1"; }

# --- 1. staging install -------------------------------------------------------------------
STAGE="$WORK/stage"
cmake --install "$BUILD" --prefix "$STAGE" >/dev/null
for f in bin/klv-appserver bin/klv-host "$PKGLIB/libklvframework.so.0" "$PKGLIB/libklv40317.so" \
         lib/systemd/system/klv-appserver.service lib/sysusers.d/klv-appserver.conf \
         etc/klv/klv-appserver.ini etc/klv/klv.ini \
         share/man/man1/klv-appserver.1.gz share/man/man1/klv-host.1.gz \
         share/applications/klv-host.desktop share/icons/hicolor/scalable/apps/klv-host.svg \
         share/icons/hicolor/48x48/apps/klv-host.png; do
  [ -e "$STAGE/$f" ] || fail "not installed: $f"
done
for p in klv-appserver klv-desktop; do
  for f in README.md guia-do-administrador.md copyright changelog.Debian.gz; do
    [ -e "$STAGE/share/doc/$p/$f" ] || fail "not installed: share/doc/$p/$f"
  done
done
[ -d "$STAGE/var/lib/klv" ] || fail "no database folder var/lib/klv"
runpath() { readelf -d "$1" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p'; }
[ "$(runpath "$STAGE/bin/klv-host")" = "\$ORIGIN/../$PKGLIB" ] || fail "klv-host run path: $(runpath "$STAGE/bin/klv-host")"
[ "$(runpath "$STAGE/$PKGLIB/libklv40317.so")" = '$ORIGIN' ] || fail "module run path"
for f in "$STAGE"/bin/* "$STAGE/$PKGLIB"/*; do
  case "$(runpath "$f")" in *"$BUILD"*) fail "$f: run path into the build tree" ;; esac
done
# The server's INI documents every setting the server reads from a file (its --help names them).
FILE_KEYS=$("$STAGE/bin/klv-appserver" --help | sed -n 's/.*no arquivo: [a-z_]*\.\([a-z_]*\)).*/\1/p')
[ -n "$FILE_KEYS" ] || fail "klv-appserver --help names no setting of the file"
for key in $FILE_KEYS host port driver path url; do
  grep -Eq "^;?$key=" "$STAGE/etc/klv/klv-appserver.ini" || fail "klv-appserver.ini does not document $key"
done
# The manual pages are the --help of their programs.
zcat "$STAGE/share/man/man1/klv-appserver.1.gz" | grep -q 'lock\\-timeout\\-ms' || fail "klv-appserver(1) lacks its options"
zcat "$STAGE/share/man/man1/klv-host.1.gz" | grep -q 'no\\-identification' || fail "klv-host(1) lacks its options"

# --- 2. the staged programs run -----------------------------------------------------------
DB="$STAGE/var/lib/klv/klv.db"
"$STAGE/bin/klv-appserver" migrate --db "sqlite:$DB" 2>/dev/null
"$STAGE/bin/klv-appserver" seed-demo --db "sqlite:$DB" 2>/dev/null
start_server env -u LD_LIBRARY_PATH "$STAGE/bin/klv-appserver" serve --db "sqlite:$DB" --listen 127.0.0.1:0 --quiet
[[ "$(health "$PORT")" == *'"status":"ok"'* ]] || fail "staged server /health"
printf '[appserver]\nhost=127.0.0.1\nport=%s\n[database]\ndriver=sqlite\npath=%s\n' "$PORT" "$DB" >"$WORK/host.ini"
env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen "$STAGE/bin/klv-host" --config "$WORK/host.ini" \
  --open 0001,0000012345,01 --screenshot "$WORK/screen.png" 2>"$WORK/host.err" \
  || { cat "$WORK/host.err" >&2; fail "staged klv-host"; }
[ -s "$WORK/screen.png" ] || fail "no picture from the staged host"
grep -q "$STAGE/$PKGLIB" "$WORK/host.err" && fail "unexpected module message"
stop_server

# --- 3. the Debian packages ---------------------------------------------------------------
PKG="$WORK/packages"
(cd "$BUILD" && cpack -G DEB -B "$PKG" >"$WORK/cpack.log" 2>&1) || { cat "$WORK/cpack.log" >&2; fail "cpack"; }
SERVER_DEB=$(ls "$PKG"/klv-appserver_*.deb)
DESKTOP_DEB=$(ls "$PKG"/klv-desktop_*.deb)
# Listings go to variables first: grep -q stopping early must not break dpkg-deb's pipe.
SERVER_DEPENDS=$(dpkg-deb -f "$SERVER_DEB" Depends)
DESKTOP_DEPENDS=$(dpkg-deb -f "$DESKTOP_DEB" Depends)
SERVER_FILES=$(dpkg-deb -c "$SERVER_DEB")
DESKTOP_FILES=$(dpkg-deb -c "$DESKTOP_DEB")
grep -q 'libsystemd0' <<<"$SERVER_DEPENDS" || fail "server package: no libsystemd0 dependency"
grep -q 'systemd-sysusers' <<<"$SERVER_DEPENDS" || fail "server package: no dependency for its user"
grep -q 'libqt6widgets6' <<<"$DESKTOP_DEPENDS" || fail "desktop package: no Qt dependency"
grep -q 'libqt6sql6-sqlite' <<<"$DESKTOP_DEPENDS" || fail "desktop package: no SQLite driver"
grep -q ' ./usr/lib/systemd/system/klv-appserver.service$' <<<"$SERVER_FILES" || fail "no unit in the package"
grep -q ' ./etc/klv/klv-appserver.ini$' <<<"$SERVER_FILES" || fail "no INI under /etc/klv"
grep -q ' ./var/lib/klv/$' <<<"$SERVER_FILES" || fail "no /var/lib/klv"
grep -q " ./usr/$PKGLIB/libklv40317.so\$" <<<"$DESKTOP_FILES" || fail "no module in the desktop package"
grep -q ' ./etc/klv/klv.ini$' <<<"$DESKTOP_FILES" || fail "no machine INI in the desktop package"
[ "$(dpkg-deb -f "$SERVER_DEB" Description | head -n 1)" != "$(dpkg-deb -f "$DESKTOP_DEB" Description | head -n 1)" ] \
  || fail "both packages have the same synopsis"
mkdir "$WORK/control" "$WORK/desktop-control"
dpkg-deb -e "$SERVER_DEB" "$WORK/control"
dpkg-deb -e "$DESKTOP_DEB" "$WORK/desktop-control"
grep -qx '/etc/klv/klv-appserver.ini' "$WORK/control/conffiles" || fail "the INI is no conffile"
grep -qx '/etc/klv/klv.ini' "$WORK/desktop-control/conffiles" || fail "the machine INI is no conffile"
grep -q 'systemd-sysusers' "$WORK/control/postinst" || fail "postinst creates no user"
grep -q 'deb-systemd-helper enable' "$WORK/control/postinst" || fail "postinst does not enable the unit"
[ ! -e "$WORK/desktop-control/postinst" ] || fail "the desktop package has a postinst (ldconfig?)"

if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "$SERVER_DEB" "$DESKTOP_DEB" >"$WORK/lintian.txt" 2>&1 || true
  # No error at all, and none of the faults that made these packages stand short before.
  if grep -E '^E: |(no-copyright-file|no-changelog|no-manual-page|maintainer-script-calls-systemctl|maintscript-calls-ldconfig|extended-description-line-too-long|non-standard-file-perm|description-synopsis|maintainer-address)' "$WORK/lintian.txt"; then
    fail "lintian"
  fi
else
  note "lintian is not installed (./klv setup installs it): the packages were not checked by it"
fi

ROOT="$WORK/root"
dpkg-deb -x "$SERVER_DEB" "$ROOT"
UNIT="$ROOT/usr/lib/systemd/system/klv-appserver.service"
grep -qx 'Type=notify' "$UNIT" || fail "unit: not Type=notify"
grep -qx 'User=klv' "$UNIT" || fail "unit: not its own user"
if command -v systemd-analyze >/dev/null && systemd-analyze security --help 2>/dev/null | grep -q -- '--offline'; then
  EXPOSURE=$(systemd-analyze security --offline=true --root="$ROOT" klv-appserver.service 2>&1 \
    | sed -n 's/.*Overall exposure level for klv-appserver.service: \([0-9.]*\).*/\1/p')
  [ -n "$EXPOSURE" ] || fail "systemd-analyze security gave no figure"
  awk -v e="$EXPOSURE" 'BEGIN { exit !(e <= 2.0) }' || fail "unit exposure $EXPOSURE, above 2.0"
  echo "unit exposure: $EXPOSURE"
else
  note "systemd-analyze security --offline is not available: the unit's exposure was not measured"
fi

# The unit's own command lines, pointed at the unpacked tree and a port of their own.
sed -e "s|^port=.*|port=0|" -e "s|^path=/var/lib/klv/|path=$ROOT/var/lib/klv/|" \
  "$ROOT/etc/klv/klv-appserver.ini" >"$WORK/server.ini"
unit_line() {
  sed -n "s/^$1=//p" "$UNIT" | sed -e "s|/usr/bin/|$2/usr/bin/|" -e "s|/etc/klv/klv-appserver.ini|$3|"
}
PRE=$(unit_line ExecStartPre "$ROOT" "$WORK/server.ini")
START=$(unit_line ExecStart "$ROOT" "$WORK/server.ini")
[ -n "$PRE" ] && [ -n "$START" ] || fail "unit command lines"
# shellcheck disable=SC2086
env -u LD_LIBRARY_PATH $PRE 2>/dev/null || fail "ExecStartPre: $PRE"
# shellcheck disable=SC2086
env -u LD_LIBRARY_PATH ${START/ serve / seed-demo } 2>/dev/null || fail "seed-demo on the unpacked tree"
# shellcheck disable=SC2086
start_server env -u LD_LIBRARY_PATH $START
[[ "$(health "$PORT")" == *'"database":"sqlite"'* ]] || fail "packaged server /health"
submit "$PORT" "Rua do pacote, 1"
stop_server

# --- 4. dpkg on this machine ----------------------------------------------------------------
dpkg_may_run() {
  [ "${KLV_TEST_DPKG:-1}" != 0 ] || { note "KLV_TEST_DPKG=0: dpkg -i not tried"; return 1; }
  [ "$(id -u)" -eq 0 ] || { note "not root: the packages were not installed with dpkg"; return 1; }
  command -v runuser >/dev/null || { note "no runuser: the packages were not installed with dpkg"; return 1; }
  local p
  for p in klv-appserver klv-desktop; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -qv 'not-installed'; then
      note "$p is installed on this machine: left as it is, not installed by the test"; return 1
    fi
  done
  if [ -e /var/lib/klv ] || [ -e /etc/klv ] || getent passwd klv >/dev/null || getent group klv >/dev/null; then
    note "/var/lib/klv, /etc/klv or the user klv exist on this machine: not installed by the test"; return 1
  fi
  return 0
}
# dpkg's lock may be held a moment by someone else's apt-get: wait for it.
dpkg_retry() {
  local i
  for i in $(seq 1 60); do
    if dpkg "$@" >"$WORK/dpkg.out" 2>&1; then cat "$WORK/dpkg.out"; return 0; fi
    grep -q 'lock' "$WORK/dpkg.out" || { cat "$WORK/dpkg.out" >&2; return 1; }
    sleep 1
  done
  cat "$WORK/dpkg.out" >&2
  return 1
}
# Left while the test's own installation is on this machine: a run killed outright (SIGKILL)
# leaves it, and the next run undoes that installation first.
# It holds the process id of the server the run started as klv, if any.
INSTALLED_MARK=/var/tmp/klv-dpkg-test.installed
undo_dpkg() {
  local pid
  pid=$(cat "$INSTALLED_MARK" 2>/dev/null || true)
  if [ -n "$pid" ]; then
    kill $(pgrep -P "$pid") "$pid" 2>/dev/null || true
    sleep 0.2
  fi
  dpkg --purge klv-desktop klv-appserver >/dev/null 2>&1 || true
  for path in /etc/klv/klv-appserver.ini /var/lib/klv; do
    dpkg-statoverride --remove "$path" >/dev/null 2>&1 || true
  done
  rm -rf /var/lib/klv /etc/klv
  userdel klv 2>/dev/null || true
  groupdel klv 2>/dev/null || true
  rm -f "$INSTALLED_MARK"
  DPKG_UNDO=""
}
as_klv() { runuser -u klv -- env -u LD_LIBRARY_PATH "$@"; }

# One test run at a time on the machine's own package database.
exec 9>/tmp/klv-dpkg-test.lock
flock -w 300 9 || fail "another run holds /tmp/klv-dpkg-test.lock"
if [ "$(id -u)" -eq 0 ] && [ -e "$INSTALLED_MARK" ]; then
  note "undoing the installation a killed run left"
  undo_dpkg
fi
if dpkg_may_run; then
  DPKG_UNDO=1
  touch "$INSTALLED_MARK"
  dpkg_retry -i "$SERVER_DEB" "$DESKTOP_DEB" >/dev/null || fail "dpkg -i"
  getent passwd klv >/dev/null || fail "no user klv after installing"
  [ "$(stat -c '%U:%G %a' /etc/klv/klv-appserver.ini)" = "root:klv 640" ] || fail "INI: $(stat -c '%U:%G %a' /etc/klv/klv-appserver.ini)"
  [ "$(stat -c '%U:%G %a' /var/lib/klv)" = "klv:klv 750" ] || fail "/var/lib/klv: $(stat -c '%U:%G %a' /var/lib/klv)"
  # The administrator's own choice survives a reinstallation (an upgrade runs the same steps).
  dpkg-statoverride --update --force-statoverride-add --add root klv 0600 /etc/klv/klv-appserver.ini 2>/dev/null
  dpkg_retry -i "$SERVER_DEB" >/dev/null || fail "dpkg -i again"
  [ "$(stat -c '%a' /etc/klv/klv-appserver.ini)" = 600 ] || fail "reinstalling reset the INI's mode"
  dpkg-statoverride --update --force-statoverride-add --add root klv 0640 /etc/klv/klv-appserver.ini 2>/dev/null

  # The unit's command lines as its user, on the installed INI (a port of its own).
  rewrite /etc/klv/klv-appserver.ini -e 's|^port=.*|port=0|'
  SYS_UNIT=/usr/lib/systemd/system/klv-appserver.service
  PRE=$(sed -n 's/^ExecStartPre=//p' "$SYS_UNIT")
  START=$(sed -n 's/^ExecStart=//p' "$SYS_UNIT")
  # shellcheck disable=SC2086
  as_klv $PRE 2>/dev/null || fail "ExecStartPre as klv: $PRE"
  # shellcheck disable=SC2086
  as_klv ${START/ serve / seed-demo } 2>/dev/null || fail "seed-demo as klv"
  # shellcheck disable=SC2086
  start_server runuser -u klv -- env -u LD_LIBRARY_PATH $START
  echo "$SERVER_PID" >"$INSTALLED_MARK"
  [ "$(stat -c '%U' /var/lib/klv/klv.db)" = klv ] || fail "the database is not klv's"
  [[ "$(health "$PORT")" == *'"database":"sqlite"'* ]] || fail "installed server /health"
  submit "$PORT" "Rua do servidor instalado, 2"

  # The operator has no INI of their own: the machine's one is read.
  rewrite /etc/klv/klv.ini -e "s|^port=.*|port=$PORT|" -e 's|^;path=.*|path=/var/lib/klv/klv.db|'
  mkdir -p "$WORK/operator"
  env -u LD_LIBRARY_PATH -u KLV_CONFIG -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$WORK/operator" \
    QT_QPA_PLATFORM=offscreen klv-host --open 0001,0000012345,01 --screenshot "$WORK/system-ini.png" 2>"$WORK/host.err" \
    || { cat "$WORK/host.err" >&2; fail "klv-host with the machine's INI"; }
  [ -s "$WORK/system-ini.png" ] || fail "no picture from klv-host with the machine's INI"
  stop_server

  # Removing and purging keep the database and say where it is.
  dpkg_retry -r klv-appserver >/dev/null || fail "dpkg -r"
  [ -s /var/lib/klv/klv.db ] || fail "removing the package deleted the database"
  PURGE=$(dpkg_retry -P klv-appserver) || fail "dpkg -P"
  [ -s /var/lib/klv/klv.db ] || fail "purging the package deleted the database"
  grep -q '/var/lib/klv' <<<"$PURGE" || fail "purge did not say where the database is: $PURGE"
  dpkg-statoverride --list /etc/klv/klv-appserver.ini >/dev/null && fail "purge left the INI's override"
  # Asked for, purging removes it.
  dpkg_retry -i "$SERVER_DEB" >/dev/null || fail "dpkg -i after purge"
  touch /var/lib/klv/remove-on-purge
  dpkg_retry -P klv-appserver >/dev/null || fail "dpkg -P with remove-on-purge"
  [ ! -e /var/lib/klv ] || fail "remove-on-purge: /var/lib/klv is still there"
  undo_dpkg
  echo "dpkg install, remove and purge: ok"
fi
echo "install and packages: ok"
