#!/usr/bin/env bash
# How many bytes leave the server for one download: `ldsoft fetch` and aria2c (three
# connections each) against nginx on loopback, which sends each answer until it is complete or
# the connection ends. Bytes a connection was sent but never used (a thread that ran into
# another one's data, a range asked for open-ended) show as bytes over the package size. Also
# the cost of repairing one damaged 16 MiB chunk: the package is served with chunk 1 damaged
# until the client asks for the checksum list, then as it should be.
#
# Usage: bench/overfetch.sh [SIZE_MIB]   (default 96)
# Needs a built tree and the packages of scripts/bootstrap (nginx, aria2c, curl, openssl).
# LDSOFT_BUILD_DIR names another build folder; the default is build.
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${1:-96}
build_dir=${LDSOFT_BUILD_DIR:-build}
ldsoft=$build_dir/src/cli/ldsoft
[ -x "$ldsoft" ] || { echo "bench: $ldsoft is missing; build first (cmake --build $build_dir)" >&2; exit 1; }
for cmd in nginx aria2c curl openssl; do
    command -v "$cmd" >/dev/null || { echo "bench: $cmd is missing; run scripts/bootstrap" >&2; exit 1; }
done
(( size_mib >= 32 )) || { echo "bench: the repair needs at least 32 MiB" >&2; exit 1; }

work=$(mktemp -d /tmp/ldoverfetch.XXXXXX)
chmod 755 "$work"
www=$work/www
mkdir -p "$www" "$work/out" "$work/nginx"
cleanup() {
    [ -n "${watcher:-}" ] && kill "$watcher" 2>/dev/null || true
    [ -f "$work/nginx/nginx.pid" ] && kill "$(cat "$work/nginx/nginx.pid")" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

size=$((size_mib * 1048576))
head -c "$size" /dev/urandom >"$work/good.rar"
chunks=$(((size_mib + 15) / 16))
for ((i = 0; i < chunks; i++)); do
    dd if="$work/good.rar" bs=16M skip=$i count=1 status=none | openssl md5 -binary
done >"$www/bench.md5"
digest=$(openssl md5 -r <"$www/bench.md5" | cut -c1-32)
cp "$work/good.rar" "$work/damaged.rar"
head -c 4096 /dev/urandom | dd of="$work/damaged.rar" bs=4096 seek=$((16777216 / 4096 + 1)) conv=notrunc status=none

port=$((20000 + RANDOM % 20000))
log=$work/nginx/access.log
cat >"$work/nginx/nginx.conf" <<CONF
daemon on;
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 256; }
http {
    log_format sent '\$uri \$status "\$http_range" \$bytes_sent \$body_bytes_sent';
    access_log $log sent;
    sendfile on;
    tcp_nopush on;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    server {
        listen 127.0.0.1:$port;
        root $www;
    }
}
CONF
cp "$work/good.rar" "$www/bench.rar"
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx"
url=http://127.0.0.1:$port/bench.rar
for _ in $(seq 50); do curl -sfI "$url" >/dev/null && break; sleep 0.1; done
export LDSOFT_DATA_DIR=$work/ldsoft-data

# sum LOG [AFTER]: "requests body-bytes all-bytes" of the package's GETs in the log, only those
# after the last request for the checksum list when AFTER is set (each repair round asks for the
# list first, so that is the round that found the good package).
sum() {
    awk -v after="${2:-}" '
        $1 == "/bench.md5" { seen = 1; n = 0; all = 0; body = 0; next }
        $1 == "/bench.rar" && (after == "" || seen) && $4 > 0 { n++; all += $4; body += $5 }
        END { printf "%d %d %d\n", n, body, all }' "$1"
}

rows=()
# row NAME BASE REQUESTS BODY ALL: one line of the table, over BASE bytes.
row() {
    rows+=("$(printf '%-30s %8d %12d %12d %8.2f%%' "$1" "$3" "$4" "$5" "$(echo "($4 - $2) * 100 / $2" | bc -l)")")
}

# measure NAME COMMAND...: one download of the whole package.
measure() {
    local name=$1
    shift
    rm -rf "$work/out"/* "$LDSOFT_DATA_DIR"
    : >"$log"
    "$@" >"$work/run.log" 2>&1 || { echo "bench: $name failed:" >&2; tail -5 "$work/run.log" >&2; return 1; }
    cmp -s "$work/out/bench.rar" "$work/good.rar" || { echo "bench: $name produced a wrong file" >&2; return 1; }
    read -r n body all < <(sum "$log")
    row "$name" "$size" "$n" "$body" "$all"
}

measure "ldsoft fetch" "$ldsoft" fetch "$url" "$work/out/bench.rar"
measure "aria2c -x3 -s3" aria2c -q -x3 -s3 --allow-overwrite=true -d "$work/out" -o bench.rar "$url"
measure "aria2c -x3 -s3 -k1M" aria2c -q -x3 -s3 -k1M --allow-overwrite=true -d "$work/out" -o bench.rar "$url"

# The repair: the damaged copy is served until the checksum list is asked for; a watcher then
# puts the good one in its place (a rename, so answers under way keep the file they opened).
rm -rf "$work/out"/* "$LDSOFT_DATA_DIR"
cp "$work/damaged.rar" "$www/bench.rar"
: >"$log"
cp "$work/good.rar" "$www/.good"
(
    until grep -q '^/bench.md5 ' "$log" 2>/dev/null; do sleep 0.005; done
    mv "$www/.good" "$www/bench.rar"
) &
watcher=$!
"$ldsoft" fetch "$url" "$work/out/bench.rar" --digest "$digest" >"$work/run.log" 2>&1 ||
    { echo "bench: the repair failed:" >&2; tail -5 "$work/run.log" >&2; exit 1; }
wait "$watcher" || true
watcher=
cmp -s "$work/out/bench.rar" "$work/good.rar" || { echo "bench: the repair produced a wrong file" >&2; exit 1; }
read -r n body all < <(sum "$log" after)
repair=("$n" "$body" "$all")

echo
printf '%-30s %8s %12s %12s %9s\n' "download of ${size_mib} MiB" "requests" "body bytes" "with headers" "over"
printf '%s\n' "${rows[@]}"
printf '%-30s %8d %12d %12d %8.2f%%\n' "ldsoft repair of one chunk" "${repair[0]}" "${repair[1]}" "${repair[2]}" \
    "$(echo "(${repair[1]} - 16777216) * 100 / 16777216" | bc -l)"
