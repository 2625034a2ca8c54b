#!/usr/bin/env bash
# Start-up of the desktop client against a bare web view on the same portal page: both are started
# N times in turn against ldplatform on loopback, each writing "mapped", "first-paint" and "loaded"
# lines (milliseconds from LDSOFT_STARTUP_T0, the CLOCK_MONOTONIC time just before the launch) into
# the file named by LDSOFT_STARTUP_TRACE and leaving 2 s after "loaded" (LDSOFT_STARTUP_EXIT=1).
# Then each is started once more and left on the loaded portal to measure its memory (the UI
# process and its WebKit processes, VmRSS) and the CPU the UI process takes while nothing happens.
#
# Usage: bench/startup.sh [N]   (default 5)
#   LDSOFT_BUILD_DIR      build folder (default build)
#   LDCLIENT_BIN          the client (default <build>/src/ui/app/ldclient)
#   LDSOFT_IDLE_SECONDS   length of the idle measurement (default 30)
# Runs under Xvfb when DISPLAY is not set. A client that is missing, or that writes no trace yet,
# shows "n/a"; only a broken baseline (ldplatform, bareview) fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-5}
idle_seconds=${LDSOFT_IDLE_SECONDS:-30}
build_dir=${LDSOFT_BUILD_DIR:-build}
ldplatform=$build_dir/tools/ldplatform/ldplatform
bareview=$build_dir/tools/bareview/bareview
ldclient=${LDCLIENT_BIN:-$build_dir/src/ui/app/ldclient}
run_timeout=60
for tool in "$ldplatform" "$bareview"; do
    [ -x "$tool" ] || { echo "startup: $tool is missing; build it first (cmake --build $build_dir --target ${tool##*/})" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/ldstartup.XXXXXX")
platform_pid=
xvfb_pid=
cleanup() {
    for pid in $platform_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
    command -v Xvfb >/dev/null || { echo "startup: no DISPLAY and no Xvfb; run scripts/bootstrap" >&2; exit 1; }
    # Xvfb picks a free display number and writes it to the descriptor.
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 1 100); do
        [ -s "$work/display" ] && break
        kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
        sleep 0.1
    done
    DISPLAY=:$(head -n1 "$work/display")
    export DISPLAY
fi

data="$work/client-data"
"$ldplatform" --state "$work/platform" --client-data "$data/" >"$work/platform.log" 2>&1 &
platform_pid=$!
for _ in $(seq 1 600); do
    grep -q '^ldplatform: serving on' "$work/platform.log" && break
    kill -0 "$platform_pid" 2>/dev/null || { cat "$work/platform.log" >&2; exit 1; }
    sleep 0.1
done
grep -q '^ldplatform: serving on' "$work/platform.log" || { echo "startup: ldplatform did not start" >&2; exit 1; }
portal_port=$(grep -o ' portal=[0-9]*' "$work/platform.log" | head -n1 | cut -d= -f2)
portal_url="http://127.0.0.1:$portal_port/?from=ldsoft"
mkdir -p "$data/Cfg"
cp "$work/platform/GConfig.cfg" "$data/Cfg/GConfig.cfg"
# The client's single-instance lock and hand-off socket stay inside the work folder.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# launch NAME RUN: starts program NAME in the background with a fresh trace file and a fresh
# client data folder; sets launched_pid.
launch() {
    local name=$1 run=$2
    local trace="$work/$name.$run.trace"
    rm -f "$trace"
    rm -rf "$work/data.$name.$run"
    cp -r "$data" "$work/data.$name.$run"
    # Each run starts cold: the web views' caches and cookies go into folders of the run (the
    # client keeps its own below its data folder, which is fresh too).
    export XDG_CACHE_HOME="$work/data.$name.$run/xdg-cache" XDG_DATA_HOME="$work/data.$name.$run/xdg-data"
    local t0
    t0=$("$bareview" --clock)
    if [ "$name" = bare ]; then
        LDSOFT_STARTUP_T0=$t0 LDSOFT_STARTUP_TRACE=$trace "$bareview" "$portal_url" \
            >>"$work/$name.log" 2>&1 &
    else
        LDSOFT_STARTUP_T0=$t0 LDSOFT_STARTUP_TRACE=$trace LDSOFT_DATA_DIR="$work/data.$name.$run/" \
            "$ldclient" >>"$work/$name.log" 2>&1 &
    fi
    launched_pid=$!
}

# The value of line KEY in a trace file, empty when absent.
trace_value() { awk -v key="$2" '$1 == key { print $2; exit }' "$1" 2>/dev/null || true; }

median() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print ""; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# timed_run NAME RUN: one run that leaves on its own after "loaded"; false when it wrote no
# "loaded" line (a program that does not trace yet: asking it again changes nothing).
timed_run() {
    local name=$1 run=$2
    LDSOFT_STARTUP_EXIT=1 launch "$name" "$run"
    local waited=0
    while kill -0 "$launched_pid" 2>/dev/null && ((waited < run_timeout * 10)); do
        sleep 0.1
        waited=$((waited + 1))
    done
    if kill -0 "$launched_pid" 2>/dev/null; then
        kill "$launched_pid" 2>/dev/null || true
    fi
    wait "$launched_pid" 2>/dev/null || true
    if [ -z "$(trace_value "$work/$name.$run.trace" loaded)" ]; then
        echo "startup: $name run $run wrote no \"loaded\" line; the end of its output:" >&2
        tail -n 5 "$work/$name.log" >&2 || true
        return 1
    fi
    echo "startup: $name run $run: $(tr '\n' ' ' <"$work/$name.$run.trace")" >&2
}

# timed NAME...: N rounds in which each NAME runs once, in turn, so that a slow moment of the
# machine falls on all of them alike rather than on whichever ran then. The medians go into
# result[NAME.mapped], result[NAME.first-paint] and result[NAME.loaded].
declare -A result
timed() {
    local names=("$@") run name key
    local -A failed=()
    for ((run = 1; run <= runs; run++)); do
        for name in "${names[@]}"; do
            [ -n "${failed[$name]:-}" ] && continue
            timed_run "$name" "$run" || failed[$name]=1
        done
    done
    for name in "${names[@]}"; do
        for key in mapped first-paint loaded; do
            result[$name.$key]=$(for trace in "$work/$name".*.trace; do
                if [ -e "$trace" ]; then trace_value "$trace" "$key"; fi
            done | median)
        done
    done
}

# Descendants of PID (children first found through /proc/*/stat's parent field).
descendants() {
    local parent=$1 pid
    for stat in /proc/[0-9]*/stat; do
        pid=${stat#/proc/}
        pid=${pid%/stat}
        # The parent is the second field after the command, which may hold blanks.
        local rest
        rest=$(sed 's/^.*) //' "$stat" 2>/dev/null) || continue
        if [ "$(echo "$rest" | cut -d' ' -f2)" = "$parent" ]; then
            echo "$pid"
            descendants "$pid"
        fi
    done
}

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }

# idle NAME: starts NAME once more, waits for "loaded", lets it settle, then measures memory and
# the UI process's CPU over idle_seconds.
idle() {
    local name=$1
    launch "$name" idle
    local trace="$work/$name.idle.trace" waited=0
    while [ -z "$(trace_value "$trace" loaded)" ] && kill -0 "$launched_pid" 2>/dev/null &&
        ((waited < run_timeout * 10)); do
        sleep 0.1
        waited=$((waited + 1))
    done
    if [ -n "$(trace_value "$trace" loaded)" ]; then
        sleep 2
        local ui web=0 pid comm before after hz
        ui=$(rss_kb "$launched_pid")
        for pid in $(descendants "$launched_pid"); do
            comm=$(cat "/proc/$pid/comm" 2>/dev/null || true)
            case $comm in WebKit*) web=$((web + $(rss_kb "$pid"))) ;; esac
        done
        result[$name.rss-ui]=$(awk -v kb="$ui" 'BEGIN { printf "%.1f", kb / 1024 }')
        result[$name.rss-web]=$(awk -v kb="$web" 'BEGIN { printf "%.1f", kb / 1024 }')
        result[$name.rss-total]=$(awk -v kb="$((ui + web))" 'BEGIN { printf "%.1f", kb / 1024 }')
        hz=$(getconf CLK_TCK)
        before=$(cpu_ticks "$launched_pid")
        sleep "$idle_seconds"
        after=$(cpu_ticks "$launched_pid")
        result[$name.cpu]=$(awk -v d="$((after - before))" -v hz="$hz" -v s="$idle_seconds" \
            'BEGIN { printf "%.2f", d / hz / s * 100 }')
    fi
    kill "$launched_pid" 2>/dev/null || true
    wait "$launched_pid" 2>/dev/null || true
}

