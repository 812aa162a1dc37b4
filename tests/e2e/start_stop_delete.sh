#!/usr/bin/env bash
# start, stop and delete with a daemonising QEMU stand-in and a recording kill.
source "$(dirname "$0")/lib.sh"
set_ports() { sysctl -q -w net.ipv4.ip_local_port_range="$1 $2"; }
daemonising_qemu
recording_kill

# Bridge missing: its message first, even for a running guest.
make_guest vm1 debian 192.168.86.20
kv start vm1
expect_rc 2; expect_err 'panic: bridge not found: br0 (expected at /sys/class/net/br0)\n'
add_bridge

# A start: the 24 launch arguments, the four lines, vnc.port.
set_ports 6001 6001
kv start vm1
expect_rc 0; expect_err ''
expect_out 'VM started: vm1\nSSH: ssh debian@192.168.86.20\nVNC: vnc://0.0.0.0:6001\nNET: bridge=br0 mac=0a:1b:2c:3d:4e:5f ip=192.168.86.20\n'
expect_eq "$(cat "$T/qemu.args"; echo x)" "$(printf '%s\n' -enable-kvm -machine q35 -cpu host -m 1024 \
  -smp 1 -vga virtio -display vnc=0.0.0.0:101 -drive "file=$VMS/vm1/disk.qcow2,if=virtio,format=qcow2" \
  -drive "file=$VMS/vm1/seed.iso,if=virtio,format=raw" -netdev bridge,id=net0,br=br0 \
  -device virtio-net-pci,netdev=net0,mac=0a:1b:2c:3d:4e:5f -pidfile "$VMS/vm1/vm.pid" -daemonize; echo x)" "launch arguments"
expect_file "$VMS/vm1/vnc.port" 6001
expect_mode "$VMS/vm1/vnc.port" 644
qemu_pid=$(tr -d '\n' <"$VMS/vm1/vm.pid")
[ -d "/proc/$qemu_pid" ] || fail "pid file names no live process"

# Running: refused, nothing changes.
kv start vm1
expect_rc 2; expect_err 'panic: VM already running\n'
kv list
grep -q '│ vm1  │ running │ debian │ 192.168.86.20 │ 0.0.0.0:6001 │ br0    │' "$T/out" || fail "list row: $(cat "$T/out")"

# Stop of the live guest: kill gets the pid (a recording kill that passes it on to the real
# one), the process is gone, the pid file goes, vnc.port stays.
stand_in kill <<SH
#!/bin/sh
printf '[%s]\n' "\$*" >>"$T/kill.log"
exec /bin/kill "\$@"
SH
kv stop vm1
expect_rc 0; expect_out 'VM stopped: vm1\n'
expect_eq "$(cat "$T/kill.log")" "[$qemu_pid]" "kill calls"
process_gone "$qemu_pid" || fail "stop returned before the guest was gone"
expect_absent "$VMS/vm1/vm.pid"; expect_file "$VMS/vm1/vnc.port" 6001
recording_kill
: >"$T/kill.log"

# Port 5900 gives display 0; a port below 5900 is refused before any state file is read.
set_ports 5900 5900
kv start vm1
expect_rc 0
grep -qx 'vnc=0.0.0.0:0' "$T/qemu.args" || fail "display for port 5900"
grep -qx 'VNC: vnc://0.0.0.0:5900' "$T/out" || fail "VNC line for port 5900"
rm "$VMS/vm1/vm.pid"
set_ports 5899 5899
mkdir "$VMS/empty"
kv start empty
expect_rc 2; expect_err 'panic: invalid VNC port\n'
set_ports 6002 6003

# A stale pid file is removed and the guest launches.
printf '999999999' >"$VMS/vm1/vm.pid"
kv start vm1
expect_rc 0
[ "$(cat "$VMS/vm1/vm.pid")" != 999999999 ] || fail "stale pid file kept"
rm "$VMS/vm1/vm.pid"

# An empty or blank pid file counts as running.
printf ' \n' >"$VMS/vm1/vm.pid"
kv start vm1
expect_rc 2; expect_err 'panic: VM already running\n'
rm "$VMS/vm1/vm.pid"

