#!/usr/bin/env bash
# Times `korvel-se create` with a cached base image against the child tools it runs (two
# qemu-img and two genisoimage runs) run alone with the same arguments; the difference is
# korvel-se's own share. Runs in a private namespace; needs root.
# Usage: sudo bench/create.sh [path to korvel-se]   (default build/korvel-se)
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
T=$SCRATCH
mount -t tmpfs tmpfs "$T"
mkdir "$T/hostlib"
mount --bind /var/lib "$T/hostlib"
mount -t tmpfs tmpfs /var/lib
mkdir -p /var/lib/stavra/vms /var/lib/stavra/images
mount -t sysfs sysfs /sys
ip link add br0 type bridge
export TMPDIR=$T
base=/var/lib/stavra/images/debian-13.qcow2
qemu-img create -q -f qcow2 "$base" 2G
echo 'ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBench bench@host' >"$T/k.pub"
reps=${REPS:-31}

# The four tool runs of a create, with the arguments create gives them.
tools_alone() {
  local d=/var/lib/stavra/vms/t1 s=$T/stage
  mkdir -p "$d" "$s"
  qemu-img create -f qcow2 -F qcow2 -b "$base" "$d/disk.qcow2" >/dev/null
  qemu-img resize "$d/disk.qcow2" 12G >/dev/null
  for _ in 1 2; do
    printf 'user-data' >"$s/user-data"; printf 'meta' >"$s/meta-data"; printf 'net' >"$s/network-config"
    genisoimage -output "$d/seed.iso" -volid cidata -joliet -rock "$s/user-data" "$s/meta-data" "$s/network-config" >/dev/null 2>&1
  done
  rm -rf "$d" "$s"
}
one_create() {
  "$bin" create c1 --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.20 >/dev/null
  rm -rf /var/lib/stavra/vms/c1
}

median_ms() {
  local i t0 t1 times=()
  for ((i = 0; i < reps; i++)); do
    t0=$(date +%s%N); "$@"; t1=$(date +%s%N)
    times+=($(((t1 - t0) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.2f", a[int((NR+1)/2)]/1000}'
}
tools=$(median_ms tools_alone)
create=$(median_ms one_create)
awk -v c="$create" -v t="$tools" 'BEGIN {
  printf "create %.2f ms, its tools alone %.2f ms, korvel-se own share %.2f ms\n", c, t, c - t }'
