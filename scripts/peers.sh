# Throw-away test peers on loopback. Source this file; it does not `set -e`
# so that a failing check cannot orphan a running server, and its stop
# functions never fail, so an EXIT trap under a caller's `set -e` cannot turn
# a passing run into a failure.
#
#   . scripts/peers.sh
#   trap peers_down EXIT
#   pg_up            # exports PGHOST PGPORT PGUSER
#   git_up           # exports DORV_TEST_GIT_* (see there)
#   ldap_up          # exports MURO_TEST_LDAP_* (see there)
#   krb_up           # exports KRB5_CONFIG, KRB5CCNAME, MURO_TEST_KRB_DIR (see there)
#   oidc_up          # exports MURO_TEST_OIDC_* (see there)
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

# A port that nothing listens on yet, drawn from 10000-32767: below the
# ephemeral ports (32768 and up), so that no client connecting to a peer
# that is down can be given the peer's port as its own source port and
# connect to itself.
peers_free_port() {
  local port
  for _ in $(seq 1 50); do
    port=$((10000 + RANDOM % 22768))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  echo "no free port found" >&2
  return 1
}

# PostgreSQL 15 in $PEERS_DIR/pg. initdb and pg_ctl refuse root, so they run
# as the postgres user when we are root. The tests open thousands of
# connections, each a new server process: the repository's extension
# libraries load once in the postmaster instead of in each of them.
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
    -o "-c listen_addresses=127.0.0.1 -p $port -k $PEERS_DIR/pg -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=300 -c shared_preload_libraries=pgcrypto,hstore" \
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

