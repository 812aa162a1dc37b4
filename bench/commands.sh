#!/usr/bin/env bash
# The fixed cost of the commands that run one child tool or none, each side by side in one run
# with what it cannot avoid: `start` with a stand-in QEMU that exits at once against that
# stand-in alone, `stop` of a guest with no process against an empty C program, `update-cloud`
# against genisoimage alone with the same arguments. Runs in a private namespace; needs root.
# Usage: sudo bench/commands.sh [path to korvel-se]   (default build/korvel-se)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
reps=${REPS:-31}
mkdir -p "$T/bin"
printf 'int main(void) { return 0; }\n' >"$T/empty.c"
cc -O2 -o "$T/empty" "$T/empty.c"
cp "$T/empty" "$T/bin/qemu-system-x86_64"
export PATH="$T/bin:$PATH"

d=/var/lib/stavra/vms/b1
mkdir -p "$d"
printf 'debian' >"$d/os.name"; printf '192.168.86.20' >"$d/vm.ip"; printf '0a:1b:2c:3d:4e:5f' >"$d/vm.mac"
echo 'ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBench bench@host' >"$T/k.pub"

start_alone() { "$T/bin/qemu-system-x86_64" -enable-kvm -pidfile "$d/vm.pid" -daemonize; }

# stop of a guest with no process refuses ("VM not running"): that refusal is the fixed cost.
stop_no_process() { "$bin" stop b1 2>/dev/null || true; }
update_cloud() { "$bin" update-cloud b1 --pubkey-path "$T/k.pub" || { echo "update-cloud failed" >&2; exit 1; }; }

row() { awk -v c="$1" -v k="$2" -v b="$3" -v n="$4" 'BEGIN {printf "%-13s %10s %10s  %-24s %10.2f\n", c, k, b, n, k - b}'; }
printf '%-13s %10s %10s  %-24s %10s\n' command "ms" "base ms" base "own ms"
row start "$(median_ms "$bin" start b1)" "$(median_ms start_alone)" "stand-in QEMU alone"
row stop "$(median_ms stop_no_process)" "$(median_ms "$T/empty")" "empty C program"
row update-cloud "$(median_ms update_cloud)" "$(median_ms seed_alone "$d")" "genisoimage alone"