echo "startup: portal $portal_url, $runs runs each, idle ${idle_seconds}s, DISPLAY=$DISPLAY" >&2
if [ -x "$ldclient" ]; then
    timed bare client
else
    echo "startup: $ldclient is missing; its column shows n/a" >&2
    timed bare
fi
[ -n "${result[bare.loaded]}" ] || { echo "startup: bareview did not load the portal" >&2; cat "$work/bare.log" >&2; exit 1; }
idle bare
[ -n "${result[client.loaded]:-}" ] && idle client

cell() { local v=${result[$1]:-}; echo "${v:-n/a}"; }
printf '\n%-26s %12s %12s\n' "" "bareview" "ldclient"
printf '%-26s %12s %12s\n' "mapped (ms, median)" "$(cell bare.mapped)" "$(cell client.mapped)"
printf '%-26s %12s %12s\n' "first paint (ms, median)" "$(cell bare.first-paint)" "$(cell client.first-paint)"
printf '%-26s %12s %12s\n' "portal loaded (ms, median)" "$(cell bare.loaded)" "$(cell client.loaded)"
printf '%-26s %12s %12s\n' "RSS UI process (MB)" "$(cell bare.rss-ui)" "$(cell client.rss-ui)"
printf '%-26s %12s %12s\n' "RSS WebKit processes (MB)" "$(cell bare.rss-web)" "$(cell client.rss-web)"
printf '%-26s %12s %12s\n' "RSS total (MB)" "$(cell bare.rss-total)" "$(cell client.rss-total)"
printf '%-26s %12s %12s\n' "idle CPU, UI process (%)" "$(cell bare.cpu)" "$(cell client.cpu)"

