#!/usr/bin/env bash
# bench/full_server_cpu.sh AGFX [SERVERS] [CONSOLES] [SECONDS]: runs SERVERS servers (default 8)
# side by side, each through scripts/run-server in a scratch folder and a private network of
# its own, with CONSOLES scripted consoles of tools/client playing in each (default 32); once
# every console of every server has joined, prints each server's CPU time per second over
# SECONDS (default 30), their mean, and the consoles' own CPU per second beside them (the
# consoles share the machine with the servers, so a figure is only good while the machine
# has the cores for both).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
binary="$(realpath "$1")"
servers="${2:-8}"
consoles="${3:-32}"
span="${4:-30}"
scratch="$(mktemp -d)"
groups=()
cleanup() {
  for group in "${groups[@]}"; do kill -INT -- "-$group" 2>/dev/null || true; done
  sleep 2
  for group in "${groups[@]}"; do kill -KILL -- "-$group" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

server_pid() {  # the server process of run $1
  pgrep -s "${groups[$1]}" -f "^$binary" | head -1 || true
}
cpu_of() {  # nanoseconds run by every thread of process $1
  local total=0 runtime
  for task in /proc/"$1"/task/*; do
    read -r runtime _ <"$task/schedstat" || runtime=0
    total=$((total + runtime))
  done
  echo "$total"
}

for ((i = 0; i < servers; i++)); do
  run_dir="$scratch/run$i"
  mkdir -p "$run_dir"
  setsid env AGFX_BINARY="$binary" AGFX_RUN_DIR="$run_dir" "$root/scripts/run-server" \
    >"$run_dir/run.out" 2>&1 &
  groups+=($!)
  disown
done
# Each server hosts once its session runs (the lan folder is there from its start).
deadline=$((SECONDS + 120))
for ((i = 0; i < servers; i++)); do
  until [ -n "$(server_pid "$i")" ] && [ -f "$scratch/run$i/lan/holder.pid" ] &&
        grep -q "Starting with map" "$scratch/run$i/run.out" 2>/dev/null; do
    if ((SECONDS > deadline)); then
      echo "server $i did not start; its output:" >&2
      cat "$scratch/run$i/run.out" >&2
      exit 1
    fi
    sleep 1
  done
done
sleep 5
players=()
for ((i = 0; i < servers; i++)); do
  setsid env AGFX_RUN_DIR="$scratch/run$i" "$root/tools/client/join-players" "$consoles" \
    --seconds $((span + 60)) >"$scratch/run$i/players.out" 2>&1 &
  groups+=($!)
  players+=($!)
  disown
done
deadline=$((SECONDS + 300))
for ((i = 0; i < servers; i++)); do
  until [ "$(grep -c ' joined as player ' "$scratch/run$i/players.out" 2>/dev/null)" -ge "$consoles" ]; do
    if ((SECONDS > deadline)) || ! kill -0 "${players[$i]}" 2>/dev/null; then
      echo "the consoles of server $i did not all join; their output:" >&2
      cat "$scratch/run$i/players.out" >&2
      exit 1
    fi
    sleep 1
  done
done
sleep 5
declare -a before after consoles_before consoles_after pids
for ((i = 0; i < servers; i++)); do
  pids[$i]="$(server_pid "$i")"
  before[$i]="$(cpu_of "${pids[$i]}")"
  consoles_before[$i]="$(cpu_of "${players[$i]}")"
done
sleep "$span"
total=0
for ((i = 0; i < servers; i++)); do
  after[$i]="$(cpu_of "${pids[$i]}")"
  consoles_after[$i]="$(cpu_of "${players[$i]}")"
  server_ms=$(( (after[i] - before[i]) / 1000 / span ))
  console_ms=$(( (consoles_after[i] - consoles_before[i]) / 1000 / span ))
  total=$((total + server_ms))
  printf "server %d: %d.%03d ms/s  (its %d consoles: %d.%03d ms/s)\n" "$i" \
    $((server_ms / 1000)) $((server_ms % 1000)) "$consoles" \
    $((console_ms / 1000)) $((console_ms % 1000))
done
mean=$((total / servers))
printf "mean of %d servers: %d.%03d ms/s\n" "$servers" $((mean / 1000)) $((mean % 1000))
