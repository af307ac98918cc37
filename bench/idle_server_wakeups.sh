#!/usr/bin/env bash
# bench/idle_server_wakeups.sh AGFX [SETTLE_SECONDS] [SECONDS]: runs the server AGFX idle (hosting,
# no consoles) through scripts/run-server in a scratch folder, lets it settle, then prints each
# thread's CPU time and context switches per second over the measured span, and their sum.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
binary="$(realpath "$1")"
settle="${2:-15}"
span="${3:-20}"
run_dir="$(mktemp -d)"
trap 'rm -rf "$run_dir"' EXIT
setsid env AGFX_BINARY="$binary" AGFX_RUN_DIR="$run_dir" "$root/scripts/run-server" \
  >"$run_dir/run.out" 2>&1 &
group=$!
sleep "$settle"
pid="$(pgrep -g "$group" -xf "$binary.*" | head -1 || true)"
[ -z "$pid" ] && pid="$(pgrep -s "$group" -f "^$binary" | head -1 || true)"
if [ -z "$pid" ]; then
  echo "no server running; its output:" >&2
  cat "$run_dir/run.out" >&2
  kill -INT -- "-$group" 2>/dev/null || true
  exit 1
fi
snapshot() {
  for task in /proc/"$pid"/task/*; do
    # schedstat's first field: nanoseconds run on a processor (finer than utime and stime).
    read -r runtime _ <"$task/schedstat"
    name="$(tr ' ' _ <"$task/comm")"
    switches="$(awk '/^(non)?voluntary_ctxt_switches/ {s += $2} END {print s}' "$task/status")"
    echo "${task##*/} $name $runtime $switches"
  done
}
snapshot >"$run_dir/before"
sleep "$span"
snapshot >"$run_dir/after"
kill -INT -- "-$group" 2>/dev/null || true
wait "$group" 2>/dev/null || true
join <(sort "$run_dir/before") <(sort "$run_dir/after") | awk -v span="$span" '
  { cpu = ($6 - $3) / 1e6 / span; cs = ($7 - $4) / span
    printf "%-8s %-16s %7.2f ms/s %7.1f switches/s\n", $1, $2, cpu, cs
    tcpu += cpu; tcs += cs }
  END { printf "%-25s %7.2f ms/s %7.1f switches/s\n", "all threads", tcpu, tcs }'
