#!/usr/bin/env bash
# Builds and runs the game library's benchmarks: library_bench (loading a Games.dat of 2,000
# games) and catalogue_bench (loading a catalogue of 20,000 games, and identifying a 1 GiB
# program by size and digest beside `md5sum` on the same file). Each prints its times and
# whether its target was met.
#
# Usage: bench/library.sh [DIR]   (DIR: where catalogue_bench writes its files; default a fresh
#                                  folder below /tmp, removed afterwards)
# Extra catalogue_bench options go in CATALOGUE_BENCH_ARGS, e.g. "--size-mib 256 --rounds 5".
# LDSOFT_BUILD_DIR names another build folder (an optimised one, say); the default is build.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${LDSOFT_BUILD_DIR:-build}
command -v md5sum >/dev/null || { echo "bench: md5sum is missing (coreutils)" >&2; exit 1; }
if [ ! -f "$build_dir/build.ninja" ] && [ ! -f "$build_dir/Makefile" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
echo "bench: building library_bench and catalogue_bench in $build_dir ..."
cmake --build "$build_dir" --target library_bench catalogue_bench >/dev/null

echo
echo "== Games.dat load (library_bench)"
"$build_dir/bench/library_bench"

echo
echo "== catalogue load and program identification (catalogue_bench)"
args=()
[ $# -ge 1 ] && args+=(--dir "$1")
# shellcheck disable=SC2206
[ -n "${CATALOGUE_BENCH_ARGS:-}" ] && args+=($CATALOGUE_BENCH_ARGS)
"$build_dir/bench/catalogue_bench" "${args[@]}"
