#!/usr/bin/env bash
# The installed tree and the Debian packages, checked as an administrator would:
#   check_install.sh BUILD_DIR SOURCE_DIR
# 1. `cmake --install BUILD --prefix STAGE` installs the programs, the libraries (module where the
#    host looks for it), the unit and the INI; run paths are relative and never name the build tree.
# 2. The staged programs run: a server on a seeded SQLite file, the staged host opening the screen.
# 3. `cpack -G DEB` builds klv-appserver and klv-desktop; the server package, unpacked, runs the
#    unit's own command lines and serves /health.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
WORK=$(mktemp -d /tmp/klv-install-test.XXXXXX)
SERVER_PID=""
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Starts a server command in the background; sets SERVER_PID and PORT from its "listening" line.
start_server() {
  local out="$WORK/server.$RANDOM.out"
  "$@" >"$out" 2>"$out.err" &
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

# --- 1. staging install -------------------------------------------------------------------
STAGE="$WORK/stage"
cmake --install "$BUILD" --prefix "$STAGE" >/dev/null
for f in bin/klv-appserver bin/klv-host lib/klv/libklvframework.so.0 lib/klv/libklv40317.so \
         lib/systemd/system/klv-appserver.service etc/klv/klv-appserver.ini; do
  [ -e "$STAGE/$f" ] || fail "not installed: $f"
done
[ -d "$STAGE/var/lib/klv" ] || fail "no database folder var/lib/klv"
runpath() { readelf -d "$1" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p'; }
[ "$(runpath "$STAGE/bin/klv-host")" = '$ORIGIN/../lib/klv' ] || fail "klv-host run path: $(runpath "$STAGE/bin/klv-host")"
[ "$(runpath "$STAGE/lib/klv/libklv40317.so")" = '$ORIGIN' ] || fail "module run path"
for f in "$STAGE"/bin/* "$STAGE"/lib/klv/*; do
  case "$(runpath "$f")" in *"$BUILD"*) fail "$f: run path into the build tree" ;; esac
done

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
grep -q "$STAGE/lib/klv" "$WORK/host.err" && fail "unexpected module message"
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
grep -q 'adduser' <<<"$SERVER_DEPENDS" || fail "server package: no adduser dependency"
grep -q 'libqt6widgets6' <<<"$DESKTOP_DEPENDS" || fail "desktop package: no Qt dependency"
grep -q 'libqt6sql6-sqlite' <<<"$DESKTOP_DEPENDS" || fail "desktop package: no SQLite driver"
grep -q ' ./usr/lib/systemd/system/klv-appserver.service$' <<<"$SERVER_FILES" || fail "no unit in the package"
grep -q ' ./etc/klv/klv-appserver.ini$' <<<"$SERVER_FILES" || fail "no INI under /etc/klv"
grep -q ' ./var/lib/klv/$' <<<"$SERVER_FILES" || fail "no /var/lib/klv"
grep -q ' ./usr/lib/klv/libklv40317.so$' <<<"$DESKTOP_FILES" || fail "no module in the desktop package"
mkdir "$WORK/control"
dpkg-deb -e "$SERVER_DEB" "$WORK/control"
grep -qx '/etc/klv/klv-appserver.ini' "$WORK/control/conffiles" || fail "the INI is no conffile"
grep -q 'adduser --system' "$WORK/control/postinst" || fail "postinst creates no user"

ROOT="$WORK/root"
dpkg-deb -x "$SERVER_DEB" "$ROOT"
UNIT="$ROOT/usr/lib/systemd/system/klv-appserver.service"
grep -qx 'Type=notify' "$UNIT" || fail "unit: not Type=notify"
grep -qx 'User=klv' "$UNIT" || fail "unit: not its own user"
# The unit's own command lines, pointed at the unpacked tree and a port of their own.
sed -e "s|^port=.*|port=0|" -e "s|^path=/var/lib/klv/|path=$ROOT/var/lib/klv/|" \
  "$ROOT/etc/klv/klv-appserver.ini" >"$WORK/server.ini"
unit_line() {
  sed -n "s/^$1=//p" "$UNIT" | sed -e "s|/usr/bin/|$ROOT/usr/bin/|" -e "s|/etc/klv/klv-appserver.ini|$WORK/server.ini|"
}
PRE=$(unit_line ExecStartPre)
START=$(unit_line ExecStart)
[ -n "$PRE" ] && [ -n "$START" ] || fail "unit command lines"
# shellcheck disable=SC2086
env -u LD_LIBRARY_PATH $PRE 2>/dev/null || fail "ExecStartPre: $PRE"
# shellcheck disable=SC2086
start_server env -u LD_LIBRARY_PATH $START
[[ "$(health "$PORT")" == *'"database":"sqlite"'* ]] || fail "packaged server /health"
stop_server
echo "install and packages: ok"
