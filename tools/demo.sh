#!/usr/bin/env bash
# The embedded default: the demo database in the user's data folder (created once), an
# application server on a free loopback port, and the demo host configured for both.
#   tools/demo.sh BUILD_DIR [--screenshot FILE]
# Quitting the host stops the server.
set -euo pipefail

log() { printf 'klv demo: %s\n' "$*" >&2; }
die() { log "$*"; exit 1; }

[ $# -ge 1 ] || die "usage: tools/demo.sh BUILD_DIR [--screenshot FILE]"
BUILD=$1
shift
SCREENSHOT=""
while [ $# -gt 0 ]; do
  case "$1" in
    --screenshot) [ $# -ge 2 ] || die "--screenshot needs a file name"; SCREENSHOT=$2; shift 2 ;;
    --screenshot=*) SCREENSHOT=${1#--screenshot=}; shift ;;
    *) die "unknown argument: $1 (usage: ./klv demo [--screenshot FILE])" ;;
  esac
done

SERVER="$BUILD/bin/klv-appserver"
HOST="$BUILD/bin/klv-host"
[ -x "$SERVER" ] || die "application server not built: $SERVER"
[ -x "$HOST" ] || die "demo host not built: $HOST"

DATA_DIR="${XDG_DATA_HOME:-$HOME/.local/share}/klv"
DB="$DATA_DIR/klv.db"
RUN_DIR=$(mktemp -d "${TMPDIR:-/tmp}/klv-demo.XXXXXX")
SERVER_PID=""

cleanup() {
  if [ -n "$SERVER_PID" ] && kill -0 "$SERVER_PID" 2>/dev/null; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  rm -rf "$RUN_DIR"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The database: created and seeded once, into a scratch file that only takes the real name
# when both steps worked, so a failed first run leaves nothing half-made behind.
mkdir -p "$DATA_DIR"
if [ ! -f "$DB" ]; then
  log "creating the demo database $DB"
  fresh="$DB.new"
  rm -f "$fresh" "$fresh-wal" "$fresh-shm"
  "$SERVER" migrate --db "sqlite:$fresh" >"$RUN_DIR/migrate.log" 2>&1 \
    || { cat "$RUN_DIR/migrate.log" >&2; rm -f "$fresh"; die "creating the schema failed"; }
  "$SERVER" seed-demo --db "sqlite:$fresh" >"$RUN_DIR/seed.log" 2>&1 \
    || { cat "$RUN_DIR/seed.log" >&2; rm -f "$fresh"; die "loading the demo data failed"; }
  mv "$fresh" "$DB"
else
  # An existing database is brought up to the current schema (nothing happens when it is).
  "$SERVER" migrate --db "sqlite:$DB" >"$RUN_DIR/migrate.log" 2>&1 \
    || { cat "$RUN_DIR/migrate.log" >&2; die "upgrading $DB failed"; }
fi

# The server picks a free port itself and prints where it listens.
"$SERVER" --db "sqlite:$DB" --listen 127.0.0.1:0 >"$RUN_DIR/server.log" 2>&1 &
SERVER_PID=$!
PORT=""
for _ in $(seq 1 200); do
  PORT=$(sed -n "s/^listening 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p" "$RUN_DIR/server.log" | head -n 1)
  [ -n "$PORT" ] && break
  kill -0 "$SERVER_PID" 2>/dev/null || { cat "$RUN_DIR/server.log" >&2; die "the application server did not start"; }
  sleep 0.05
done
[ -n "$PORT" ] || { cat "$RUN_DIR/server.log" >&2; die "the application server did not report its port"; }
log "application server on 127.0.0.1:$PORT (database $DB)"

CONFIG="$RUN_DIR/klv.ini"
cat >"$CONFIG" <<INI
[appserver]
host=127.0.0.1
port=$PORT
[database]
driver=sqlite
path=$DB
INI

if [ -z "$SCREENSHOT" ]; then
  "$HOST" --config "$CONFIG"
  exit $?
fi

# A picture of the screen for a demo budget that has a client address.
command -v sqlite3 >/dev/null || die "sqlite3 not found (./klv setup installs it)"
KEYS=$(sqlite3 "$DB" "SELECT CDFILIAL || ',' || NRORCAEVENTO || ',' || NRSEQORCAEVE FROM ENDECLIEORCA
                      WHERE DSENDECLIORE IS NOT NULL AND DSENDECLIORE <> ''
                      ORDER BY CDFILIAL, NRORCAEVENTO, NRSEQORCAEVE LIMIT 1")
[ -n "$KEYS" ] || die "the demo database holds no budget with a client address"
case "$SCREENSHOT" in /*) ;; *) SCREENSHOT="$PWD/$SCREENSHOT" ;; esac
log "budget $KEYS -> $SCREENSHOT"
# Offscreen by default; KLV_DEMO_XVFB=1 renders under a virtual X server instead.
if [ "${KLV_DEMO_XVFB:-0}" = 1 ]; then
  command -v xvfb-run >/dev/null || die "xvfb-run not found (./klv setup installs xvfb)"
  QT_QPA_PLATFORM=xcb xvfb-run -a "$HOST" --config "$CONFIG" --open "$KEYS" --entry demo --screenshot "$SCREENSHOT"
else
  QT_QPA_PLATFORM=offscreen "$HOST" --config "$CONFIG" --open "$KEYS" --entry demo --screenshot "$SCREENSHOT"
fi
[ -s "$SCREENSHOT" ] || die "no picture was written"
log "saved $SCREENSHOT"
