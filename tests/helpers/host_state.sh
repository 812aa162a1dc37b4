# shellcheck shell=bash
# Sourced by the cases that run on the host side: host_state prints what the case must leave
# as it was under /var/lib/stavra. A guest that runs on the host writes its own disk, so a
# disk.qcow2 counts by its name and mode alone; every other entry by mode, size and time too.
host_state() {
  if [ -e /var/lib/stavra ] || [ -L /var/lib/stavra ]; then
    find /var/lib/stavra \( -name disk.qcow2 -printf '%M %p\n' \) -o -printf '%M %s %T@ %p\n' | sort
  else
    echo absent
  fi
}
