#!/usr/bin/env bash
# A guest's whole life with the real QEMU/KVM: create, start on the bridge with a VNC console
# that answers, list, stop, delete.
source "$(dirname "$0")/lib.sh"
command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed"
{ exec 9<>/dev/kvm; } 2>/dev/null || skip "/dev/kvm cannot be opened on this machine"
exec 9>&-

# /etc/qemu/bridge.conf allowing br0, inside the namespace only: /etc becomes a tmpfs whose
# entries link to the host's.
mkdir "$T/hostetc"
mount --bind /etc "$T/hostetc"
mount -t tmpfs -o mode=0755 tmpfs /etc
for entry in "$T"/hostetc/* "$T"/hostetc/.[!.]*; do [ -e "$entry" ] && ln -s "$entry" "/etc/${entry##*/}"; done
rm -f /etc/qemu
mkdir /etc/qemu
echo "allow br0" >/etc/qemu/bridge.conf
add_bridge
ip link set br0 up

cache_image debian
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

kv stop life
expect_rc 0; expect_out 'VM stopped: life\n'
for _ in $(seq 100); do [ -d "/proc/$pid" ] || break; sleep 0.1; done
[ ! -d "/proc/$pid" ] || fail "QEMU still running 10 s after stop"
kv list
grep -q "│ life │ stopped │ debian │ 192.168.86.50 │ 0.0.0.0:$port │ br0    │" "$T/out" || fail "list after stop"

kv_in $'YES\n' delete life
expect_rc 0
expect_absent "$VMS/life"
echo "the whole life of a guest passed"
