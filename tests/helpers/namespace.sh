# shellcheck shell=bash
# The private namespace that every end-to-end case and every benchmark runs in, shared by
# tests/e2e/lib.sh and bench/lib.sh. Sourced by a script that runs as root.
#
# enter_private_namespace ARGS...: on the host, re-runs the sourcing script ($0 with ARGS)
# inside a new mount and network namespace (and a pid namespace when KORVEL_PID_NS=1), with
# KORVEL_IN_NS=1 and $T naming a scratch mount point, then exits with its status; it fails the
# run when /var/lib/stavra on the host is not as it was. Inside (KORVEL_IN_NS=1) it returns.
#
# setup_private_namespace: inside, makes $T a tmpfs and /var/lib a tmpfs whose entries link to
# the host's (all but stavra), puts a fresh tmpfs at /var/lib/stavra, mounts the namespace's
# own /sys, gives /run a tmpfs whose entries link to the host's (all but systemd, the system bus
# and korvel-se's control directory, so that the program makes its own there), and brings
# loopback up.
source "$(dirname "${BASH_SOURCE[0]}")/host_state.sh"

enter_private_namespace() {
  [ "${KORVEL_IN_NS:-}" = 1 ] && return 0
  local before scratch rc=0 pidns=()
  before=$(host_state)
  # The scratch directory is only a mount point on the host: inside, a tmpfs covers it.
  scratch=$(mktemp -d /tmp/korvel-ns.XXXXXX)
  [ "${KORVEL_PID_NS:-}" = 1 ] && pidns=(--pid --fork --mount-proc)
  KORVEL_IN_NS=1 T=$scratch unshare --mount --net "${pidns[@]}" --propagation private bash "$0" "$@" || rc=$?
  rmdir "$scratch"
  if [ "$(host_state)" != "$before" ]; then
    echo "FAILED: the run changed /var/lib/stavra on the host"
    exit 1
  fi
  exit "$rc"
}

setup_private_namespace() {
  local entry
  mount -t tmpfs -o mode=0755 tmpfs "$T"
  mkdir -p "$T/hostlib"
  mount --bind /var/lib "$T/hostlib"
  mount -t tmpfs -o mode=0755 tmpfs /var/lib
  # The host's own state directory, when it has one, is exactly what must not be seen.
  for entry in "$T"/hostlib/*; do
    [ "${entry##*/}" = stavra ] || ln -s "$entry" "/var/lib/${entry##*/}"
  done
  mkdir /var/lib/stavra
  mount -t tmpfs -o mode=0755 tmpfs /var/lib/stavra
  mount -t sysfs sysfs /sys
  # Where the host's init is systemd, its guests would become units of the host's: inside,
  # systemd is not running and the system bus is not there. The guests' control sockets of a
  # korvel-se on the host are not seen either.
  mkdir -p "$T/hostrun"
  mount --bind /run "$T/hostrun"
  mount -t tmpfs -o mode=0755 tmpfs /run
  for entry in "$T"/hostrun/* "$T"/hostrun/.[!.]*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    case ${entry##*/} in systemd | dbus | korvel-se | korvel-se-hosts) ;; *) ln -s "$entry" "/run/${entry##*/}" ;; esac
  done
  ip link set lo up
}
