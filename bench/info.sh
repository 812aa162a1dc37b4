#!/usr/bin/env bash
# Times `korvel-se info --json` against `korvel-se list` over the same 1,000 guests, each with
# its state files, a qcow2 overlay and a seed made by the real tools once and copied, and
# `korvel-se status` against `list` of an empty VM root, side by side in one run. Beside them
# the floor of info's reads (info_floor.c: the same opens, checks and reads, nothing printed),
# also as a ratio to list: what no way of writing info can go below.
# Goals: info --json at most 1.5 times list over 100, 1,000 and 10,000 guests; status about a
# no-guest list.
# Usage: sudo bench/info.sh [path to korvel-se]   (default build/korvel-se)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
reps=${REPS:-21}
cc -O2 -o "$T/floor" "$here/info_floor.c"

median_pair() {
  printf '%-28s %8s ms\n' "$1" "$(median_ms "${@:2}")"
}

rm -rf /var/lib/stavra/vms/*
median_pair "list, no guests" "$bin" list
median_pair "status of an absent guest" "$bin" status none

qemu-img create -q -f qcow2 /var/lib/stavra/images/debian-13.qcow2 64M
echo 'ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHq1x2d3cHNzbCB0ZXN0IGtleSBmb3IgdGVzdHM= bench' >"$T/k.pub"
"$bin" create model --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.2 >/dev/null
# Outside the VM root, on its file system: the guests are hard links to its files (info reads
# only their headers, and 10,000 copies would fill memory), each with an address of its own.
mv /var/lib/stavra/vms/model /var/lib/stavra/model
made=0
for n in 100 1000 10000; do
  for ((i = made; i < n; i++)); do
    cp -al /var/lib/stavra/model "/var/lib/stavra/vms/guest$i"
    rm "/var/lib/stavra/vms/guest$i/vm.ip"
    printf '192.168.86.%d' $((i % 250 + 3)) >"/var/lib/stavra/vms/guest$i/vm.ip"
  done
  made=$n
  list=$(median_ms "$bin" list)
  info=$(median_ms "$bin" info --json)
  floor=$(median_ms "$T/floor")
  awk -v n="$n" -v l="$list" -v i="$info" -v f="$floor" 'BEGIN {
    printf "%6d guests: list %8s ms, info --json %8s ms, ratio %.2f (goal 1.5);", n, l, i, i / l
    printf " info floor %8s ms, %.2f of list, info %.2f of it\n", f, f / l, i / f }'
done
printf 'status of one guest: %s ms\n' "$(median_ms "$bin" status guest0)"
