# Throw-away test peers on loopback. Source this file; it does not `set -e`
# so that a failing check cannot orphan a running server, and its stop
# functions never fail, so an EXIT trap under a caller's `set -e` cannot turn
# a passing run into a failure.
#
#   . scripts/peers.sh
#   trap peers_down EXIT
#   pg_up            # exports PGHOST PGPORT PGUSER
#   git_up           # exports DORV_TEST_GIT_* (see there)
#
# Every peer lives under one temporary directory ($PEERS_DIR) and is stopped
# by its own pid; nothing outside that directory is touched.

PEERS_DIR=${PEERS_DIR:-}
PEERS_PIDS=()
PEERS_PG_DATA=
PEERS_GIT_USER_MADE=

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

# Git remotes for the push tests, all on loopback: sshd with an ed25519 host
# key that lets the user "git" (git-shell) in with one client key, and
# scripts/git-http-server, Basic authentication before `git http-backend`,
# over TLS with a certificate of a throw-away CA for "localhost" and in plain
# HTTP. Tests create their bare repositories under $DORV_TEST_GIT_DIR/srv
# (owned by "git" for pushes over SSH). $DORV_TEST_GIT_DIR also holds:
#   home/.ssh/known_hosts   the host key as [localhost]:port
#   wrong/.ssh/known_hosts  another key for that host
#   client_key, other_key   private keys: the authorized one and another
#   ca.crt                  the CA of the TLS certificate
#   http.log                one line per HTTP request (see the server)
# The user "git" is created when missing, and then removed by peers_down.
git_up() {
  peers_dir
  local d=$PEERS_DIR/git ssh_port https_port http_port port
  mkdir -p "$d/srv" "$d/home/.ssh" "$d/wrong/.ssh" /run/sshd || return 1
  if ! getent passwd git >/dev/null; then
    useradd -M -d "$d/srv" -s /usr/bin/git-shell git || return 1
    PEERS_GIT_USER_MADE=1
    usermod -p '*' git || return 1
  fi
  chown git: "$d/srv" || return 1
  for key in host_key wrong_key client_key other_key; do
    ssh-keygen -q -t ed25519 -N '' -f "$d/$key" || return 1
  done
  cp "$d/client_key.pub" "$d/authorized_keys"
  ssh_port=$(peers_free_port) || return 1
  echo "[localhost]:$ssh_port $(cut -d' ' -f1,2 "$d/host_key.pub")" >"$d/home/.ssh/known_hosts"
  echo "[localhost]:$ssh_port $(cut -d' ' -f1,2 "$d/wrong_key.pub")" >"$d/wrong/.ssh/known_hosts"
  printf '%s\n' "Port $ssh_port" "ListenAddress 127.0.0.1" "HostKey $d/host_key" "PidFile $d/sshd.pid" \
    "AuthorizedKeysFile $d/authorized_keys" "StrictModes no" "PasswordAuthentication no" \
    "KbdInteractiveAuthentication no" "UsePAM no" >"$d/sshd_config"
  /usr/sbin/sshd -D -f "$d/sshd_config" -E "$d/sshd.log" &
  peers_track $!

  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj /CN=test-ca -keyout "$d/ca.key" -out "$d/ca.crt" 2>/dev/null || return 1
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=localhost \
    -keyout "$d/tls.key" -out "$d/tls.csr" 2>/dev/null || return 1
  printf 'subjectAltName=DNS:localhost\n' >"$d/tls.ext"
  openssl x509 -req -in "$d/tls.csr" -CA "$d/ca.crt" -CAkey "$d/ca.key" -CAcreateserial -days 2 \
    -extfile "$d/tls.ext" -out "$d/tls.crt" 2>/dev/null || return 1
  https_port=$(peers_free_port) || return 1
  http_port=$(peers_free_port) || return 1
  : >"$d/http.log"
  python3 "$(dirname "${BASH_SOURCE[0]}")/git-http-server" "$d/srv" tester pa55-w0rd "$d/http.log" \
    "$https_port" "$d/tls.crt" "$d/tls.key" "$http_port" 2>"$d/http.err" &
  peers_track $!

  for port in "$ssh_port" "$https_port" "$http_port"; do
    for _ in $(seq 1 100); do
      (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
      sleep 0.05
    done
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "git_up: nothing listens on port $port" >&2
      cat "$d/sshd.log" "$d/http.err" >&2
      return 1
    fi
  done
  export DORV_TEST_GIT_DIR=$d DORV_TEST_GIT_SSH_PORT=$ssh_port DORV_TEST_GIT_HTTPS_PORT=$https_port \
    DORV_TEST_GIT_HTTP_PORT=$http_port DORV_TEST_GIT_USER=tester DORV_TEST_GIT_PASSWORD=pa55-w0rd
}

git_down() {
  [ -n "$PEERS_GIT_USER_MADE" ] || return 0
  userdel git 2>/dev/null || true
  PEERS_GIT_USER_MADE=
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
  git_down
  if [ -n "$PEERS_DIR" ] && [ -d "$PEERS_DIR" ]; then rm -rf "$PEERS_DIR"; fi
  PEERS_DIR=
  return 0
}