# goal LABEL CLIENT_VALUE LIMIT OPERATOR: one goal line, "n/a" while the client has no figure.
goal() {
    local label=$1 value=$2 limit=$3 op=$4 verdict
    if [ "$value" = n/a ] || [ -z "$limit" ]; then
        verdict="n/a"
    elif awk -v v="$value" -v l="$limit" -v op="$op" 'BEGIN { exit !(op == "<" ? v < l : v <= l) }'; then
        verdict="met ($value, limit $limit)"
    else
        verdict="MISSED ($value, limit $limit)"
    fi
    printf 'goal: %-34s %s\n' "$label" "$verdict"
}
limit() { [ -n "${result[$1]:-}" ] && awk -v v="${result[$1]}" -v f="$2" -v a="$3" 'BEGIN { printf "%.1f", v * f + a }'; }
echo
goal "mapped <= 1.3 x bare" "$(cell client.mapped)" "$(limit bare.mapped 1.3 0)" "<="
goal "portal loaded <= 1.15 x bare" "$(cell client.loaded)" "$(limit bare.loaded 1.15 0)" "<="
goal "RSS UI process <= bare + 40 MB" "$(cell client.rss-ui)" "$(limit bare.rss-ui 1 40)" "<="
goal "RSS total <= bare + 40 MB" "$(cell client.rss-total)" "$(limit bare.rss-total 1 40)" "<="
goal "idle CPU < 1 %" "$(cell client.cpu)" "1" "<"
