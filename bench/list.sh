#!/usr/bin/env bash
# Times `korvel-se list` over VM roots of 100, 1,000 and 10,000 guests against a floor program
# that makes only the reads a listing needs. Runs in a private namespace with a tmpfs VM root.
# Usage: sudo bench/list.sh [path to korvel-se]   (default build/korvel-se)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${1:-$here/../build/korvel-se}")
if [ "${KORVEL_BENCH_NS:-}" != 1 ]; then
  scratch=$(mktemp -d /tmp/korvel-bench.XXXXXX)
  rc=0
  KORVEL_BENCH_NS=1 SCRATCH=$scratch unshare --mount --net --propagation private "$0" "$bin" || rc=$?
  rmdir "$scratch"
  exit "$rc"
fi
mount -t tmpfs tmpfs "$SCRATCH"
mkdir "$SCRATCH/hostlib"
mount --bind /var/lib "$SCRATCH/hostlib"
mount -t tmpfs tmpfs /var/lib
mkdir -p /var/lib/stavra/vms /var/lib/stavra/images
cc -O2 -o "$SCRATCH/floor" "$here/list_floor.c"
reps=${REPS:-15}

# Median wall time in milliseconds of $reps runs of the command.
median_ms() {
  local i t0 t1 times=()
  for ((i = 0; i < reps; i++)); do
    t0=$(date +%s%N); "$@" >/dev/null; t1=$(date +%s%N)
    times+=($(((t1 - t0) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.2f", a[int((NR+1)/2)]/1000}'
}

printf '%8s %12s %12s %8s\n' guests "list ms" "floor ms" ratio
for n in 100 1000 10000; do
  rm -rf /var/lib/stavra/vms/*
  for ((i = 0; i < n; i++)); do
    d=/var/lib/stavra/vms/guest$i
    mkdir "$d"
    printf 'debian' >"$d/os.name"; printf '192.168.86.%d' $((i % 254 + 1)) >"$d/vm.ip"
    printf '%d' $((5900 + i)) >"$d/vnc.port"; printf '%d' $((4000000 + i)) >"$d/vm.pid"
  done
  list=$(median_ms "$bin" list)
  floor=$(median_ms "$SCRATCH/floor")
  awk -v n="$n" -v l="$list" -v f="$floor" 'BEGIN {printf "%8d %12s %12s %8.2f\n", n, l, f, l / f}'
done
