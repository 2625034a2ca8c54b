#!/usr/bin/env bash
# From game id to installed game: `ldsoft get` (package infos, size, three range connections,
# chunk verification, unpacking, setup script, library record) against the same work done by
# hand with peers: aria2c (three connections) and bsdtar, and with ldsoft's own fetch and
# unpack. The game is the platform's 17 MiB demo game 1003, served by ldplatform on loopback.
# Prints wall time, CPU time and peak memory of each, best of ROUNDS.
#
# Usage: bench/get.sh [ROUNDS]   (default 5)
# LDSOFT_BUILD_DIR names the build folder (default build).
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-5}
build_dir=${LDSOFT_BUILD_DIR:-build}
ldsoft=$build_dir/src/cli/ldsoft
platform=$build_dir/tools/ldplatform/ldplatform
for tool in "$ldsoft" "$platform"; do
    [ -x "$tool" ] || { echo "bench: $tool is missing; build first (cmake --build $build_dir)" >&2; exit 1; }
done
for cmd in aria2c bsdtar /usr/bin/time; do
    command -v "$cmd" >/dev/null || { echo "bench: $cmd is missing; run scripts/bootstrap" >&2; exit 1; }
done

work=$(mktemp -d /tmp/ldbench-get.XXXXXX)
platform_pid=
cleanup() {
    [ -n "$platform_pid" ] && kill "$platform_pid" 2>/dev/null && wait "$platform_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

export LDSOFT_DATA_DIR=$work/client/
"$platform" --state "$work/state" --client-data "$LDSOFT_DATA_DIR" >"$work/platform.log" 2>&1 &
platform_pid=$!
for _ in $(seq 100); do grep -q "serving on" "$work/platform.log" && break; sleep 0.1; done
grep -q "serving on" "$work/platform.log" || { cat "$work/platform.log" >&2; exit 1; }
mkdir -p "$LDSOFT_DATA_DIR/Cfg"
cp "$work/state/GConfig.cfg" "$LDSOFT_DATA_DIR/Cfg/"
packages=$(grep -o 'packages=[0-9]*' "$work/platform.log" | cut -d= -f2)
url=http://127.0.0.1:$packages/game1003.rar
# The package's digest stands on the line before its name in the platform's index.
digest=$(grep -B1 '"name" : "game1003.rar"' "$work/state/games.json" | grep -o '[0-9a-f]\{32\}')
"$ldsoft" config set SetupDir "$work/games/" >/dev/null
"$ldsoft" login demo demo >/dev/null  # the demo account downloads without a speed limit

# Runs "$@" with /usr/bin/time; prints "wall cpu rss" (seconds, seconds, KiB).
measure() {
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null 2>&1 || { echo "bench: $* failed" >&2; exit 1; }
    awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/time"
}
best() { sort -n | head -1; }

get_round() {
    "$ldsoft" games remove 1003 >/dev/null 2>&1 || true
    rm -rf "$work/games"
    measure "$ldsoft" get 1003 --yes
}
fetch_round() {
    rm -rf "$work/by-hand" && mkdir -p "$work/by-hand"
    local a b
    a=$(measure "$ldsoft" fetch "$url" "$work/by-hand/game1003.rar" --digest "$digest")
    b=$(measure "$ldsoft" unpack "$work/by-hand/game1003.rar" "$work/by-hand/out")
    echo "$a $b" | awk '{ printf "%.2f %.2f %d\n", $1 + $4, $2 + $5, ($3 > $6 ? $3 : $6) }'
}
peer_round() {
    rm -rf "$work/peer" && mkdir -p "$work/peer/out"
    local a b
    a=$(measure aria2c -q -x3 -s3 -k1M --allow-overwrite=true --auto-file-renaming=false -d "$work/peer" -o game1003.rar "$url")
    b=$(measure bsdtar -xf "$work/peer/game1003.rar" -C "$work/peer/out")
    echo "$a $b" | awk '{ printf "%.2f %.2f %d\n", $1 + $4, $2 + $5, ($3 > $6 ? $3 : $6) }'
}

for name in get fetch peer; do
    for _ in $(seq "$rounds"); do "${name}_round"; done | best >"$work/$name.best"
done

printf "%-44s %8s %8s %10s\n" "game 1003 (17 MiB), id to installed files" "wall s" "CPU s" "peak KiB"
printf "%-44s %8s %8s %10s\n" "ldsoft get (infos, verify, install, record)" $(cat "$work/get.best")
printf "%-44s %8s %8s %10s\n" "ldsoft fetch --digest + ldsoft unpack" $(cat "$work/fetch.best")
printf "%-44s %8s %8s %10s\n" "aria2c -x3 + bsdtar -xf (no verification)" $(cat "$work/peer.best")
