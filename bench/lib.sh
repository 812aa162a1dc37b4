# shellcheck shell=bash
# Shared start of every benchmark, sourced after `here` is set: re-runs the script inside the
# private namespace the end-to-end cases use (tests/helpers/namespace.sh), where $T is a tmpfs
# scratch directory, /var/lib/stavra an empty state directory, /sys the namespace's own and br0
# a bridge. $bin is the korvel-se under test (the script's first argument, default
# build/korvel-se).
set -euo pipefail
bin=$(realpath "${1:-$here/../build/korvel-se}")
source "$here/../tests/helpers/namespace.sh"
enter_private_namespace "$bin"
setup_private_namespace
mkdir -p /var/lib/stavra/vms /var/lib/stavra/images
ip link add br0 type bridge
export TMPDIR=$T

# Median wall time in milliseconds of $reps runs of the command, its output discarded.
median_ms() {
  local i t0 t1 times=()
  for ((i = 0; i < ${reps:?the benchmark sets reps}; i++)); do
    t0=$(date +%s%N); "$@" >/dev/null; t1=$(date +%s%N)
    times+=($(((t1 - t0) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.2f", a[int((NR+1)/2)]/1000}'
}

# One seed build's tool run, as the seed builder makes it: three small files staged (with the
# shell's builtins, so that no extra process is timed), then genisoimage with the same
# arguments, writing the seed of guest directory $1.
mkdir -p "$T/stage"
seed_alone() {
  local s=$T/stage
  printf 'user-data' >"$s/user-data"; printf 'meta' >"$s/meta-data"; printf 'net' >"$s/network-config"
  genisoimage -output "$1/seed.iso" -volid cidata -joliet -rock "$s/user-data" "$s/meta-data" "$s/network-config" >/dev/null 2>&1
}
