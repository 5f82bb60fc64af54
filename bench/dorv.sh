# Release builds of dorv from one or more source trees, and throw-away dorv
# servers on the peers' PostgreSQL, for the benchmarks of the builder
# (bench/export, bench/git). Source it after scripts/peers.sh and pg_up.
#
#   bin=$(bench_dorv_build "$tree")        # <tree>/$build/dorv/dorv
#   bench_dorv_up main "$bin" dorv         # the server "main" on database dorv, signed in as ADMIN
#   secs=$(bench_dorv_call main 200 "${BENCH_DORV_BASE[main]}/ds/app/export")
#   bench_dorv_peak_reset main; ...; bench_dorv_peak main   # peak resident MiB since the reset
#   bench_dorv_down main
#
# A tree is a checkout of this repository: its dorv and its repository/*.sql
# go together, so each tree's server runs on a database of its own loaded
# from that tree (bench_tree_load). The answer of the last call of a server
# is in ${BENCH_DORV_WORK[name]}/answer, its size in bytes in .../size.

declare -A BENCH_DORV_PID BENCH_DORV_BASE BENCH_DORV_COOKIE BENCH_DORV_WORK

# Builds the Release dorv of a tree in <tree>/$build (MURO_BENCH_BUILD_DIR,
# build/bench) and prints its path.
bench_dorv_build() {
  local tree=$1 dir=${MURO_BENCH_BUILD_DIR:-build/bench}
  cmake -S "$tree" -B "$tree/$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMURO_BUILD_TESTS=OFF >/dev/null
  cmake --build "$tree/$dir" -j "${MURO_JOBS:-$(nproc)}" --target dorv >/dev/null
  echo "$tree/$dir/dorv/dorv"
}

# A short name of a tree: its directory and commit, "+" behind it when its
# files outside bench/ differ from the commit.
bench_tree_label() {
  local dirty=
  git -C "$1" diff --quiet HEAD -- . ':!bench' || dirty=+
  echo "$(basename "$1")@$(git -C "$1" rev-parse --short HEAD)$dirty"
}

# Loads (again) a tree's repository routines and tables into a database.
bench_tree_load() { "$1/scripts/load-repository" "$2" >/dev/null; }

bench_dorv_up() {
  local name=$1 bin=$2 db=$3 work port pid base cookie
  work=$(mktemp -d "$PEERS_DIR/bench-dorv-$name.XXXXXX")
  mkdir -p "$work/home"
  port=$(peers_free_port)
  cat > "$work/config.json" <<JSON
{
  "app": {"port": "$port"},
  "DORV": {"host": "$PGHOST", "port": $PGPORT, "dbName": "$db", "login": "$PGUSER",
           "password": "", "minCons": 1, "maxCons": 8}
}
JSON
  (cd "$work" && HOME="$work/home" DORV_ADMIN_PASSWORD=bench-pw exec "$bin" >>"$work/dorv.out" 2>>"$work/dorv.log") &
  pid=$!
  peers_track "$pid"
  base="http://127.0.0.1:$port"
  for _ in $(seq 1 100); do
    curl -sf -o /dev/null "$base/ds/version" && break
    kill -0 "$pid" 2>/dev/null || { cat "$work/dorv.log" >&2; exit 1; }
    sleep 0.1
  done
  curl -s -o "$work/login" -H 'Content-Type: application/json' \
    -d '{"login":"ADMIN","password":"bench-pw","type":"custom"}' "$base/ds/login"
  cookie=$(jq -r '.data // empty' "$work/login")
  [ -n "$cookie" ] || { echo "bench: no session on $name" >&2; cat "$work/login" "$work/dorv.log" >&2; exit 1; }
  BENCH_DORV_PID[$name]=$pid BENCH_DORV_BASE[$name]=$base BENCH_DORV_COOKIE[$name]=$cookie BENCH_DORV_WORK[$name]=$work
}

bench_dorv_down() {
  local pid=${BENCH_DORV_PID[$1]}
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  local kept=() p
  for p in "${PEERS_PIDS[@]}"; do [ "$p" = "$pid" ] || kept+=("$p"); done
  PEERS_PIDS=("${kept[@]}")
}

# Seconds of one request of server $1 (curl arguments after the expected
# status $2), failing on another status. With BENCH_CALL_MAX_TIME set, a
# request that takes longer is given up and the call returns 28 (curl's
# time-out).
bench_dorv_call() {
  local name=$1 want=$2; shift 2
  local work=${BENCH_DORV_WORK[$name]} out code secs size rc=0 max=()
  [ -z "${BENCH_CALL_MAX_TIME:-}" ] || max=(--max-time "$BENCH_CALL_MAX_TIME")
  out=$(curl -s "${max[@]}" -o "$work/answer" -w '%{http_code} %{time_total} %{size_download}' \
    -H "Cookie: session=${BENCH_DORV_COOKIE[$name]}" "$@") || rc=$?
  [ "$rc" != 28 ] || return 28
  read -r code secs size <<<"$out"
  if [ "$code" != "$want" ]; then
    echo "bench: $name: $* answered $code" >&2
    head -c 500 "$work/answer" >&2
    echo >&2
    tail -n 20 "$work/dorv.log" >&2
    exit 1
  fi
  echo "$size" > "$work/size"
  echo "$secs"
}

# The peak resident memory (VmHWM) of server $1 in MiB, and its reset to
# what the server holds now.
bench_dorv_peak() { awk '/^VmHWM:/ {printf "%.1f\n", $2 / 1024}' "/proc/${BENCH_DORV_PID[$1]}/status"; }
bench_dorv_peak_reset() { echo 5 > "/proc/${BENCH_DORV_PID[$1]}/clear_refs"; }
