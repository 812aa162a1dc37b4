#!/usr/bin/env bash
# A guest's whole life with the real QEMU/KVM (the serial test guest's image): create, start on
# the bridge with a VNC console that answers, list, a clean stop, delete.
source "$(dirname "$0")/lib.sh"
need_real_qemu
allow_bridge

serial_guest_image debian
printf '%s\n' "$KEY_TEXT" >"$T/k.pub"
kv create life --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.50
expect_rc 0
kv start life
expect_rc 0
port=$(cat "$VMS/life/vnc.port")
grep -qx "VNC: vnc://0.0.0.0:$port" "$T/out" || fail "VNC line"
pid=$(tr -d '[:space:]' <"$VMS/life/vm.pid")
echo "$pid" >>"$T/started.pids"
grep -q qemu-system "/proc/$pid/cmdline" || fail "pid file names no QEMU: $(tr '\0' ' ' <"/proc/$pid/cmdline")"

# The VNC server greets with its protocol version.
greeting=
for _ in $(seq 50); do
  if exec 8<>"/dev/tcp/127.0.0.1/$port"; then
    read -r -t 5 -n 12 greeting <&8 || true
    exec 8>&-
    break
  fi 2>/dev/null
  sleep 0.1
done
[[ $greeting == RFB\ 00* ]] || fail "no RFB greeting on port $port: [$greeting]"

kv list
grep -q "│ life │ running │ debian │ 192.168.86.50 │ 0.0.0.0:$port │ br0    │" "$T/out" || fail "list: $(cat "$T/out")"

# stop presses the power button, which the guest takes once it runs.
await_line "$VMS/life/console.log" $'korvel test guest: up\r' 120
kv stop life
expect_rc 0; expect_out 'VM stopped: life\n'; expect_err ''
process_gone "$pid" || fail "stop returned while QEMU $pid still runs"
grep -q 'power button, powering off' "$VMS/life/console.log" || fail "the guest was not powered off"
kv list
grep -q "│ life │ stopped │ debian │ 192.168.86.50 │ 0.0.0.0:$port │ br0    │" "$T/out" || fail "list after stop"

kv_in $'YES\n' delete life
expect_rc 0
expect_absent "$VMS/life"
echo "the whole life of a guest passed"
