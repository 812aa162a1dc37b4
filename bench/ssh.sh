#!/usr/bin/env bash
# The cost korvel-se ssh adds to ssh: `korvel-se ssh g true` against the same client run
# directly, median of 20 each, side by side. The client is a stand-in that exits at once (no
# guest is booted), so the difference is korvel-se's own share: its start, the guest's state
# files and the exec. Goal: within 10 ms. Then how long after a banner first becomes available
# `korvel-se wait` reports the guest ready, over five runs. Goal: at most 1 s.
# Usage: sudo bench/ssh.sh [path to korvel-se]   (default build/korvel-se)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
reps=${REPS:-20}
mkdir -p "$T/bin"
printf 'int main(void) { return 0; }\n' >"$T/ssh.c"
cc -O2 -o "$T/bin/ssh" "$T/ssh.c"
export PATH="$T/bin:$PATH"
d=/var/lib/stavra/vms/g
mkdir -p "$d"
printf 'debian' >"$d/os.name"; printf '192.168.86.20' >"$d/vm.ip"
# A running guest: a process of this benchmark's own holds the pid file's lock.
python3 -c 'import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o644)
fcntl.lockf(fd, fcntl.LOCK_EX); os.write(fd, str(os.getpid()).encode()); time.sleep(600)' "$d/vm.pid" &
holder=$!
trap 'kill $holder 2>/dev/null || true' EXIT
sleep 0.3
plain=$(median_ms ssh -o UserKnownHostsFile="$d/known_hosts" debian@192.168.86.20 true)
wrapped=$(median_ms "$bin" ssh g -- true)
awk -v p="$plain" -v w="$wrapped" 'BEGIN {
  printf "ssh alone %s ms, korvel-se ssh %s ms: korvel-se adds %.2f ms (goal 10)\n", p, w, w - p }'
ip link set br0 up
ip addr add 192.168.86.20/24 dev br0
for run in 1 2 3 4 5; do
  python3 -c 'import socket, sys, time
time.sleep(1.3 + 0.17 * int(sys.argv[2]))
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("192.168.86.20", 22)); s.listen(8)
open(sys.argv[1], "w").write(str(time.time_ns()))
while True:
    c = s.accept()[0]; c.sendall(b"SSH-2.0-bench\r\n")' "$T/listening" "$run" &
  listener=$!
  "$bin" wait g --timeout 30 >/dev/null
  done_ns=$(date +%s%N)
  kill "$listener"; wait "$listener" 2>/dev/null || true
  awk -v a="$(cat "$T/listening")" -v b="$done_ns" 'BEGIN { printf "wait reported ready %.0f ms after the banner was available\n", (b - a) / 1e6 }'
done
