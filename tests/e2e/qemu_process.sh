#!/usr/bin/env bash
# The guest's process with the real QEMU: the record lock on vm.pid that stop and delete rely
# on, a stop that returns once QEMU has gone, stop and start in a row, delete of a running guest.
source "$(dirname "$0")/lib.sh"
need_real_qemu
allow_bridge
serial_guest_image debian
printf '%s\n' "$KEY_TEXT" >"$T/k.pub"

# Starts guest $1 and checks that its pid file names a live QEMU holding the lock on it.
# Leaves the pid in $guest.
start_checked() {
  kv start "$1"
  expect_rc 0
  guest=$(tr -d '\n' <"$VMS/$1/vm.pid")
  echo "$guest" >>"$T/started.pids"
  grep -q qemu-system "/proc/$guest/cmdline" || fail "vm.pid names no QEMU: $guest"
  expect_eq "$(lock_holder "$VMS/$1/vm.pid")" "$guest" "lock holder of $1/vm.pid"
}

kv create life --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.50
expect_rc 0

# The premise: QEMU holds the lock after daemonising, and it is gone once QEMU has exited.
start_checked life
kill -TERM "$guest"
for _ in $(seq 100); do process_gone "$guest" && break; sleep 0.05; done
process_gone "$guest" || fail "QEMU $guest did not end on SIGTERM"
if [ -e "$VMS/life/vm.pid" ]; then
  expect_eq "$(lock_holder "$VMS/life/vm.pid")" 0 "lock holder after QEMU exited"
fi

# stop returns only once QEMU has gone, and start after it gets a pid file that stays: thirty
# rounds in a row, each ending with a pid file that names the live QEMU holding its lock.
# --force: the signal at once, the path these rounds are about.
for round in $(seq 30); do
  start_checked life
  kv stop life --force
  expect_rc 0
  expect_out 'VM stopped: life\n'
  process_gone "$guest" || fail "round $round: stop returned while QEMU $guest still runs"
  expect_absent "$VMS/life/vm.pid"
done
start_checked life
await_line "$VMS/life/console.log" $'korvel test guest: up\r' 120
expect_eq "$(lock_holder "$VMS/life/vm.pid")" "$guest" "lock holder after the last round"
kv stop life --force
expect_rc 0

# In a pid namespace of its own, the lock holder is the pid as seen there, which is what QEMU
# wrote into vm.pid; stop from inside that namespace ends it.
unshare --pid --fork --mount-proc bash -c '
  set -e
  "$0" start life >/dev/null
  pid=$(tr -d "\n" <"$1/life/vm.pid")
  holder=$(lock_holder "$1/life/vm.pid")
  [ "$holder" = "$pid" ] || { echo "holder $holder, vm.pid $pid" >&2; exit 1; }
  "$0" stop life --force >/dev/null
  # QEMU has this shell as its reaper here: a zombie counts as gone.
  process_gone "$pid" || { echo "QEMU $pid still runs after stop" >&2; exit 1; }
' "$KORVEL_BIN" "$VMS" >"$T/out" 2>"$T/err" || fail "the pid namespace case"

# delete of a running guest: powered off (the guest takes the button once it runs), QEMU gone
# before the directory goes.
start_checked life
await_line "$VMS/life/console.log" $'korvel test guest: up\r' 120
kv_in $'YES\n' delete life
expect_rc 0
grep -qx 'Type YES to confirm: VM deleted: life' "$T/out" || fail "delete: $(cat "$T/out")"
process_gone "$guest" || fail "delete returned while QEMU $guest still runs"
expect_absent "$VMS/life"
echo "the real QEMU's process passed"