# Two slapd instances on loopback over one fixture directory (base
# dc=test,dc=local, loaded with slapadd): one serving ldap:// and ldaps://
# with a server certificate for "localhost" only, and one serving ldaps://
# that demands a client certificate. $MURO_TEST_LDAP_DIR holds ca.crt (the
# CA of both server and client certificates), client.crt and client.key.
# Exports MURO_TEST_LDAP_PORT, MURO_TEST_LDAPS_PORT and
# MURO_TEST_LDAPS_DEMAND_PORT. The service account is cn=svc,dc=test,dc=local
# (password svcpw); anonymous users may read everything but passwords.
ldap_up() {
  peers_dir
  local d=$PEERS_DIR/ldap slapd=/usr/sbin/slapd port tls_port demand_port inst
  mkdir -p "$d" || return 1
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj /CN=ldap-test-ca -keyout "$d/ca.key" -out "$d/ca.crt" 2>/dev/null || return 1
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=localhost \
    -keyout "$d/server.key" -out "$d/server.csr" 2>/dev/null || return 1
  # libldap checks a server named "localhost" against this machine's own name.
  printf 'subjectAltName=DNS:localhost,DNS:%s,DNS:%s\n' "$(hostname)" "$(hostname -f 2>/dev/null || hostname)" \
    >"$d/server.ext"
  openssl x509 -req -in "$d/server.csr" -CA "$d/ca.crt" -CAkey "$d/ca.key" -CAcreateserial -days 2 \
    -extfile "$d/server.ext" -out "$d/server.crt" 2>/dev/null || return 1
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=muro-client \
    -keyout "$d/client.key" -out "$d/client.csr" 2>/dev/null || return 1
  openssl x509 -req -in "$d/client.csr" -CA "$d/ca.crt" -CAkey "$d/ca.key" -CAcreateserial -days 2 \
    -out "$d/client.crt" 2>/dev/null || return 1
  chmod 644 "$d"/*.key

  local svc alice bob other
  svc=$(slappasswd -s svcpw) alice=$(slappasswd -s alicepw) bob=$(slappasswd -s bobpw)
  other=$(slappasswd -s otherpw)
  cat >"$d/fixture.ldif" <<LDIF
dn: dc=test,dc=local
objectClass: dcObject
objectClass: organization
o: test
dc: test

dn: cn=svc,dc=test,dc=local
objectClass: organizationalRole
objectClass: simpleSecurityObject
cn: svc
userPassword: $svc

dn: ou=people,dc=test,dc=local
objectClass: organizationalUnit
ou: people

dn: ou=other,dc=test,dc=local
objectClass: organizationalUnit
ou: other

dn: ou=groups,dc=test,dc=local
objectClass: organizationalUnit
ou: groups

dn: uid=alice,ou=people,dc=test,dc=local
objectClass: inetOrgPerson
uid: alice
cn: Alice
sn: Liddell
mail: alice@test.local
userPassword: $alice

dn: uid=bob,ou=people,dc=test,dc=local
objectClass: inetOrgPerson
uid: bob
cn: Bob
sn: Builder
userPassword: $bob

dn: uid=a*b,ou=people,dc=test,dc=local
objectClass: inetOrgPerson
uid: a*b
cn: Star
sn: Star
userPassword: $other

dn: uid=x)y,ou=people,dc=test,dc=local
objectClass: inetOrgPerson
uid: x)y
cn: Paren
sn: Paren
userPassword: $other

dn: uid=dup,ou=people,dc=test,dc=local
objectClass: inetOrgPerson
uid: dup
cn: Dup
sn: One
userPassword: $other

dn: uid=dup,ou=other,dc=test,dc=local
objectClass: inetOrgPerson
uid: dup
cn: Dup
sn: Two
userPassword: $other

dn: cn=Admins,ou=groups,dc=test,dc=local
objectClass: groupOfNames
cn: Admins
member: uid=alice,ou=people,dc=test,dc=local

dn: ou=nocn,ou=groups,dc=test,dc=local
objectClass: organizationalUnit
objectClass: extensibleObject
ou: nocn
member: uid=alice,ou=people,dc=test,dc=local

dn: cn=devs,ou=groups,dc=test,dc=local
objectClass: groupOfNames
cn: devs
member: uid=alice,ou=people,dc=test,dc=local
member: uid=a*b,ou=people,dc=test,dc=local

dn: cn=Разработчики,ou=groups,dc=test,dc=local
objectClass: groupOfNames
cn: Разработчики
member: uid=alice,ou=people,dc=test,dc=local
LDIF

  for inst in main demand; do
    mkdir -p "$d/$inst/db" || return 1
    {
      printf '%s\n' "include /etc/ldap/schema/core.schema" "include /etc/ldap/schema/cosine.schema" \
        "include /etc/ldap/schema/inetorgperson.schema" "modulepath /usr/lib/ldap" "moduleload back_mdb" \
        "pidfile $d/$inst/slapd.pid" "loglevel none" "TLSCACertificateFile $d/ca.crt" \
        "TLSCertificateFile $d/server.crt" "TLSCertificateKeyFile $d/server.key"
      [ "$inst" = demand ] && echo "TLSVerifyClient demand"
      printf '%s\n' "database mdb" "maxsize 67108864" 'suffix "dc=test,dc=local"' \
        'rootdn "cn=admin,dc=test,dc=local"' "directory $d/$inst/db" "index objectClass,uid,member eq" \
        "access to attrs=userPassword by self write by anonymous auth by * none" "access to * by * read"
    } >"$d/$inst/slapd.conf"
    /usr/sbin/slapadd -q -f "$d/$inst/slapd.conf" -l "$d/fixture.ldif" >"$d/$inst/slapadd.log" 2>&1 \
      || { cat "$d/$inst/slapadd.log" >&2; return 1; }
  done

  port=$(peers_free_port) || return 1
  tls_port=$(peers_free_port) || return 1
  demand_port=$(peers_free_port) || return 1
  # -d 0 keeps slapd in the foreground, so its pid is ours to stop.
  $slapd -d 0 -f "$d/main/slapd.conf" -h "ldap://127.0.0.1:$port/ ldaps://127.0.0.1:$tls_port/" \
    >"$d/main/slapd.log" 2>&1 &
  peers_track $!
  $slapd -d 0 -f "$d/demand/slapd.conf" -h "ldaps://127.0.0.1:$demand_port/" >"$d/demand/slapd.log" 2>&1 &
  peers_track $!
  for port_ in "$port" "$tls_port" "$demand_port"; do
    for _ in $(seq 1 100); do
      (exec 3<>"/dev/tcp/127.0.0.1/$port_") 2>/dev/null && break
      sleep 0.05
    done
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port_") 2>/dev/null; then
      echo "ldap_up: nothing listens on port $port_" >&2
      cat "$d/main/slapd.log" "$d/demand/slapd.log" >&2
      return 1
    fi
  done
  export MURO_TEST_LDAP_DIR=$d MURO_TEST_LDAP_PORT=$port MURO_TEST_LDAPS_PORT=$tls_port \
    MURO_TEST_LDAPS_DEMAND_PORT=$demand_port
}

# An MIT KDC for the realm EXAMPLE.TEST in $PEERS_DIR/krb, with the service
# HTTP/localhost and the client alice, whose ticket is in KRB5CCNAME (got
# with her keytab). The service's keytabs: http.keytab (current, kvno 3) and
# old.keytab (kvno 2, from before a re-keying). The same KDC serves the
# realm OTHER.TEST, which EXAMPLE.TEST trusts (a cross-realm key of
# krbtgt/EXAMPLE.TEST@OTHER.TEST in both): its own alice holds a ticket in
# other.ccache, so she can get one for HTTP/localhost@EXAMPLE.TEST. krb5
# reads only the files named here, and its replay cache lives there too.
krb_up() {
  peers_dir
  local d=$PEERS_DIR/krb port trust
  mkdir -p "$d" || return 1
  port=$(peers_free_port) || return 1
  printf '%s\n' "[libdefaults]" "  default_realm = EXAMPLE.TEST" "  dns_lookup_kdc = false" \
    "  dns_lookup_realm = false" "  dns_canonicalize_hostname = false" "  rdns = false" \
    "[realms]" "  EXAMPLE.TEST = {" "    kdc = 127.0.0.1:$port" "  }" \
    "  OTHER.TEST = {" "    kdc = 127.0.0.1:$port" "  }" \
    "[domain_realm]" "  localhost = EXAMPLE.TEST" >"$d/krb5.conf"
  printf '%s\n' "[kdcdefaults]" "  kdc_listen = 127.0.0.1:$port" "  kdc_tcp_listen = 127.0.0.1:$port" \
    "[realms]" "  EXAMPLE.TEST = {" "    database_name = $d/principal" "    key_stash_file = $d/stash" \
    "    acl_file = $d/kadm5.acl" "  }" \
    "  OTHER.TEST = {" "    database_name = $d/other-principal" "    key_stash_file = $d/other-stash" \
    "    acl_file = $d/kadm5.acl" "  }" "[logging]" "  kdc = FILE:$d/kdc.log" >"$d/kdc.conf"
  export KRB5_CONFIG=$d/krb5.conf KRB5_KDC_PROFILE=$d/kdc.conf KRB5CCNAME=FILE:$d/ccache KRB5RCACHEDIR=$d
  # The trust's key comes from one password in both databases.
  trust=$(openssl rand -hex 16)
  {
    kdb5_util -r EXAMPLE.TEST create -s -P "$(openssl rand -hex 16)" &&
      kadmin.local -r EXAMPLE.TEST -q "addprinc -randkey alice" &&
      kadmin.local -r EXAMPLE.TEST -q "ktadd -k $d/client.keytab alice" &&
      kadmin.local -r EXAMPLE.TEST -q "addprinc -randkey HTTP/localhost" &&
      kadmin.local -r EXAMPLE.TEST -q "ktadd -k $d/old.keytab HTTP/localhost" &&
      kadmin.local -r EXAMPLE.TEST -q "ktadd -k $d/http.keytab HTTP/localhost" &&
      kadmin.local -r EXAMPLE.TEST -q "addprinc -pw $trust krbtgt/EXAMPLE.TEST@OTHER.TEST" &&
      kdb5_util -r OTHER.TEST create -s -P "$(openssl rand -hex 16)" &&
      kadmin.local -r OTHER.TEST -q "addprinc -pw $trust krbtgt/EXAMPLE.TEST@OTHER.TEST" &&
      kadmin.local -r OTHER.TEST -q "addprinc -randkey alice@OTHER.TEST" &&
      kadmin.local -r OTHER.TEST -q "ktadd -k $d/other-client.keytab alice@OTHER.TEST"
  } >"$d/setup.log" 2>&1 || { cat "$d/setup.log" >&2; return 1; }
  # -n keeps the KDC in the foreground, so its pid is ours to stop.
  krb5kdc -n -r EXAMPLE.TEST -r OTHER.TEST >"$d/krb5kdc.log" 2>&1 &
  peers_track $!
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.05
  done
  kinit -k -t "$d/client.keytab" alice >>"$d/setup.log" 2>&1 &&
    kinit -c "FILE:$d/other.ccache" -k -t "$d/other-client.keytab" alice@OTHER.TEST >>"$d/setup.log" 2>&1 \
    || { echo "krb_up: kinit failed" >&2; cat "$d/setup.log" "$d/krb5kdc.log" >&2; return 1; }
  export MURO_TEST_KRB_DIR=$d
}

# The OpenID Connect provider of scripts/oidc-provider (npm oidc-provider,
# installed with `npm ci` from its lock file) over TLS on loopback, with a
# certificate for 127.0.0.1 from a throw-away CA. Exports MURO_TEST_OIDC_ISSUER
# (https://127.0.0.1:PORT) and MURO_TEST_OIDC_CA (the CA file to trust).
oidc_up() {
  peers_dir
  local d=$PEERS_DIR/oidc src port
  src=$(cd "$(dirname "${BASH_SOURCE[0]}")/oidc-provider" && pwd)
  mkdir -p "$d" || return 1
  if [ ! -d "$src/node_modules/oidc-provider" ]; then
    (cd "$src" && npm ci --no-audit --no-fund >"$d/npm.log" 2>&1) || { cat "$d/npm.log" >&2; return 1; }
  fi
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj /CN=oidc-test-ca -keyout "$d/ca.key" -out "$d/ca.crt" 2>/dev/null || return 1
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 \
    -keyout "$d/tls.key" -out "$d/tls.csr" 2>/dev/null || return 1
  printf 'subjectAltName=IP:127.0.0.1\n' >"$d/tls.ext"
  openssl x509 -req -in "$d/tls.csr" -CA "$d/ca.crt" -CAkey "$d/ca.key" -CAcreateserial -days 2 \
    -extfile "$d/tls.ext" -out "$d/tls.crt" 2>/dev/null || return 1
  port=$(peers_free_port) || return 1
  (cd "$src" && exec node provider.mjs "$port" "$d/tls.crt" "$d/tls.key") >"$d/provider.log" 2>&1 &
  peers_track $!
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.05
  done
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "oidc_up: nothing listens on port $port" >&2
    cat "$d/provider.log" >&2
    return 1
  fi
  export MURO_TEST_OIDC_ISSUER=https://127.0.0.1:$port MURO_TEST_OIDC_CA=$d/ca.crt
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