# Missing state: the checks in order, after the bridge and the port.
kv start ghost
expect_rc 2; expect_err 'panic: cannot determine OS for VM\n'
expect_absent "$VMS/ghost"
make_guest noip; rm "$VMS/noip/vm.ip"
kv start noip
expect_rc 2; expect_err 'panic: missing vm.ip (static IP not set)\n'
make_guest nomac; printf -- ' - ' >"$VMS/nomac/vm.mac"
kv start nomac
expect_rc 2; expect_err 'panic: missing vm.mac (MAC not set)\n'

# An OS outside the catalogue still launches, with an empty user in the SSH line.
make_guest odd gentoo
kv start odd
expect_rc 0
grep -qx 'SSH: ssh @192.168.86.20' "$T/out" || fail "SSH line: $(cat "$T/out")"
rm "$VMS/odd/vm.pid"

# vnc.port cannot be written: ignored.
make_guest noport; mkdir "$VMS/noport/vnc.port"
kv start noport
expect_rc 0; expect_err ''
rm "$VMS/noport/vm.pid"

# A failing launch: its output exactly, vnc.port as it was.
printf '6001' >"$VMS/vm1/vnc.port"
stand_in qemu-system-x86_64 <<'SH'
#!/bin/sh
printf 'qemu-system-x86_64: -netdev bridge: failed\n\n'
exit 1
SH
kv start vm1
expect_rc 2; expect_err 'panic: qemu-system-x86_64: -netdev bridge: failed\n\t\n\t\n'
expect_file "$VMS/vm1/vnc.port" 6001
rm "$T/bin/qemu-system-x86_64"
RC=0
PATH="$T/bin" "$KORVEL_BIN" start vm1 >"$T/out" 2>"$T/err" || RC=$?
expect_rc 2; expect_err 'panic: \n\tqemu-system-x86_64: not found on PATH (Debian package qemu-system-x86)\n'

# stop: no pid file.
daemonising_qemu
kv stop vm1
expect_rc 2; expect_err 'panic: VM not running (pidfile missing)\n'
kv stop ghost
expect_rc 2; expect_err 'panic: VM not running (pidfile missing)\n'

# A pid file that no process holds locked is stale, whatever it names: removed, no signal.
sleeper=$(start_sleeper)
for text in "" " " "1" "999999999" "0$sleeper" "+$sleeper" "$sleeper abc" "-1" "$sleeper" " $sleeper"$'\n'; do
  : >"$T/kill.log"
  printf '%s' "$text" >"$VMS/vm1/vm.pid"
  kv stop vm1
  expect_rc 0; expect_out 'VM stopped: vm1\n'
  expect_absent "$VMS/vm1/vm.pid"
  expect_eq "$(cat "$T/kill.log")" "" "kill for [$text]"
done
[ -d "/proc/$sleeper" ] || fail "a process that holds no lock was ended"

# The guest holds the lock: stop signals it through the real kill and returns once it is gone,
# whatever the pid file's times say.
rm "$T/bin/kill"
for when in now '-1 hour' '+1 hour'; do
  kv start vm1
  expect_rc 0
  guest=$(tr -d '\n' <"$VMS/vm1/vm.pid")
  touch -d "$when" "$VMS/vm1/vm.pid"
  kv stop vm1
  expect_rc 0; expect_out 'VM stopped: vm1\n'
  process_gone "$guest" || fail "stop returned before the guest ($when) was gone"
  expect_absent "$VMS/vm1/vm.pid"
done

# The file is locked by the guest but names another process: that one is not signalled.
kv start vm1
guest=$(tr -d '\n' <"$VMS/vm1/vm.pid")
printf '%s' "$sleeper" >"$VMS/vm1/vm.pid"  # in place: the guest's lock stays on it
kv stop vm1
expect_rc 0
[ -d "/proc/$sleeper" ] || fail "the process named in a file locked by another was ended"
[ -d "/proc/$guest" ] || fail "the lock holder not named in the file was ended"
/bin/kill "$guest"

