# Throw-away test peers on loopback. Source this file; it does not `set -e`
# so that a failing check cannot orphan a running server, and its stop
# functions never fail, so an EXIT trap under a caller's `set -e` cannot turn
# a passing run into a failure.
#
#   . scripts/peers.sh
#   trap peers_down EXIT
#   pg_up            # exports PGHOST PGPORT PGUSER
#
# Every peer lives under one temporary directory ($PEERS_DIR) and is stopped
# by its own pid; nothing outside that directory is touched.

PEERS_DIR=${PEERS_DIR:-}
PEERS_PIDS=()
PEERS_PG_DATA=

peers_dir() {
  if [ -z "$PEERS_DIR" ]; then
    PEERS_DIR=$(mktemp -d /tmp/peers.XXXXXX)
    chmod 755 "$PEERS_DIR"
  fi
}

# A port that nothing listens on yet, drawn from a per-run base.
peers_free_port() {
  local port
  for _ in $(seq 1 50); do
    port=$((20000 + RANDOM % 20000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  echo "no free port found" >&2
  return 1
}

# PostgreSQL 15 in $PEERS_DIR/pg. initdb and pg_ctl refuse root, so they run
# as the postgres user when we are root.
pg_up() {
  peers_dir
  local pgbin port as
  pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
  [ -n "$pgbin" ] || { echo "pg_up: no PostgreSQL server binaries" >&2; return 1; }
  port=$(peers_free_port) || return 1
  as=()
  if [ "$(id -u)" = 0 ]; then as=(runuser -u postgres --); fi
  mkdir -p "$PEERS_DIR/pg"
  [ "$(id -u)" = 0 ] && chown postgres: "$PEERS_DIR/pg"
  "${as[@]}" "$pgbin/initdb" -D "$PEERS_DIR/pg/data" -U postgres -A trust -E UTF8 \
    --locale=C.UTF-8 -N --no-instructions >"$PEERS_DIR/pg/initdb.log" 2>&1 \
    || { cat "$PEERS_DIR/pg/initdb.log" >&2; return 1; }
  "${as[@]}" "$pgbin/pg_ctl" -D "$PEERS_DIR/pg/data" -l "$PEERS_DIR/pg/server.log" -w -t 30 \
    -o "-c listen_addresses=127.0.0.1 -p $port -k $PEERS_DIR/pg -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=300" \
    start >/dev/null || { cat "$PEERS_DIR/pg/server.log" >&2; return 1; }
  PEERS_PG_DATA="$PEERS_DIR/pg/data"
  PEERS_PG_BIN="$pgbin"
  export PGHOST=127.0.0.1 PGPORT=$port PGUSER=postgres
  unset PGPASSWORD PGDATABASE
}

pg_down() {
  [ -n "$PEERS_PG_DATA" ] || return 0
  local pid
  pid=$(head -1 "$PEERS_PG_DATA/postmaster.pid" 2>/dev/null)
  if [ -n "$pid" ]; then
    kill -QUIT "$pid" 2>/dev/null || true   # immediate shutdown of our own postmaster
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  PEERS_PG_DATA=
  return 0
}

# Background peers register their pid here so peers_down stops them.
peers_track() { PEERS_PIDS+=("$1"); }

peers_down() {
  local pid
  for pid in "${PEERS_PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${PEERS_PIDS[@]}"; do
    for _ in $(seq 1 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
  PEERS_PIDS=()
  pg_down
  if [ -n "$PEERS_DIR" ] && [ -d "$PEERS_DIR" ]; then rm -rf "$PEERS_DIR"; fi
  PEERS_DIR=
  return 0
}
