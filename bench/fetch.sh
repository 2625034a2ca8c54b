#!/usr/bin/env bash
# Downloads one large file from nginx on loopback with `ldsoft fetch` (verifying every 16 MiB
# chunk), with aria2c (three connections, as we use) and with curl, and prints wall time, CPU
# time and peak memory of each side by side; then our MD5 against OpenSSL's on the same file.
#
# Usage: bench/fetch.sh [SIZE_MIB]   (default 1024)
# Needs a built tree (scripts/test or cmake --build build) and the packages of scripts/bootstrap.
# LDSOFT_BUILD_DIR names another build folder (an optimised one, say); the default is build.
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${1:-1024}
build_dir=${LDSOFT_BUILD_DIR:-build}
ldsoft=$build_dir/src/cli/ldsoft
md5bench=$build_dir/bench/md5_bench
for tool in "$ldsoft" "$md5bench"; do
    [ -x "$tool" ] || { echo "bench: $tool is missing; build first (cmake --build $build_dir)" >&2; exit 1; }
done
for cmd in nginx aria2c curl openssl /usr/bin/time; do
    command -v "$cmd" >/dev/null || { echo "bench: $cmd is missing; run scripts/bootstrap" >&2; exit 1; }
done

work=$(mktemp -d /tmp/ldbench.XXXXXX)
chmod 755 "$work"
www=$work/www
mkdir -p "$www" "$work/out" "$work/nginx"
cleanup() {
    [ -f "$work/nginx/nginx.pid" ] && kill "$(cat "$work/nginx/nginx.pid")" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

echo "bench: making a ${size_mib} MiB package and its checksum list ..."
head -c $((size_mib * 1048576)) /dev/urandom >"$www/bench.rar"
chunks=$(((size_mib + 15) / 16))
for ((i = 0; i < chunks; i++)); do
    dd if="$www/bench.rar" bs=16M skip=$i count=1 status=none | openssl md5 -binary
done >"$www/bench.md5"
digest=$(openssl md5 -r <"$www/bench.md5" | cut -c1-32)
expected=$(openssl md5 -r <"$www/bench.rar" | cut -c1-32)

port=$((20000 + RANDOM % 20000))
cat >"$work/nginx/nginx.conf" <<CONF
daemon on;
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 256; }
http {
    access_log off;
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
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx"
url=http://127.0.0.1:$port/bench.rar
for _ in $(seq 50); do curl -sfI "$url" >/dev/null && break; sleep 0.1; done
cat "$www/bench.rar" >/dev/null  # every contender reads the source from the page cache
# One untimed download first. On a virtual machine, memory the guest has not used for a while
# may have been handed back to the host, and the first program to fill the page cache with a
# gigabyte pays for bringing it back (seconds of system time inside its writes); without this
# the first contender is timed for that and the others are not.
LDSOFT_DATA_DIR=$work/warm-data "$ldsoft" fetch "$url" "$work/out/warm-up" >/dev/null 2>&1
rm -rf "$work/warm-data"
rm -f "$work/out/warm-up"

# run NAME OUTPUT COMMAND...: times one download and checks the result's MD5.
results=()
declare -A walls cpus peaks
run() {
    local name=$1 out=$2
    shift 2
    rm -rf "$work/out"/*
    sync
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >"$work/log" 2>&1 || {
        echo "bench: $name failed:" >&2
        tail -5 "$work/log" >&2
        return 1
    }
    local got
    got=$(openssl md5 -r <"$out" | cut -c1-32)
    [ "$got" = "$expected" ] || { echo "bench: $name produced a wrong file" >&2; return 1; }
    read -r wall user sys rss <"$work/time"
    walls[$name]=$wall
    cpus[$name]=$(echo "$user + $sys" | bc)
    peaks[$name]=$((rss / 1024))
    results+=("$(printf '%-28s %9.2f %9.2f %9.1f %9.0f' "$name" "$wall" "$(echo "$user + $sys" | bc)" \
        "$(echo "$size_mib / $wall" | bc -l)" "$((rss / 1024))")")
}

export LDSOFT_DATA_DIR=$work/ldsoft-data
run "ldsoft fetch --digest" "$work/out/bench.rar" \
    "$ldsoft" fetch "$url" "$work/out/bench.rar" --digest "$digest"
run "aria2c -x3 -s3 -k1M" "$work/out/bench.rar" \
    aria2c -q -x3 -s3 -k1M --allow-overwrite=true -d "$work/out" -o bench.rar "$url"
run "curl" "$work/out/bench.rar" curl -sf -o "$work/out/bench.rar" "$url"

echo
printf '%-28s %9s %9s %9s %9s\n' "download of ${size_mib} MiB" "wall s" "cpu s" "MiB/s" "peak MiB"
printf '%s\n' "${results[@]}"

echo
# md5_bench prints the digest and then "file: R MB/s (B bytes in T s)"; the table is in MiB/s.
read -r bytes secs < <("$md5bench" "$www/bench.rar" | sed -n 's/.*(\([0-9]*\) bytes in \([0-9.]*\) s).*/\1 \2/p')
ours=$(printf '%.1f' "$(echo "$bytes / 1048576 / $secs" | bc -l)")
start=$(date +%s.%N)
openssl md5 "$www/bench.rar" >/dev/null
end=$(date +%s.%N)
theirs=$(echo "$size_mib / ($end - $start)" | bc -l)
printf '%-28s %9s\n' "MD5 of ${size_mib} MiB" "MiB/s"
printf '%-28s %9s\n' "ours (md5_bench)" "$ours"
printf '%-28s %9.1f\n' "openssl md5" "$theirs"

# The goals: hashing overlaps the network, so the download takes hardly longer than the slower of
# a plain single-connection download and hashing the same bytes; it costs no more CPU than aria2
# (which checks nothing) plus the hashing; and it stays small.
md5_s=$(echo "$bytes / 1048576 / $ours" | bc -l)
ours_wall=${walls["ldsoft fetch --digest"]}
ours_cpu=${cpus["ldsoft fetch --digest"]}
ours_peak=${peaks["ldsoft fetch --digest"]}
wall_bound=$(echo "a = ${walls[curl]}; b = $md5_s; if (a > b) m = a else m = b; 1.15 * m" | bc -l)
cpu_bound=$(echo "${cpus["aria2c -x3 -s3 -k1M"]} + $md5_s" | bc -l)
verdict() { if [ "$(echo "$1" | bc -l)" = 1 ]; then echo holds; else echo MISSED; fi; }
echo
printf 'goal: wall %.2f s <= 1.15 x max(curl %.2f s, our MD5 %.2f s) = %.2f s: %s\n' "$ours_wall" \
    "${walls[curl]}" "$md5_s" "$wall_bound" "$(verdict "$ours_wall <= $wall_bound")"
printf 'goal: cpu %.2f s <= aria2 cpu %.2f s + our MD5 %.2f s = %.2f s: %s\n' "$ours_cpu" \
    "${cpus["aria2c -x3 -s3 -k1M"]}" "$md5_s" "$cpu_bound" "$(verdict "$ours_cpu <= $cpu_bound")"
printf 'goal: peak memory %d MiB < 64 MiB: %s\n' "$ours_peak" "$(verdict "$ours_peak < 64")"
