#!/usr/bin/env bash
# Times `korvel-se list` over VM roots of 0, 10, 100, 1,000 and 10,000 guests against a floor
# program that makes only the reads a listing needs, and the empty VM root also against an
# empty C program (what any process costs). Runs in a private namespace with a tmpfs VM root.
# Goals: at most 2.5 times the empty program with no guests; at most 2.0, 1.5 and 1.25 times
# the floor over 10, 100 and 10,000 guests.
# Usage: sudo bench/list.sh [path to korvel-se]   (default build/korvel-se)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
cc -O2 -o "$T/floor" "$here/list_floor.c"
printf 'int main(void) { return 0; }\n' >"$T/empty.c"
cc -O2 -o "$T/empty" "$T/empty.c"
reps=${REPS:-31}

printf '%8s %12s %12s %8s\n' guests "list ms" "floor ms" ratio
for n in 0 10 100 1000 10000; do
  rm -rf /var/lib/stavra/vms/*
  for ((i = 0; i < n; i++)); do
    d=/var/lib/stavra/vms/guest$i
    mkdir "$d"
    printf 'debian' >"$d/os.name"; printf '192.168.86.%d' $((i % 254 + 1)) >"$d/vm.ip"
    printf '%d' $((5900 + i)) >"$d/vnc.port"; printf '%d' $((4000000 + i)) >"$d/vm.pid"
  done
  list=$(median_ms "$bin" list)
  floor=$(median_ms "$T/floor")
  awk -v n="$n" -v l="$list" -v f="$floor" 'BEGIN {printf "%8d %12s %12s %8.2f\n", n, l, f, l / f}'
  if [ "$n" = 0 ]; then
    empty=$(median_ms "$T/empty")
    awk -v l="$list" -v e="$empty" 'BEGIN {printf "%8s %12s %12s %8.2f   (against an empty C program)\n", 0, l, e, l / e}'
  fi
done