# A link at vm.pid is not followed, even to a guest's own locked pid file.
mkdir -p "$VMS/other"
cp "$VMS/vm1/"{os.name,vm.ip,vm.mac} "$VMS/other/"
kv start other
guest=$(tr -d '\n' <"$VMS/other/vm.pid")
ln -s "$VMS/other/vm.pid" "$VMS/vm1/vm.pid"
kv stop vm1
expect_rc 0; expect_out 'VM stopped: vm1\n'
expect_absent "$VMS/vm1/vm.pid"
[ -d "/proc/$guest" ] || fail "the guest behind a link was ended"
kv stop other
expect_rc 0
process_gone "$guest" || fail "other not stopped"

# A guest that ignores SIGTERM: stop gives up after its bound, names the pid, keeps vm.pid.
daemonising_qemu ignore-term
kv start vm1
guest=$(tr -d '\n' <"$VMS/vm1/vm.pid")
kv stop vm1
expect_rc 2; expect_out ''
expect_err "panic: the guest's QEMU process $guest is still running 10 seconds after SIGTERM; $VMS/vm1/vm.pid is kept (end it with kill -9 $guest)\n"
expect_file "$VMS/vm1/vm.pid" "$guest"$'\n'
/bin/kill -9 "$guest"
rm "$VMS/vm1/vm.pid"
daemonising_qemu
recording_kill

# delete: no directory, no question.
PROMPT='\nWARNING: Permanently delete VM "%s"?\nType YES to confirm: '
kv_in $'YES\n' delete ghost
expect_rc 2; expect_out ''; expect_err 'panic: VM does not exist\n'

# Answers that delete and answers that abort.
confirming=($'YES\n' $'  YES\t\n' $'YES more words\n' $'YES\r\n' 'YES' $'\tYES  ' $'\xc2\xa0YES\xe2\x80\x83x\n' $' \r YES\n')
aborting=($'yes\n' $'Yes\n' $'YES.\n' $'YESS\n' $'\n' $'   \n' '' $'\nYES\n' $'NO YES\n' $'\r\nYES\n' $'YES\xc2\n' $'Y\nES\n')
for answer in "${confirming[@]}"; do
  make_guest d1
  kv_in "$answer" delete d1
  expect_rc 0
  expect_out "$PROMPT"'VM deleted: d1\n' d1
  expect_absent "$VMS/d1"
done
for answer in "${aborting[@]}"; do
  make_guest d1
  kv_in "$answer" delete d1
  expect_rc 0
  expect_out "$PROMPT"'Aborted.\n' d1
  [ -d "$VMS/d1" ] || fail "directory removed for answer [$answer]"
done

# Standard input closed: no answer, aborted.
RC=0
"$KORVEL_BIN" delete d1 <&- >"$T/out" 2>"$T/err" || RC=$?
expect_rc 0; expect_out "$PROMPT"'Aborted.\n' d1

# A running guest is stopped, and gone, before the question, even when the deletion is then
# declined.
rm "$T/bin/kill"
kv start d1
guest=$(tr -d '\n' <"$VMS/d1/vm.pid")
kv_in $'no\n' delete d1
expect_rc 0; expect_out "$PROMPT"'Aborted.\n' d1
process_gone "$guest" || fail "delete asked before the guest was gone"
expect_absent "$VMS/d1/vm.pid"
[ -d "$VMS/d1" ] || fail "declined delete removed the directory"
recording_kill
# An empty pid file is removed without a signal, and the deletion goes on.
: >"$T/kill.log"
: >"$VMS/d1/vm.pid"
kv_in $'YES\n' delete d1
expect_rc 0; expect_absent "$VMS/d1"
expect_eq "$(cat "$T/kill.log")" "" "kill for an empty pid file"

# A store that cannot be changed: the failure is told, and the directory is there.
make_guest ro
mount --bind -o ro "$VMS" "$VMS"
kv_in $'YES\n' delete ro
expect_rc 2
grep -qx "panic: remove $VMS/ro/[a-z.]*: Read-only file system" "$T/err" || fail "read-only delete: $(cat "$T/err")"
grep -q 'VM deleted' "$T/out" && fail "VM deleted printed for a directory still there"
[ -d "$VMS/ro" ] || fail "directory gone"
umount "$VMS"
echo "all start, stop and delete checks passed"
