#!/usr/bin/env bash
# Times `korvel-se create` with a cached base image against the child tools it runs (two
# qemu-img and two genisoimage runs) run alone with the same arguments; the difference is
# korvel-se's own share. Runs in a private namespace; needs root.
# Usage: sudo bench/create.sh [path to korvel-se]   (default build/korvel-se)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
base=/var/lib/stavra/images/debian-13.qcow2
qemu-img create -q -f qcow2 "$base" 2G
echo 'ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBench bench@host' >"$T/k.pub"
reps=${REPS:-31}

# The four tool runs of a create, with the arguments create gives them. The mkdir and rm here
# and the rm after each create are the only other processes timed (one more on this side).
tools_alone() {
  local d=/var/lib/stavra/vms/t1
  mkdir -p "$d"
  qemu-img create -f qcow2 -F qcow2 -b "$base" "$d/disk.qcow2" >/dev/null
  qemu-img resize "$d/disk.qcow2" 12G >/dev/null
  seed_alone "$d"
  seed_alone "$d"
  rm -rf "$d"
}
one_create() {
  "$bin" create c1 --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.20 >/dev/null
  rm -rf /var/lib/stavra/vms/c1
}

tools=$(median_ms tools_alone)
create=$(median_ms one_create)
awk -v c="$create" -v t="$tools" 'BEGIN {
  printf "create %.2f ms, its tools alone %.2f ms, korvel-se own share %.2f ms\n", c, t, c - t }'
