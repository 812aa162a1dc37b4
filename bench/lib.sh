# Shared start of every benchmark, sourced after `here` is set: re-runs the script inside a
# private mount and network namespace where $T is a tmpfs scratch directory, /var/lib a tmpfs
# holding an empty state directory, /sys the namespace's own and br0 a bridge. $bin is the
# korvel-se under test (the script's first argument, default build/korvel-se).
set -euo pipefail
bin=$(realpath "${1:-$here/../build/korvel-se}")
if [ "${KORVEL_BENCH_NS:-}" != 1 ]; then
  scratch=$(mktemp -d /tmp/korvel-bench.XXXXXX)
  rc=0
  KORVEL_BENCH_NS=1 SCRATCH=$scratch unshare --mount --net --propagation private "$0" "$bin" || rc=$?
  rmdir "$scratch"
  exit "$rc"
fi
T=$SCRATCH
mount -t tmpfs tmpfs "$T"
mount -t tmpfs tmpfs /var/lib
mkdir -p /var/lib/stavra/vms /var/lib/stavra/images
mount -t sysfs sysfs /sys
ip link set lo up
ip link add br0 type bridge
export TMPDIR=$T

# Median wall time in milliseconds of $reps runs of the command, its output discarded.
median_ms() {
  local i t0 t1 times=()
  for ((i = 0; i < reps; i++)); do
    t0=$(date +%s%N); "$@" >/dev/null; t1=$(date +%s%N)
    times+=($(((t1 - t0) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.2f", a[int((NR+1)/2)]/1000}'
}
