#!/usr/bin/env bash
# The cost korvel-se ssh adds to ssh: `korvel-se ssh g true` against the same client run
# directly, median of 20 each, side by side. The client is a stand-in that exits at once (no
# guest is booted), so the difference is korvel-se's own share: its start, the guest's state
# files and the exec. Goal: within 10 ms.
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
