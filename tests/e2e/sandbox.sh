#!/usr/bin/env bash
# scripts/sandbox, the private place to try korvel-se by hand: the real QEMU runs under
# emulation unless KVM is asked for, and a guest started inside does not outlive it.
source "$(dirname "$0")/lib.sh"
printf '%s\n' "$KEY_TEXT" >"$T/k.pub"

# The sandbox of its own namespaces (not this case's: KORVEL_IN_NS is for the case alone)
# starts the serial test guest and leaves; then no QEMU of that guest runs anywhere.
case_the_sandbox_leaves_no_guest_behind() {
  command -v qemu-system-x86_64 >/dev/null || missing_tool "qemu-system-x86_64 is not installed"
  serial_guest_image debian
  cp "$IMAGES/debian-13.qcow2" "$T/serial.qcow2"
  local name=sbx$$
  cat >"$T/inside.sh" <<SH
set -e
mkdir -p /var/lib/stavra/images
cp "$T/serial.qcow2" /var/lib/stavra/images/debian-13.qcow2
korvel-se create $name --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.50
korvel-se start $name >/dev/null
# The guest is up once its console says so (a second under emulation, more on a busy host):
# the line is read as it comes, for two minutes at most.
grep -q -m1 'korvel test guest: up' < <(timeout 120 tail -F -n +1 /var/lib/stavra/vms/$name/console.log 2>/dev/null)
# Under emulation: KVM only when asked for.
tr '\0' ' ' <"/proc/\$(cat /var/lib/stavra/vms/$name/vm.pid)/cmdline" | grep -q -- '-accel tcg'
echo "inside: running"
SH
  RC=0
  env -u KORVEL_IN_NS -u T "$KORVEL_SOURCE_DIR/scripts/sandbox" --build "$(dirname "$KORVEL_BIN")" \
    bash "$T/inside.sh" >"$T/out" 2>"$T/err" </dev/null || RC=$?
  expect_rc 0
  grep -qx 'inside: running' "$T/out" || fail "the guest did not run inside"
  grep -q "VM stopped: $name" "$T/err" || fail "the sandbox did not stop the guest on its way out"
  local left
  left=$(grep -lsa "vms/$name/" /proc/[0-9]*/cmdline || true)
  [ -z "$left" ] || fail "a QEMU of the sandbox's guest still runs: $left"
}

run_cases
echo "all sandbox checks passed"
